#include "room/geometry/polygon_triangulation.h"

#include <cmath>

namespace room {
namespace {

struct Point2 {
    double x, y;
};

double cross(Point2 a, Point2 b, Point2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

/// `p` inside or on the triangle a, b, c (counter-clockwise).
bool inside(Point2 p, Point2 a, Point2 b, Point2 c) {
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

/// Newell's normal: its direction is the polygon's, its length twice the area.
Vec3 newell_normal(const std::vector<Vec3> &vertices, const std::vector<uint32_t> &corners) {
    Vec3 normal;
    for (size_t k = 0; k < corners.size(); ++k)
        normal = normal + cross(vertices[corners[k]], vertices[corners[(k + 1) % corners.size()]]);
    return normal;
}

/// The corners in a frame of the polygon's plane where it runs counter-clockwise.
std::vector<Point2> in_plane(const std::vector<Vec3> &vertices, const std::vector<uint32_t> &corners, Vec3 normal) {
    Vec3 n = normalize(normal);
    Vec3 other = std::fabs(n.x) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 u = normalize(cross(other, n)), v = cross(n, u);
    std::vector<Point2> points;
    for (uint32_t corner : corners)
        points.push_back({dot(vertices[corner], u), dot(vertices[corner], v)});
    return points;
}

} // namespace

std::vector<std::array<uint32_t, 3>> triangulate_polygon(const std::vector<Vec3> &vertices,
                                                         const std::vector<uint32_t> &corners) {
    std::vector<std::array<uint32_t, 3>> triangles;
    Vec3 normal = newell_normal(vertices, corners);
    if (corners.size() == 3 || length(normal) == 0) {
        for (size_t k = 1; k + 1 < corners.size(); ++k)
            triangles.push_back({corners[0], corners[k], corners[k + 1]});
        return triangles;
    }
    std::vector<Point2> points = in_plane(vertices, corners, normal);
    std::vector<size_t> left(corners.size());
    for (size_t k = 0; k < left.size(); ++k)
        left[k] = k;
    // Clip an ear: a convex corner whose triangle holds no other corner.
    auto is_ear = [&](size_t k) {
        size_t a = left[(k + left.size() - 1) % left.size()], b = left[k], c = left[(k + 1) % left.size()];
        if (cross(points[a], points[b], points[c]) <= 0)
            return false;
        for (size_t other : left)
            if (other != a && other != b && other != c && inside(points[other], points[a], points[b], points[c]))
                return false;
        return true;
    };
    while (left.size() > 3) {
        size_t k = 0;
        while (k < left.size() && !is_ear(k))
            ++k;
        if (k == left.size())
            break; // not a simple polygon
        triangles.push_back({corners[left[(k + left.size() - 1) % left.size()]], corners[left[k]],
                             corners[left[(k + 1) % left.size()]]});
        left.erase(left.begin() + long(k));
    }
    for (size_t k = 1; k + 1 < left.size(); ++k)
        triangles.push_back({corners[left[0]], corners[left[k]], corners[left[k + 1]]});
    return triangles;
}

} // namespace room
