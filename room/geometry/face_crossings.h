/*
 * Faces that pass through each other. A room's boundary cannot: a wall
 * poking out through another leaves air on both sides of it and a volume
 * that is no room's. Faces that only touch (along a shared edge, at a
 * corner, a panel's edge on a wall) do not cross; nor do those that
 * overlap by no more than the tolerance.
 */
#pragma once

#include <string>

#include "room/geometry/triangle_mesh.h"

namespace room {

/// Throws std::invalid_argument naming `where` when an edge of a triangle passes through another,
/// its ends farther than `tolerance` from that triangle's plane on either side, at a point farther than
/// `tolerance` from its border; the message counts the crossing pairs and gives the first few points.
void check_uncrossed(const TriangleMesh &mesh, const std::string &where, double tolerance);

} // namespace room
