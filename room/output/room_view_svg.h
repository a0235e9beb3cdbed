/*
 * An SVG picture of a RoomView, 1000 × 800 pixels: the room in its
 * projection, fitted into the left part and drawn in the view's order; a
 * legend on the right with each group's colour, name and area; the sources
 * as dots with their front axes, the receivers as spheres at scale, each
 * with a dashed line down to the surface below it and its name beside it;
 * the x, y and z axes in a corner. A pointer over a face or a mark names it.
 *
 * Picture coordinates are x = cx + s (p·right − uc) and y = cy − s (p·up − vc),
 * one scale s for both, so that a sphere of radius r is a circle of radius s r.
 */
#pragma once

#include <string>

#include "room/output/room_view.h"

namespace room {

std::string room_view_svg(const RoomView &view);

} // namespace room
