/*
 * A room's materials fitted band by band, and the fit checked: the scene
 * with the fitted values is simulated by the scalar tracer, whose T30 is
 * what the room measures with them; for a target T30, beside the absorption
 * that Kuttruff's formula gives for it with the free-path variance the
 * simulation measures.
 */
#pragma once

#include <vector>

#include "room/analysis/room_report.h"
#include "room/tracing/tracer.h"
#include "room/fitting/material_fit.h"

namespace room::wavefront {

struct BandTarget {
    size_t band;
    FitTarget target;
};

struct BandFit {
    size_t band;
    FitResult result;
    double simulated_t30 = NAN;
    double kuttruff_absorption = NAN; ///< for a target T30
};

struct RoomFit {
    std::vector<BandFit> bands;
    RoomScene fitted;   ///< the scene with the fitted values in their bands
    RoomReport check;   ///< the scalar tracer's simulation of it
};

/// Fits each band to its target, starting from the scene's values, then
/// simulates the fitted scene with `check`.
RoomFit fit_room(const kelvane::PluginManager &manager, const RoomScene &scene, const std::vector<BandTarget> &targets,
                 const FitSettings &settings, const TraceSettings &check);

/// Whether the fit makes one mean absorption, the one figure Kuttruff's
/// formula gives: absorption alone, shared by every wall.
bool comparable_with_kuttruff(const FitSettings &settings);

} // namespace room::wavefront
