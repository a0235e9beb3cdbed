/*
 * A calibration as a user asks for it, through `room fit --measured` or the
 * Python package's calibrate: the measurements (a file, or given in place),
 * the bands, the pairs held out, the prior's weight and the run (what is
 * fitted, rays, check rays, iterations, seed, max_time) as a fit request
 * holds it; and the sensitivities' run, through `room --sensitivity` or
 * Room.sensitivity. One plan serves both callers, and messages name each
 * input as its caller gave it (InputNames): "--holdout" or "holdout".
 */
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "room/calibration/calibration.h"
#include "room/fitting/fit_request.h"

namespace room::calibration {

struct CalibrationRequest {
    wavefront::FitRequest run;                    ///< names, quantity and run; its target, bands and walls unused
    std::string measured;                         ///< a measurement file
    std::optional<nlohmann::json> measured_object; ///< the same, given in place (a "rir" from the working folder)
    std::string bands;                            ///< "all" or nominal centres; empty: all of the file's
    std::vector<size_t> holdout;                  ///< pair numbers from 1, as the report counts them
    double prior_weight = CalibrationSettings().prior_weight;
};

/// What a calibration runs: the measurements read against the room, and the calibration's settings.
struct CalibrationPlan {
    Measurements measurements;
    CalibrationSettings settings;
};

/// The calibration of `scene`'s materials that the request asks for. Throws std::invalid_argument naming the
/// input, before anything is traced, when it cannot run: the run (wavefront::check_fit_run), a prior weight
/// below 0, a quantity, bands or held-out pairs the scene or the file does not have, measurements that cannot
/// be read.
CalibrationPlan plan_calibration(const CalibrationRequest &request, const RoomScene &scene);

/// Throws std::invalid_argument naming the input unless the sensitivities' trace can run: positive rays
/// (`names("sensitivity_rays")`) and a max_time that check_max_time takes.
void check_sensitivity_run(const TraceSettings &settings, const InputNames &names);

} // namespace room::calibration
