/*
 * A fit of a room's materials as a user asks for it, through the room fit
 * command's options or the Python package's fit: the target (a T30, or
 * decay curves from a file or given in place), the bands, walls and
 * quantity fitted, and the run. One check, one plan of the fit on a scene
 * and one JSON of its result serve both, and messages name each input as
 * its caller gave it (InputNames): "--check-rays" or "check_rays".
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "room/tracing/input_names.h"
#include "room/tracing/trace_plan.h"
#include "room/fitting/room_fit.h"

namespace room::wavefront {

struct FitRequest {
    InputNames names;
    std::string command = "fit";                 ///< names the request as a whole: "room fit"

    /// Seconds: one for every band, or a list of 6, 8 or 18 mapped onto the scene's bands (map_band_values).
    std::optional<std::vector<double>> target_t30;
    std::string target;                          ///< a file of decay curves
    std::optional<nlohmann::json> target_object; ///< the same, given in place

    std::string bands = "500", quantity = "absorption", walls = "all";
    bool separate = false;                       ///< each fitted wall its own value
    uint64_t rays = 10000, check_rays = 100000, seed = default_seed;
    size_t iterations = 100;
    double max_time = 0;                         ///< 0: from the target and the room
    unsigned threads = 0;
};

/// What a fit runs: a target per band, the fit's settings and the check's trace.
struct FitPlan {
    std::vector<BandTarget> targets;
    FitSettings settings;
    TraceSettings check;
};

/// Throws std::invalid_argument naming the input unless the run can go: positive rays, check_rays and
/// iterations, and a max_time that check_max_time takes. A calibration's run checks the same.
void check_fit_run(const FitRequest &request);

/// The fit of `scene` (one source, one receiver) that the request asks for. Throws std::invalid_argument
/// naming the input, before anything is traced, when it cannot run: the run (check_fit_run), not exactly one
/// target, a T30 that is not a positive time or not as many as band_value_count takes, bands, walls or a quantity the scene does not have, target
/// curves that cannot be read, a check that cannot be traced.
FitPlan plan_fit(const FitRequest &request, const RoomScene &scene);

/// The T30 target of each of the scene's bands (the request's mapped onto them); none with target curves.
std::optional<BandValues> target_t30_values(const FitRequest &request, const BandSet &bands);

/// Per band fitted: band_hz, walls (by name: absorption, scattering), iterations, converged, loss, fit_t30,
/// simulated_t30, target_t30 and kuttruff_absorption, null where a figure cannot be computed.
nlohmann::json fit_bands_json(const RoomFit &fit, const FitRequest &request, const RoomScene &scene);

} // namespace room::wavefront
