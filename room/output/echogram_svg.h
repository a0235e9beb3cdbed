/*
 * An SVG picture of one source and receiver pair of a simulation: the
 * echogram of every band over its first 100 ms in 1 ms bins and over the
 * whole trace, and the Schroeder decay curves with their T30 regression
 * lines drawn over the −5 to −35 dB range they were fitted to, the range's
 * ends marked. A caption names the room, the pair and the rays.
 */
#pragma once

#include <string>

#include "room/analysis/room_report.h"

namespace room {

std::string echogram_svg(const RoomReport &report, size_t pair);

} // namespace room
