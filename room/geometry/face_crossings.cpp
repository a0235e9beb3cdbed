#include "room/geometry/face_crossings.h"

#include <optional>
#include <stdexcept>

#include "room/geometry/triangle_boxes.h"

namespace room {
namespace {

struct Corners {
    Vec3 a, b, c;
};

Corners corners_of(const TriangleMesh &mesh, size_t t) {
    const auto &i = mesh.triangles[t];
    return {mesh.vertices[i[0]], mesh.vertices[i[1]], mesh.vertices[i[2]]};
}

/// Where the segment p–q passes through the triangle, its ends on either side of the plane and the point
/// inside the border, each by more than `tolerance`.
std::optional<Vec3> through(Vec3 p, Vec3 q, const Corners &t, double tolerance) {
    Vec3 n = cross(t.b - t.a, t.c - t.a);
    double size = length(n);
    if (!(size > 0))
        return std::nullopt;
    n = n * (1 / size);
    double dp = dot(p - t.a, n), dq = dot(q - t.a, n);
    if (!((dp > tolerance && dq < -tolerance) || (dp < -tolerance && dq > tolerance)))
        return std::nullopt;
    Vec3 x = p + (q - p) * (dp / (dp - dq));
    for (auto [u, w] : {std::pair{t.a, t.b}, std::pair{t.b, t.c}, std::pair{t.c, t.a}}) {
        Vec3 inward = normalize(cross(n, w - u)); // in the plane, towards the third corner
        if (!(dot(x - u, inward) > tolerance))
            return std::nullopt;
    }
    return x;
}

std::optional<Vec3> crossing(const Corners &s, const Corners &t, double tolerance) {
    for (const auto &[one, other] : {std::pair{&s, &t}, std::pair{&t, &s}})
        for (auto [p, q] : {std::pair{one->a, one->b}, std::pair{one->b, one->c}, std::pair{one->c, one->a}})
            if (auto x = through(p, q, *other, tolerance))
                return x;
    return std::nullopt;
}

} // namespace

void check_uncrossed(const TriangleMesh &mesh, const std::string &where, double tolerance) {
    TriangleBoxes boxes(mesh, tolerance);
    size_t count = 0;
    std::vector<std::string> shown;
    for (auto [s, t] : boxes.overlapping())
        if (auto x = crossing(corners_of(mesh, s), corners_of(mesh, t), tolerance)) {
            if (++count <= 3)
                shown.push_back(position_text(*x));
        }
    if (count)
        throw std::invalid_argument(where + ": expected a surface that does not pass through itself, found " +
                                    std::to_string(count) + (count == 1 ? " pair" : " pairs") +
                                    " of crossing faces (at " + first_few(shown, count) + ")");
}

} // namespace room
