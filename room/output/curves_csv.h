/*
 * The curves of one source and receiver pair as CSV, one row per time bin:
 * time_s (the bin's start), then the echogram of every band (J/m² per bin,
 * for 1 J emitted), then every band's Schroeder curve in dB (0 at the
 * arrival; empty before it and once no energy is left).
 */
#pragma once

#include <string>

#include "room/analysis/room_report.h"

namespace room {

std::string curves_csv(const RoomReport &report, size_t pair);

} // namespace room
