/*
 * Triangles for a planar polygon of a mesh file, which may be concave (the
 * L-shaped side wall of a hall with a stage): ear clipping in the polygon's
 * own plane, the plane of its Newell normal, so that either winding and any
 * orientation in space work alike. Each triangle winds as the polygon does.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "room/geometry/vec3.h"

namespace room {

/// Triangles tiling the simple polygon whose corners, in order, are `vertices[corners[k]]`.
/// A polygon that is not simple gets the triangles of the ears found, then a fan of the rest.
std::vector<std::array<uint32_t, 3>> triangulate_polygon(const std::vector<Vec3> &vertices,
                                                         const std::vector<uint32_t> &corners);

} // namespace room
