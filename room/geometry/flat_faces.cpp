#include "room/geometry/flat_faces.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace room {
namespace {

constexpr double same_direction = 1 - 1e-9; // cosine between the normals of one plane
constexpr double plane_tolerance = 1e-7;     // of the offset, relative to the mesh's size

using Edge = std::pair<uint32_t, uint32_t>;

struct Groups {
    std::vector<size_t> parent;
    explicit Groups(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t(0)); }
    size_t root(size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(size_t a, size_t b) { parent[root(a)] = root(b); }
};

Vec3 area_normal(const TriangleMesh &mesh, size_t t) {
    const auto &[a, b, c] = mesh.triangles[t];
    const std::vector<Vec3> &v = mesh.vertices;
    return cross(v[b] - v[a], v[c] - v[a]);
}

double mesh_size(const TriangleMesh &mesh) {
    double size = 0;
    for (Vec3 p : mesh.vertices)
        size = std::max({size, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    return std::max(size, 1.0);
}

/// Whether triangles s and t, which share an edge, are one flat piece of one surface.
bool coplanar(const TriangleMesh &mesh, size_t s, size_t t, double size) {
    if (mesh.group_of[s] != mesh.group_of[t] || (s < mesh.closing()) != (t < mesh.closing()))
        return false;
    Vec3 n = normalize(area_normal(mesh, s)), m = normalize(area_normal(mesh, t));
    const Vec3 &p = mesh.vertices[mesh.triangles[s][0]], &q = mesh.vertices[mesh.triangles[t][0]];
    return dot(n, m) > same_direction && std::fabs(dot(n, q - p)) < plane_tolerance * size;
}

/// The border of a set of triangles: their directed edges whose reverse none of them has, chained into loops.
std::vector<std::vector<Vec3>> border_loops(const TriangleMesh &mesh, const std::vector<size_t> &triangles) {
    std::multimap<uint32_t, uint32_t> next;
    std::map<Edge, int> count;
    for (size_t t : triangles)
        for (int k = 0; k < 3; ++k)
            ++count[{mesh.triangles[t][k], mesh.triangles[t][(k + 1) % 3]}];
    for (const auto &[edge, n] : count)
        if (!count.count({edge.second, edge.first}))
            for (int i = 0; i < n; ++i)
                next.emplace(edge.first, edge.second);
    std::vector<std::vector<Vec3>> loops;
    while (!next.empty()) {
        std::vector<Vec3> loop;
        uint32_t start = next.begin()->first, at = start;
        do {
            auto step = next.find(at);
            if (step == next.end())
                break; // an open chain (a mesh that is not manifold here): drawn as far as it goes
            loop.push_back(mesh.vertices[at]);
            at = step->second;
            next.erase(step);
        } while (at != start);
        loops.push_back(std::move(loop));
    }
    return loops;
}

} // namespace

std::vector<FlatFace> flat_faces(const TriangleMesh &mesh) {
    size_t n = mesh.triangles.size();
    double size = mesh_size(mesh);
    Groups groups(n);
    std::map<Edge, size_t> first_on; // an undirected edge, by its lower vertex first
    for (size_t t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
            auto [at, fresh] = first_on.emplace(Edge{std::min(a, b), std::max(a, b)}, t);
            if (!fresh && coplanar(mesh, at->second, t, size))
                groups.join(t, at->second);
        }
    std::vector<FlatFace> faces;
    std::map<size_t, size_t> face_of_root;
    for (size_t t = 0; t < n; ++t) {
        auto [at, fresh] = face_of_root.emplace(groups.root(t), faces.size());
        if (fresh) {
            faces.emplace_back();
            faces.back().group = mesh.group_of[t];
            faces.back().two_sided = t >= mesh.closing();
            faces.back().normal = normalize(area_normal(mesh, t));
        }
        faces[at->second].triangles.push_back(t);
    }
    for (FlatFace &face : faces) {
        Vec3 weighted{};
        for (size_t t : face.triangles) {
            const auto &[a, b, c] = mesh.triangles[t];
            double area = triangle_area(mesh, t);
            face.area += area;
            weighted = weighted + (mesh.vertices[a] + mesh.vertices[b] + mesh.vertices[c]) * (area / 3);
        }
        face.centroid = weighted * (1 / face.area);
        face.loops = border_loops(mesh, face.triangles);
    }
    return faces;
}

} // namespace room
