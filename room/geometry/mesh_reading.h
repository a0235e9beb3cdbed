/*
 * A room from a mesh, read the one way the room command, the batch and the
 * package read it: repaired (or, asked for, taken strictly as drawn), refused
 * when faces cross, and cut down to the room whose air holds the given
 * points. What was repaired, and what the room holds, become notes.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "room/geometry/mesh_repair.h"
#include "room/geometry/mesh_room.h"

namespace room {

struct MeshReading {
    bool repair = true;
    double weld = default_weld_tolerance; ///< metres; with `repair`
};

/// Throws std::invalid_argument naming `name` unless `weld` is a tolerance from 0 to 0.1 m.
void check_weld(double weld, const std::string &name);

using NamedPoints = std::vector<std::pair<std::string, Vec3>>;

/// The room of the OBJ file at `path` that holds `points` (the largest when there are none). Throws
/// std::invalid_argument naming the file.
std::unique_ptr<MeshRoom> read_mesh_room(const std::string &path, const MeshReading &reading,
                                         const NamedPoints &points, std::vector<std::string> &notes);

/// The same from a mesh made in code; `where` names it in errors and notes, `label` in the room's description.
std::unique_ptr<MeshRoom> mesh_room(TriangleMesh mesh, const std::string &where, const std::string &label,
                                    const MeshReading &reading, const NamedPoints &points,
                                    std::vector<std::string> &notes);

} // namespace room
