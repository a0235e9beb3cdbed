/*
 * The separate closed parts of a room mesh. Triangles that share an edge
 * belong to one surface; a surface that winds outwards (positive volume) is
 * a shell around a room, one that winds inwards is an obstacle or a cavity,
 * and belongs to the shell around it. Sound cannot pass between two shells,
 * so a mesh of two rooms is simulated only where its sources and receivers
 * all are.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "room/geometry/triangle_mesh.h"

namespace room {

struct MeshPart {
    std::vector<size_t> triangles; ///< of the whole mesh: a shell's and those of the surfaces inside it
    double volume = 0;             ///< enclosed, less what the inner surfaces take
};

/// One part per outward shell, largest first; a closed mesh has at least one.
std::vector<MeshPart> closed_parts(const TriangleMesh &mesh);

/// The mesh of one part: the same vertices and groups, only the part's triangles.
TriangleMesh part_mesh(const TriangleMesh &mesh, const MeshPart &part);

/// The smallest part whose shell holds `point`.
std::optional<size_t> part_holding(const TriangleMesh &mesh, const std::vector<MeshPart> &parts, Vec3 point);

struct PartChoice {
    TriangleMesh mesh; ///< the part's, or the whole mesh when it is one part
    size_t part = 0, parts = 1;
    double volume = 0;
};

/// The part of `mesh` that holds every named point. Throws std::invalid_argument naming `where` when the
/// points lie in different parts (or outside all), saying which part holds which point.
PartChoice choose_part(const TriangleMesh &mesh, const std::vector<std::pair<std::string, Vec3>> &points,
                       const std::string &where);

} // namespace room
