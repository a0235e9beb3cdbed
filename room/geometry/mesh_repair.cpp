#include "room/geometry/mesh_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "room/geometry/triangle_boxes.h"

namespace room {
namespace {

constexpr size_t shown = 3;

void note_at(std::vector<Vec3> &at, Vec3 p) {
    if (at.size() < shown)
        at.push_back(p);
}

/// "3 vertices within 1 mm of another (at (0, 0, 4), ...)"
std::string listed(size_t count, const char *one, const char *many, const std::vector<Vec3> &at, const char *what) {
    std::vector<std::string> texts;
    for (Vec3 p : at)
        texts.push_back(position_text(p));
    return std::to_string(count) + " " + (count == 1 ? one : many) + what + " (at " + first_few(texts, count) + ")";
}

/// Whether `v` lies within `tolerance` of the edge's interior, farther than that from both its ends. The
/// edge's ends are taken in index order, so that both faces along it find the same.
bool on_edge(const std::vector<Vec3> &vertices, uint32_t v, uint32_t a, uint32_t b, double tolerance) {
    if (a > b)
        std::swap(a, b);
    Vec3 p = vertices[v], u = vertices[a], d = vertices[b] - u;
    double s = dot(p - u, d) / dot(d, d);
    return s > 0 && s < 1 && length(p - u) > tolerance && length(p - vertices[b]) > tolerance &&
           length(p - (u + d * s)) <= tolerance;
}

using Edge = std::pair<uint32_t, uint32_t>;
Edge edge_of(uint32_t a, uint32_t b) { return {std::min(a, b), std::max(a, b)}; }

/// For every edge of the mesh, the vertices on it, in order from its lower-indexed end.
std::map<Edge, std::vector<uint32_t>> points_on_edges(const TriangleMesh &mesh, double tolerance) {
    std::vector<bool> used(mesh.vertices.size(), false);
    for (const auto &t : mesh.triangles)
        for (uint32_t corner : t)
            used[corner] = true;
    TriangleBoxes boxes(mesh, tolerance);
    std::map<Edge, std::set<uint32_t>> found;
    for (uint32_t v = 0; v < mesh.vertices.size(); ++v) {
        if (!used[v])
            continue;
        for (uint32_t t : boxes.near(mesh.vertices[v]))
            for (int k = 0; k < 3; ++k) {
                uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
                if (v != a && v != b && a != b && on_edge(mesh.vertices, v, a, b, tolerance))
                    found[edge_of(a, b)].insert(v);
            }
    }
    std::map<Edge, std::vector<uint32_t>> ordered;
    for (const auto &[edge, points] : found) {
        Vec3 u = mesh.vertices[edge.first], d = mesh.vertices[edge.second] - u;
        std::vector<uint32_t> along(points.begin(), points.end());
        std::sort(along.begin(), along.end(), [&](uint32_t p, uint32_t q) {
            return dot(mesh.vertices[p] - u, d) < dot(mesh.vertices[q] - u, d);
        });
        ordered[edge] = along;
    }
    return ordered;
}

/// The triangle (a, b, c) cut at the points on its edges, each list running from the first corner of its
/// edge to the second: cut at the middle point of the first edge that has some, and again in each half.
void cut(std::array<uint32_t, 3> t, std::array<std::vector<uint32_t>, 3> on, std::vector<std::array<uint32_t, 3>> &out) {
    int k = 0;
    while (k < 3 && on[k].empty())
        ++k;
    if (k == 3) {
        out.push_back(t);
        return;
    }
    // Turn the triangle so that the edge to cut runs from t[0] to t[1].
    std::rotate(t.begin(), t.begin() + k, t.end());
    std::rotate(on.begin(), on.begin() + k, on.end());
    const std::vector<uint32_t> &edge = on[0];
    size_t middle = edge.size() / 2;
    uint32_t p = edge[middle];
    std::vector<uint32_t> before(edge.begin(), edge.begin() + middle), after(edge.begin() + middle + 1, edge.end());
    cut({t[0], p, t[2]}, {before, {}, on[2]}, out);
    cut({p, t[1], t[2]}, {after, on[1], {}}, out);
}

Vec3 centroid(const TriangleMesh &mesh, const std::array<uint32_t, 3> &t) {
    return (mesh.vertices[t[0]] + mesh.vertices[t[1]] + mesh.vertices[t[2]]) * (1.0 / 3);
}

} // namespace

double working_tolerance(const TriangleMesh &mesh, double tolerance) {
    double extent = 0;
    for (Vec3 v : mesh.vertices)
        extent = std::max({extent, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    return std::max(tolerance, 1e-7 * extent);
}

MeshRepairs repair_mesh(TriangleMesh &mesh, double tolerance) {
    MeshRepairs repairs;
    repairs.tolerance = tolerance;
    // The triangles as drawn, for the positions of those removed.
    TriangleMesh drawn = mesh;
    for (Vec3 p : merge_vertices(mesh, tolerance)) {
        ++repairs.welded;
        note_at(repairs.welded_at, p);
    }
    double near = working_tolerance(mesh, tolerance);
    std::map<Edge, std::vector<uint32_t>> on_edges = points_on_edges(mesh, near);
    std::set<uint32_t> splitting;
    for (const auto &[edge, points] : on_edges)
        splitting.insert(points.begin(), points.end());
    repairs.split = splitting.size();
    for (uint32_t p : splitting)
        note_at(repairs.split_at, mesh.vertices[p]);
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<uint32_t> group_of;
    std::set<std::array<uint32_t, 3>> drawn_once;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto &corners = mesh.triangles[t];
        std::array<std::vector<uint32_t>, 3> on;
        for (int k = 0; k < 3; ++k) {
            uint32_t a = corners[k], b = corners[(k + 1) % 3];
            auto found = on_edges.find(edge_of(a, b));
            if (found != on_edges.end()) {
                on[k] = found->second;
                if (a > b)
                    std::reverse(on[k].begin(), on[k].end());
            }
        }
        std::vector<std::array<uint32_t, 3>> pieces;
        cut(corners, on, pieces);
        size_t kept = 0;
        for (const auto &piece : pieces) {
            if (without_area(mesh, piece))
                continue;
            ++kept;
            // A face drawn twice, in either winding, is one face.
            std::array<uint32_t, 3> key = piece;
            std::sort(key.begin(), key.end());
            if (!drawn_once.insert(key).second) {
                ++repairs.doubled;
                note_at(repairs.doubled_at, centroid(mesh, piece));
                continue;
            }
            triangles.push_back(piece);
            group_of.push_back(mesh.group_of[t]);
        }
        if (kept == 0) {
            ++repairs.removed;
            note_at(repairs.removed_at, centroid(drawn, drawn.triangles[t]));
        }
    }
    mesh.triangles = std::move(triangles);
    mesh.group_of = std::move(group_of);
    return repairs;
}

std::string MeshRepairs::summary() const {
    char within[64];
    std::snprintf(within, sizeof within, " within %g mm of another", tolerance * 1e3);
    std::vector<std::string> done;
    if (welded)
        done.push_back("welded " + listed(welded, "vertex", "vertices", welded_at, within));
    if (split)
        done.push_back("split edges at " + listed(split, "vertex", "vertices", split_at, " on them"));
    if (removed)
        done.push_back("removed " + listed(removed, "triangle", "triangles", removed_at, " of no area"));
    if (doubled)
        done.push_back("removed " + listed(doubled, "triangle", "triangles", doubled_at, " drawn twice"));
    std::string text = "repaired: ";
    for (size_t k = 0; k < done.size(); ++k)
        text += (k ? "; " : "") + done[k];
    return text;
}

} // namespace room
