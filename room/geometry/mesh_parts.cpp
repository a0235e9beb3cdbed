#include "room/geometry/mesh_parts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace room {
namespace {

/// Union-find over triangles, joined by the edges they share.
std::vector<size_t> surface_of(const TriangleMesh &mesh) {
    std::vector<size_t> parent(mesh.triangles.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](size_t t) {
        while (parent[t] != t)
            t = parent[t] = parent[parent[t]];
        return t;
    };
    std::map<std::pair<uint32_t, uint32_t>, size_t> first_with;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
            auto [it, inserted] = first_with.try_emplace({std::min(a, b), std::max(a, b)}, t);
            if (!inserted)
                parent[root(t)] = root(it->second);
        }
    std::vector<size_t> surface(mesh.triangles.size());
    for (size_t t = 0; t < surface.size(); ++t)
        surface[t] = root(t);
    return surface;
}

double winding_of(const TriangleMesh &mesh, const std::vector<size_t> &triangles, Vec3 p) {
    TriangleMesh part{mesh.vertices, {}, {}, {}};
    for (size_t t : triangles)
        part.triangles.push_back(mesh.triangles[t]);
    return winding_number(part, p);
}

double volume_of(const TriangleMesh &mesh, const std::vector<size_t> &triangles) {
    double six_volume = 0;
    for (size_t t : triangles) {
        const auto &tri = mesh.triangles[t];
        six_volume += dot(mesh.vertices[tri[0]], cross(mesh.vertices[tri[1]], mesh.vertices[tri[2]]));
    }
    return six_volume / 6.0;
}

std::string number(double x) {
    std::ostringstream text;
    text.precision(4);
    text << x;
    return text.str();
}

} // namespace

std::vector<MeshPart> closed_parts(const TriangleMesh &mesh) {
    std::map<size_t, std::vector<size_t>> surfaces;
    std::vector<size_t> surface = surface_of(mesh);
    for (size_t t = 0; t < surface.size(); ++t)
        surfaces[surface[t]].push_back(t);
    std::vector<MeshPart> shells;
    std::vector<std::vector<size_t>> inner;
    for (auto &[id, triangles] : surfaces) {
        double volume = volume_of(mesh, triangles);
        if (volume > 0)
            shells.push_back({triangles, volume});
        else
            inner.push_back(triangles);
    }
    std::sort(shells.begin(), shells.end(), [](const MeshPart &a, const MeshPart &b) { return a.volume > b.volume; });
    // Each inner surface joins the smallest shell around it.
    for (const std::vector<size_t> &triangles : inner) {
        Vec3 probe = mesh.vertices[mesh.triangles[triangles[0]][0]];
        for (size_t s = shells.size(); s-- > 0;)
            if (std::fabs(winding_of(mesh, shells[s].triangles, probe)) > 0.5) {
                shells[s].triangles.insert(shells[s].triangles.end(), triangles.begin(), triangles.end());
                shells[s].volume += volume_of(mesh, triangles);
                break;
            }
    }
    for (MeshPart &part : shells)
        std::sort(part.triangles.begin(), part.triangles.end());
    return shells;
}

TriangleMesh part_mesh(const TriangleMesh &mesh, const MeshPart &part) {
    TriangleMesh out{mesh.vertices, {}, {}, mesh.groups};
    for (size_t t : part.triangles) {
        out.triangles.push_back(mesh.triangles[t]);
        out.group_of.push_back(mesh.group_of[t]);
    }
    return out;
}

std::optional<size_t> part_holding(const TriangleMesh &mesh, const std::vector<MeshPart> &parts, Vec3 point) {
    // Parts are largest first: the last that holds the point is the innermost.
    std::optional<size_t> holder;
    for (size_t k = 0; k < parts.size(); ++k)
        if (std::fabs(winding_of(mesh, parts[k].triangles, point)) > 0.5)
            holder = k;
    return holder;
}

PartChoice choose_part(const TriangleMesh &mesh, const std::vector<std::pair<std::string, Vec3>> &points,
                       const std::string &where) {
    std::vector<MeshPart> parts = closed_parts(mesh);
    if (parts.size() <= 1)
        return {mesh, 0, parts.size(), parts.empty() ? 0 : parts[0].volume};
    std::vector<std::optional<size_t>> holders;
    for (const auto &[name, point] : points)
        holders.push_back(part_holding(mesh, parts, point));
    auto describe = [&](size_t i) {
        return points[i].first + (holders[i] ? " is in part " + std::to_string(*holders[i] + 1) + " (" +
                                                    number(parts[*holders[i]].volume) + " m3)"
                                              : " is in none");
    };
    for (size_t i = 1; i < points.size(); ++i)
        if (holders[i] != holders[0] || !holders[0])
            throw std::invalid_argument(where + ": the mesh has " + std::to_string(parts.size()) +
                                        " separate closed parts, which sound cannot pass between; " + describe(0) +
                                        " and " + describe(i) + "; give positions in one part");
    if (!holders.empty() && !holders[0])
        throw std::invalid_argument(where + ": " + describe(0) + " of the mesh's " + std::to_string(parts.size()) +
                                    " separate closed parts");
    size_t chosen = holders.empty() ? 0 : *holders[0];
    return {part_mesh(mesh, parts[chosen]), chosen, parts.size(), parts[chosen].volume};
}

} // namespace room
