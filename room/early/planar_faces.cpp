#include "room/early/planar_faces.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace room {
namespace {

Vec3 corner(const TriangleMesh &mesh, size_t t, int k) { return mesh.vertices[mesh.triangles[t][k]]; }

/// Twice the area times the unit normal, by the triangle's winding.
Vec3 area_normal(const TriangleMesh &mesh, size_t t) {
    return cross(corner(mesh, t, 1) - corner(mesh, t, 0), corner(mesh, t, 2) - corner(mesh, t, 0));
}

/// Per triangle, the triangles that share an edge with it.
std::vector<std::vector<size_t>> edge_neighbours(const TriangleMesh &mesh) {
    std::map<std::pair<uint32_t, uint32_t>, std::vector<size_t>> by_edge;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
            by_edge[{std::min(a, b), std::max(a, b)}].push_back(t);
        }
    std::vector<std::vector<size_t>> neighbours(mesh.triangles.size());
    for (const auto &[edge, triangles] : by_edge)
        for (size_t a : triangles)
            for (size_t b : triangles)
                if (a != b)
                    neighbours[a].push_back(b);
    return neighbours;
}

/// Grows a face from `seed` over edge neighbours of its group that lie in the seed's plane; measuring
/// against the seed, not the last triangle added, keeps a gently curved surface from merging step by step.
std::vector<size_t> grow_face(const TriangleMesh &mesh, const std::vector<std::vector<size_t>> &neighbours,
                              const std::vector<Vec3> &normals, size_t seed, std::vector<bool> &taken) {
    Vec3 n = normals[seed];
    double offset = dot(n, corner(mesh, seed, 0)), cos_tolerance = std::cos(face_angle_tolerance);
    auto in_plane = [&](size_t t) {
        if (mesh.group_of[t] != mesh.group_of[seed] || dot(normals[t], n) < cos_tolerance)
            return false;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(dot(n, corner(mesh, t, k)) - offset) > face_distance_tolerance)
                return false;
        return true;
    };
    std::vector<size_t> face{seed};
    taken[seed] = true;
    for (size_t next = 0; next < face.size(); ++next)
        for (size_t t : neighbours[face[next]])
            if (!taken[t] && in_plane(t)) {
                taken[t] = true;
                face.push_back(t);
            }
    return face;
}

/// The face's plane: the area-weighted normal through the area-weighted centroid.
PlanarFace face_of(const TriangleMesh &mesh, const std::vector<size_t> &triangles, double inward) {
    PlanarFace face;
    Vec3 sum, centroid;
    double area = 0;
    for (size_t t : triangles) {
        Vec3 an = area_normal(mesh, t);
        double a = length(an);
        sum = sum + an;
        centroid = centroid + (corner(mesh, t, 0) + corner(mesh, t, 1) + corner(mesh, t, 2)) * (a / 3);
        area += a;
        face.triangles.push_back({corner(mesh, t, 0), corner(mesh, t, 1), corner(mesh, t, 2)});
    }
    face.lower = face.upper = face.triangles[0][0];
    for (const auto &t : face.triangles)
        for (Vec3 p : t)
            for (int a = 0; a < 3; ++a)
                face.lower[a] = std::min(face.lower[a], p[a]), face.upper[a] = std::max(face.upper[a], p[a]);
    face.normal = normalize(sum) * inward;
    face.offset = dot(face.normal, centroid * (1 / area));
    face.material = mesh.group_of[triangles[0]];
    return face;
}

double face_area(const PlanarFace &face) {
    double area = 0;
    for (const auto &t : face.triangles)
        area += 0.5 * length(cross(t[1] - t[0], t[2] - t[0]));
    return area;
}

} // namespace

bool PlanarFace::contains(Vec3 p) const {
    // Barycentric coordinates in the plane, with a margin of rounding so that shared edges leave no gap.
    constexpr double margin = 1e-9;
    for (int a = 0; a < 3; ++a)
        if (p[a] < lower[a] - face_distance_tolerance || p[a] > upper[a] + face_distance_tolerance)
            return false;
    for (const auto &t : triangles) {
        Vec3 e1 = t[1] - t[0], e2 = t[2] - t[0], d = p - t[0];
        double a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2), u0 = dot(d, e1), v0 = dot(d, e2);
        double det = a * c - b * b;
        if (!(det > 0))
            continue;
        double u = (c * u0 - b * v0) / det, v = (a * v0 - b * u0) / det;
        if (u >= -margin && v >= -margin && u + v <= 1 + margin)
            return true;
    }
    return false;
}

std::vector<PlanarFace> planar_faces(const TriangleMesh &mesh) {
    // Counter-clockwise seen from outside (positive volume) the winding's normal points out of the room.
    double inward = signed_volume(mesh) > 0 ? -1.0 : 1.0;
    std::vector<Vec3> normals;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        normals.push_back(normalize(area_normal(mesh, t)));
    std::vector<std::vector<size_t>> neighbours = edge_neighbours(mesh);
    std::vector<bool> taken(mesh.triangles.size(), false);
    std::vector<PlanarFace> faces;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        if (!taken[t])
            faces.push_back(face_of(mesh, grow_face(mesh, neighbours, normals, t, taken), inward));
    std::stable_sort(faces.begin(), faces.end(),
                     [](const PlanarFace &a, const PlanarFace &b) { return face_area(a) > face_area(b); });
    return faces;
}

} // namespace room
