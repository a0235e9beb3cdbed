#include "room/geometry/triangle_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace room {
std::string position_text(Vec3 p) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g, %g)", p.x, p.y, p.z);
    return text;
}

std::string first_few(const std::vector<std::string> &shown, size_t count) {
    std::string text;
    for (size_t k = 0; k < shown.size(); ++k)
        text += (k ? ", " : "") + shown[k];
    return count > shown.size() ? text + " and " + std::to_string(count - shown.size()) + " more" : text;
}

// Zero up to the rounding of coordinates in single precision, as meshes are exported: the triangle's
// height over its longest edge is below 1e-7 of that edge.
bool without_area(const TriangleMesh &mesh, const std::array<uint32_t, 3> &t) {
    Vec3 a = mesh.vertices[t[0]], b = mesh.vertices[t[1]], c = mesh.vertices[t[2]];
    double longest = std::max({length(b - a), length(c - b), length(a - c)});
    return length(cross(b - a, c - a)) <= 2e-7 * longest * longest;
}

std::vector<Vec3> merge_vertices(TriangleMesh &mesh, double tolerance) {
    using Cell = std::tuple<long long, long long, long long>;
    auto cell_of = [&](Vec3 p) {
        return Cell{(long long)std::floor(p.x / tolerance), (long long)std::floor(p.y / tolerance),
                    (long long)std::floor(p.z / tolerance)};
    };
    std::map<Cell, std::vector<uint32_t>> kept_in;
    std::map<std::tuple<double, double, double>, uint32_t> exact;
    std::vector<Vec3> kept, moved;
    std::vector<uint32_t> remap(mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        Vec3 v = mesh.vertices[i];
        auto [same, fresh] = exact.try_emplace({v.x, v.y, v.z}, uint32_t(kept.size()));
        if (!fresh) {
            remap[i] = same->second;
            continue;
        }
        std::optional<uint32_t> nearest;
        double best = tolerance;
        if (tolerance > 0) {
            auto [cx, cy, cz] = cell_of(v);
            for (long long dx = -1; dx <= 1; ++dx)
                for (long long dy = -1; dy <= 1; ++dy)
                    for (long long dz = -1; dz <= 1; ++dz) {
                        auto found = kept_in.find({cx + dx, cy + dy, cz + dz});
                        if (found != kept_in.end())
                            for (uint32_t k : found->second)
                                if (double d = length(kept[k] - v); d <= best)
                                    best = d, nearest = k;
                    }
        }
        if (nearest) {
            remap[i] = same->second = *nearest;
            moved.push_back(v);
            continue;
        }
        remap[i] = uint32_t(kept.size());
        if (tolerance > 0)
            kept_in[cell_of(v)].push_back(uint32_t(kept.size()));
        kept.push_back(v);
    }
    mesh.vertices = std::move(kept);
    for (auto &t : mesh.triangles)
        for (uint32_t &corner : t)
            corner = remap[corner];
    return moved;
}

void weld(TriangleMesh &mesh) {
    merge_vertices(mesh, 0);
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<uint32_t> group_of;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        if (without_area(mesh, mesh.triangles[t])) {
            ++mesh.zero_area_dropped;
            continue;
        }
        triangles.push_back(mesh.triangles[t]);
        group_of.push_back(mesh.group_of[t]);
    }
    mesh.triangles = std::move(triangles);
    mesh.group_of = std::move(group_of);
}

void check_closed(const TriangleMesh &mesh, const std::string &where) {
    // Per edge, how often the faces run along it each way; a closed oriented surface has each edge
    // once in each direction.
    std::map<std::pair<uint32_t, uint32_t>, std::array<int, 2>> runs;
    for (size_t i = 0; i < mesh.closing(); ++i)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = mesh.triangles[i][k], b = mesh.triangles[i][(k + 1) % 3];
            ++runs[{std::min(a, b), std::max(a, b)}][a < b ? 0 : 1];
        }
    const char *faults[] = {"an open border", "faces of opposite orientation", "edges shared by more than two faces"};
    std::array<std::vector<std::pair<uint32_t, uint32_t>>, 3> found;
    for (const auto &[edge, count] : runs) {
        int total = count[0] + count[1];
        if (total == 1)
            found[0].push_back(edge);
        else if (total == 2 && count[0] != 1)
            found[1].push_back(edge);
        else if (total > 2)
            found[2].push_back(edge);
    }
    std::string message;
    for (size_t fault = 0; fault < found.size(); ++fault) {
        if (found[fault].empty())
            continue;
        const size_t shown = 3, count = found[fault].size();
        std::vector<std::string> edges;
        for (size_t e = 0; e < std::min(count, shown); ++e)
            edges.push_back(position_text(mesh.vertices[found[fault][e].first]) + "-" +
                            position_text(mesh.vertices[found[fault][e].second]));
        message += std::string(message.empty() ? "" : "; ") + faults[fault] + " (" + std::to_string(count) +
                   (count == 1 ? " edge: " : " edges: ") + first_few(edges, count) + ")";
    }
    if (!message.empty())
        throw std::invalid_argument(where + ": expected a closed mesh, found " + message);
}

double signed_volume(const TriangleMesh &mesh) {
    double six_volume = 0;
    for (size_t i = 0; i < mesh.closing(); ++i) {
        const auto &t = mesh.triangles[i];
        six_volume += dot(mesh.vertices[t[0]], cross(mesh.vertices[t[1]], mesh.vertices[t[2]]));
    }
    return six_volume / 6.0;
}

double winding_number(const TriangleMesh &mesh, Vec3 point) {
    return winding_number(mesh.vertices, mesh.triangles.data(), mesh.closing(), point);
}

double winding_number(const std::vector<Vec3> &vertices, const std::array<uint32_t, 3> *triangles, size_t count,
                      Vec3 point) {
    double total = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto &t = triangles[i];
        Vec3 a = vertices[t[0]] - point, b = vertices[t[1]] - point, c = vertices[t[2]] - point;
        double la = length(a), lb = length(b), lc = length(c);
        double numerator = dot(a, cross(b, c));
        double denominator = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
        total += 2.0 * std::atan2(numerator, denominator);
    }
    return total / (4.0 * M_PI);
}

double triangle_area(const TriangleMesh &mesh, size_t triangle) {
    const auto &t = mesh.triangles[triangle];
    Vec3 a = mesh.vertices[t[0]], b = mesh.vertices[t[1]], c = mesh.vertices[t[2]];
    return 0.5 * length(cross(b - a, c - a));
}

} // namespace room

namespace room {

double distance_to_triangle(const TriangleMesh &mesh, size_t triangle, Vec3 p) {
    const auto &t = mesh.triangles[triangle];
    Vec3 a = mesh.vertices[t[0]], b = mesh.vertices[t[1]], c = mesh.vertices[t[2]];
    // The closest point by the Voronoi region of p: a vertex, an edge or the face.
    Vec3 ab = b - a, ac = c - a, ap = p - a;
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return length(ap);
    Vec3 bp = p - b;
    double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return length(bp);
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return length(p - (a + ab * (d1 / (d1 - d3))));
    Vec3 cp = p - c;
    double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return length(cp);
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return length(p - (a + ac * (d2 / (d2 - d6))));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return length(p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
    double denominator = 1 / (va + vb + vc);
    return length(p - (a + ab * (vb * denominator) + ac * (vc * denominator)));
}

} // namespace room
