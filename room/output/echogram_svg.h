/*
 * An SVG picture of a simulation: above, the echogram of every band in dB
 * over time; below, the Schroeder decay curves with their fitted T30 lines.
 */
#pragma once

#include <string>

#include "room/analysis/room_report.h"

namespace room {

std::string echogram_svg(const RoomReport &report);

} // namespace room
