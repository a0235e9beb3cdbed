#include "room/geometry/face_sizes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace room {
namespace {

using Edge = std::pair<uint32_t, uint32_t>;

Edge edge_of(const std::array<uint32_t, 3> &t, int k) {
    uint32_t a = t[k], b = t[(k + 1) % 3];
    return {std::min(a, b), std::max(a, b)};
}

Vec3 unit_normal(const TriangleMesh &mesh, size_t t) {
    const auto &v = mesh.triangles[t];
    Vec3 a = mesh.vertices[v[0]], b = mesh.vertices[v[1]], c = mesh.vertices[v[2]];
    return normalize(cross(b - a, c - a));
}

/// Gives the face `face` to `seed` and to every triangle reached over shared edges that lies in the seed's
/// plane and group; measured against the seed, so that a gently curved surface does not merge step by step.
void grow_face(const TriangleMesh &mesh, const std::map<Edge, std::vector<size_t>> &by_edge, size_t seed,
               uint32_t face, std::vector<uint32_t> &face_of) {
    constexpr uint32_t none = UINT32_MAX;
    Vec3 n = unit_normal(mesh, seed);
    double offset = dot(n, mesh.vertices[mesh.triangles[seed][0]]);
    auto in_plane = [&](size_t t) {
        if (mesh.group_of[t] != mesh.group_of[seed] || std::fabs(dot(unit_normal(mesh, t), n)) < std::cos(coplanar_angle))
            return false;
        return std::all_of(mesh.triangles[t].begin(), mesh.triangles[t].end(), [&](uint32_t v) {
            return std::fabs(dot(n, mesh.vertices[v]) - offset) <= coplanar_distance;
        });
    };
    std::vector<size_t> members{seed};
    face_of[seed] = face;
    for (size_t next = 0; next < members.size(); ++next)
        for (int k = 0; k < 3; ++k)
            for (size_t t : by_edge.at(edge_of(mesh.triangles[members[next]], k)))
                if (face_of[t] == none && in_plane(t)) {
                    face_of[t] = face;
                    members.push_back(t);
                }
}

} // namespace

MeshFaces mesh_faces(const TriangleMesh &mesh) {
    std::map<Edge, std::vector<size_t>> by_edge;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            by_edge[edge_of(mesh.triangles[t], k)].push_back(t);
    MeshFaces faces;
    faces.face_of.assign(mesh.triangles.size(), UINT32_MAX);
    uint32_t count = 0;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        if (faces.face_of[t] == UINT32_MAX)
            grow_face(mesh, by_edge, t, count++, faces.face_of);
    // A face's border: the edges of its triangles that no other triangle of the face shares.
    std::vector<double> area(count, 0.0), perimeter(count, 0.0);
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        uint32_t face = faces.face_of[t];
        area[face] += triangle_area(mesh, t);
        for (int k = 0; k < 3; ++k) {
            Edge e = edge_of(mesh.triangles[t], k);
            const std::vector<size_t> &sharing = by_edge.at(e);
            bool inner = std::any_of(sharing.begin(), sharing.end(),
                                     [&](size_t other) { return other != t && faces.face_of[other] == face; });
            if (!inner)
                perimeter[face] += length(mesh.vertices[e.first] - mesh.vertices[e.second]);
        }
    }
    for (uint32_t face = 0; face < count; ++face)
        faces.sizes.push_back(face_size(area[face], perimeter[face]));
    return faces;
}

} // namespace room
