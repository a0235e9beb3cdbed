/*
 * Repair of a mesh as modelling programs export it: vertices a little apart
 * that are meant to be one, edges that pass through a vertex of their
 * neighbours (T-junctions), triangles of no area (fans over collinear
 * points, slivers), and faces drawn twice. Nothing is dropped that would open the surface: a sliver
 * goes once its long edge is split at its apex in the faces on either side.
 * Lengths are in metres; the tolerance is the distance under which points
 * count as one and a point counts as lying on an edge.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "room/geometry/triangle_mesh.h"

namespace room {

/// The tolerance vertices are welded within unless the user gives another: 1 mm, well above the rounding of
/// exported coordinates and well below any feature sound could see.
inline constexpr double default_weld_tolerance = 1e-3;

struct MeshRepairs {
    double tolerance = 0;
    size_t welded = 0;  ///< vertices merged into another a positive distance away
    size_t split = 0;   ///< vertices at which edges that pass through them were split
    size_t removed = 0; ///< triangles of no area, or of none once welded
    size_t doubled = 0; ///< triangles on the corners of another, which stays
    std::vector<Vec3> welded_at, split_at, removed_at, doubled_at; ///< the first few of each

    bool any() const { return welded + split + removed + doubled > 0; }
    /// "welded 3 vertices within 1 mm (at (0, 0, 4), ...); split 2 edges ...; removed 5 triangles ..."
    std::string summary() const;
};

/// The mesh's vertices welded within `tolerance` (exact duplicates silently), its edges split at the
/// vertices within `tolerance` of them, and the triangles left without area, or drawn twice, removed.
MeshRepairs repair_mesh(TriangleMesh &mesh, double tolerance);

/// The tolerance the geometric tests of a mesh use: `tolerance`, but no less than the rounding of
/// single-precision coordinates over the mesh's extent.
double working_tolerance(const TriangleMesh &mesh, double tolerance);

} // namespace room
