#include "room/geometry/mesh_parts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

namespace room {
namespace {

using Edge = std::pair<uint32_t, uint32_t>;

/// Per edge, the triangles along it and whether each runs from its lower-indexed end.
using EdgeFaces = std::map<Edge, std::vector<std::pair<size_t, bool>>>;

EdgeFaces edge_faces(const TriangleMesh &mesh) {
    EdgeFaces faces;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
            faces[{std::min(a, b), std::max(a, b)}].push_back({t, a < b});
        }
    return faces;
}

struct Surface {
    std::vector<size_t> triangles;
    size_t turned = 0;          ///< triangles wound against their neighbours in the file
    bool closed = true, manifold = true, orientable = true;
    double volume = 0;          ///< once wound outwards
    size_t depth = 0;           ///< how many closed surfaces hold it
    std::optional<size_t> holder; ///< the innermost of them
    Vec3 low, high;             ///< its box
};

struct Surfaces {
    std::vector<Surface> list;
    std::vector<bool> reversed; ///< per triangle of the mesh
};

std::array<uint32_t, 3> wound(const TriangleMesh &mesh, const std::vector<bool> &reversed, size_t t) {
    auto c = mesh.triangles[t];
    if (reversed[t])
        std::swap(c[1], c[2]);
    return c;
}

/// The surfaces, each turned so that neighbours run along their shared edges in opposite directions, found
/// by walking from triangle to triangle across the edges two of them share.
Surfaces connected_surfaces(const TriangleMesh &mesh) {
    EdgeFaces faces = edge_faces(mesh);
    Surfaces out;
    out.reversed.assign(mesh.triangles.size(), false);
    std::vector<bool> seen(mesh.triangles.size(), false);
    for (size_t start = 0; start < mesh.triangles.size(); ++start) {
        if (seen[start])
            continue;
        Surface surface;
        std::vector<size_t> stack{start};
        seen[start] = true;
        while (!stack.empty()) {
            size_t t = stack.back();
            stack.pop_back();
            surface.triangles.push_back(t);
            for (int k = 0; k < 3; ++k) {
                uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
                const auto &along = faces[{std::min(a, b), std::max(a, b)}];
                surface.closed = surface.closed && along.size() == 2;
                surface.manifold = surface.manifold && along.size() <= 2;
                bool forward = (a < b) != out.reversed[t];
                for (auto [n, n_forward] : along) {
                    if (n == t)
                        continue;
                    bool flip = n_forward == forward; // runs the same way: turn it
                    if (!seen[n]) {
                        seen[n] = true;
                        out.reversed[n] = flip;
                        stack.push_back(n);
                    } else if ((n_forward != out.reversed[n]) == forward && along.size() == 2) {
                        surface.orientable = false;
                    }
                }
            }
        }
        std::sort(surface.triangles.begin(), surface.triangles.end());
        out.list.push_back(std::move(surface));
    }
    return out;
}

double volume_of(const TriangleMesh &mesh, const Surfaces &s, const Surface &surface) {
    double six_volume = 0;
    for (size_t t : surface.triangles) {
        auto c = wound(mesh, s.reversed, t);
        six_volume += dot(mesh.vertices[c[0]], cross(mesh.vertices[c[1]], mesh.vertices[c[2]]));
    }
    return six_volume / 6.0;
}

void box_of(const TriangleMesh &mesh, Surface &surface) {
    surface.low = surface.high = mesh.vertices[mesh.triangles[surface.triangles[0]][0]];
    for (size_t t : surface.triangles)
        for (uint32_t v : mesh.triangles[t])
            for (int k = 0; k < 3; ++k) {
                surface.low[k] = std::min(surface.low[k], mesh.vertices[v][k]);
                surface.high[k] = std::max(surface.high[k], mesh.vertices[v][k]);
            }
}

bool box_within(const Surface &inner, const Surface &outer) {
    for (int k = 0; k < 3; ++k)
        if (inner.low[k] < outer.low[k] || inner.high[k] > outer.high[k])
            return false;
    return true;
}

/// Whether the closed surface `outer` holds `inner`: the winding number at the centres of inner's largest
/// triangles, the first that lies clearly inside or outside (a centre may lie on `outer`, where it is ½).
bool holds(const TriangleMesh &mesh, const std::vector<std::array<uint32_t, 3>> &outer, const Surface &inner) {
    std::vector<size_t> largest = inner.triangles;
    size_t probes = std::min<size_t>(8, largest.size());
    std::partial_sort(largest.begin(), largest.begin() + probes, largest.end(),
                      [&](size_t a, size_t b) { return triangle_area(mesh, a) > triangle_area(mesh, b); });
    double w = 0;
    for (size_t k = 0; k < probes; ++k) {
        const auto &c = mesh.triangles[largest[k]];
        Vec3 centre = (mesh.vertices[c[0]] + mesh.vertices[c[1]] + mesh.vertices[c[2]]) * (1.0 / 3);
        w = std::fabs(winding_number(mesh.vertices, outer.data(), outer.size(), centre));
        if (w > 0.75 || w < 0.25)
            break;
    }
    return w > 0.5;
}

/// Each surface's depth and innermost holder among the closed surfaces.
void nest(const TriangleMesh &mesh, Surfaces &s) {
    std::vector<std::vector<std::array<uint32_t, 3>>> closed(s.list.size());
    for (size_t i = 0; i < s.list.size(); ++i) {
        box_of(mesh, s.list[i]);
        if (s.list[i].closed && s.list[i].orientable)
            for (size_t t : s.list[i].triangles)
                closed[i].push_back(wound(mesh, s.reversed, t));
    }
    for (size_t i = 0; i < s.list.size(); ++i) {
        std::vector<size_t> holders;
        for (size_t j = 0; j < s.list.size(); ++j)
            if (j != i && !closed[j].empty() && box_within(s.list[i], s.list[j]) && holds(mesh, closed[j], s.list[i]))
                holders.push_back(j);
        s.list[i].depth = holders.size();
        // The innermost holder is the one inside all the others: the smallest.
        for (size_t j : holders)
            if (!s.list[i].holder || s.list[j].volume < s.list[*s.list[i].holder].volume)
                s.list[i].holder = j;
    }
}

/// Throws what check_closed says of the surfaces that are no room's boundary, obstacle or panel.
void refuse_faults(const TriangleMesh &mesh, const Surfaces &s, const std::vector<bool> &placed,
                   const std::string &where) {
    TriangleMesh faulty{mesh.vertices, {}, {}, mesh.groups};
    for (size_t i = 0; i < s.list.size(); ++i)
        if (!placed[i])
            for (size_t t : s.list[i].triangles)
                faulty.triangles.push_back(s.list[i].orientable ? wound(mesh, s.reversed, t) : mesh.triangles[t]);
    if (faulty.triangles.empty())
        return;
    check_closed(faulty, where);
    throw std::invalid_argument(where + ": expected a closed mesh, found a surface that cannot be oriented");
}

std::string number(double x) {
    std::ostringstream text;
    text.precision(4);
    text << x;
    return text.str();
}

} // namespace

std::vector<MeshPart> mesh_rooms(const TriangleMesh &mesh, const std::string &where, bool open_panels) {
    if (!open_panels)
        check_closed(mesh, where);
    Surfaces s = connected_surfaces(mesh);
    for (Surface &surface : s.list)
        if (surface.closed && surface.orientable) {
            surface.volume = volume_of(mesh, s, surface);
            if (surface.volume < 0) {
                for (size_t t : surface.triangles)
                    s.reversed[t] = !s.reversed[t];
                surface.volume = -surface.volume;
            }
        }
    for (Surface &surface : s.list) {
        size_t reversed = 0;
        for (size_t t : surface.triangles)
            reversed += s.reversed[t];
        surface.turned = std::min(reversed, surface.triangles.size() - reversed);
    }
    nest(mesh, s);

    // Rooms are the closed surfaces held by an even number of others.
    std::vector<bool> placed(s.list.size(), false);
    std::map<size_t, size_t> room_of; // surface -> index in `rooms`
    std::vector<MeshPart> rooms;
    for (size_t i = 0; i < s.list.size(); ++i)
        if (s.list[i].closed && s.list[i].orientable && s.list[i].depth % 2 == 0) {
            room_of[i] = rooms.size();
            placed[i] = true;
            MeshPart room{TriangleMesh{mesh.vertices, {}, {}, mesh.groups}, s.list[i].volume, 0, 0, s.list[i].turned};
            for (size_t t : s.list[i].triangles) {
                room.mesh.triangles.push_back(wound(mesh, s.reversed, t));
                room.mesh.group_of.push_back(mesh.group_of[t]);
            }
            rooms.push_back(std::move(room));
        }
    auto add = [&](size_t i, bool inwards) {
        MeshPart &room = rooms[room_of.at(*s.list[i].holder)];
        for (size_t t : s.list[i].triangles) {
            auto c = wound(mesh, s.reversed, t);
            if (inwards)
                std::swap(c[1], c[2]);
            room.mesh.triangles.push_back(c);
            room.mesh.group_of.push_back(mesh.group_of[t]);
        }
        room.turned += s.list[i].turned;
        placed[i] = true;
    };
    for (size_t i = 0; i < s.list.size(); ++i)
        if (!placed[i] && s.list[i].closed && s.list[i].orientable && s.list[i].holder) {
            add(i, true);
            MeshPart &room = rooms[room_of.at(*s.list[i].holder)];
            room.volume -= s.list[i].volume;
            ++room.obstacles;
        }
    // Open surfaces last, each in the room whose air holds it; inside an obstacle one is nobody's concern.
    for (size_t i = 0; i < s.list.size(); ++i) {
        const Surface &surface = s.list[i];
        if (!open_panels || placed[i] || surface.closed || !surface.manifold || !surface.orientable || !surface.holder)
            continue;
        if (room_of.count(*surface.holder)) {
            add(i, false);
            MeshPart &room = rooms[room_of.at(*surface.holder)];
            room.mesh.two_sided += surface.triangles.size();
            ++room.panels;
        } else {
            placed[i] = true;
        }
    }
    refuse_faults(mesh, s, placed, where);
    std::stable_sort(rooms.begin(), rooms.end(), [](const MeshPart &a, const MeshPart &b) { return a.volume > b.volume; });
    return rooms;
}

PartChoice choose_part(const TriangleMesh &mesh, const std::vector<std::pair<std::string, Vec3>> &points,
                       const std::string &where, bool open_panels) {
    std::vector<MeshPart> rooms = mesh_rooms(mesh, where, open_panels);
    if (rooms.empty())
        throw std::invalid_argument(where + ": expected a closed mesh, found no closed surface");
    if (rooms.size() == 1)
        return {std::move(rooms[0]), 0, 1};
    std::vector<std::optional<size_t>> holders;
    for (const auto &[name, point] : points) {
        holders.emplace_back();
        for (size_t k = 0; k < rooms.size(); ++k)
            if (std::fabs(winding_number(rooms[k].mesh, point)) > 0.5)
                holders.back() = k;
    }
    auto describe = [&](size_t i) {
        return points[i].first + (holders[i] ? " is in part " + std::to_string(*holders[i] + 1) + " (" +
                                                    number(rooms[*holders[i]].volume) + " m3)"
                                              : " is in none");
    };
    for (size_t i = 1; i < points.size(); ++i)
        if (holders[i] != holders[0] || !holders[0])
            throw std::invalid_argument(where + ": the mesh has " + std::to_string(rooms.size()) +
                                        " separate closed parts, which sound cannot pass between; " + describe(0) +
                                        " and " + describe(i) + "; give positions in one part");
    if (!holders.empty() && !holders[0])
        throw std::invalid_argument(where + ": " + describe(0) + " of the mesh's " + std::to_string(rooms.size()) +
                                    " separate closed parts");
    size_t chosen = holders.empty() ? 0 : *holders[0];
    size_t count = rooms.size();
    return {std::move(rooms[chosen]), chosen, count};
}

} // namespace room
