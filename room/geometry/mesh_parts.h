/*
 * The rooms of a mesh. Triangles that share an edge belong to one surface.
 * Which side of a closed surface is inside follows from the positions
 * alone, whatever way its faces are wound: each is turned to wind outwards,
 * and how deeply the surfaces nest decides what each is. One inside no other
 * bounds a room; one inside a room's is an obstacle standing in it (a
 * column, a closed panel); a cavity inside an obstacle is another room. An
 * open surface inside a room is a panel that sound meets from either side.
 * Sound cannot pass between rooms, so a mesh of two is simulated only where
 * its sources and receivers all are.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "room/geometry/triangle_mesh.h"

namespace room {

struct MeshPart {
    /// The room's own triangles: its boundary wound outwards, its obstacles inwards (so that every face
    /// winds counter-clockwise seen from the air), then its panels (`two_sided`).
    TriangleMesh mesh;
    double volume = 0; ///< of its air: inside the boundary, outside the obstacles
    size_t obstacles = 0, panels = 0;
    size_t turned = 0; ///< faces wound against their neighbours in the mesh, turned to wind as they do
};

/// The rooms, largest first. With `open_panels`, an open surface inside a room is one of its panels and
/// every surface's faces are turned to wind alike; what is then still open, or meets in edges of more
/// than two faces, throws std::invalid_argument naming `where` as check_closed does. Without, the mesh
/// must be closed as it is.
std::vector<MeshPart> mesh_rooms(const TriangleMesh &mesh, const std::string &where, bool open_panels);

struct PartChoice {
    MeshPart room;
    size_t part = 0, parts = 1;
};

/// The room of `mesh` whose air holds every named point (the largest when none are named). Throws
/// std::invalid_argument naming `where` when the points lie in different rooms (or in none, while the
/// mesh has several), saying which room holds which point.
PartChoice choose_part(const TriangleMesh &mesh, const std::vector<std::pair<std::string, Vec3>> &points,
                       const std::string &where, bool open_panels);

} // namespace room
