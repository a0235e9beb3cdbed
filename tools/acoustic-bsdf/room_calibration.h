/*
 * `room fit --measured`: the options of a calibration against a measurement
 * file, and its run: the room library calibrates, this parses, calls,
 * prints and writes the fitted materials.
 */
#pragma once

#include <cstdint>
#include <string>

#include "commands.h"
#include "room/fitting/fit_request.h"
#include "room_options.h"

namespace tool {

struct CalibrationRequest {
    const SceneOptions *scene = nullptr;                 ///< the room and its start materials; no positions
    const room::wavefront::FitRequest *run = nullptr;    ///< the quantity and the run, checked (check_fit_run)
    std::string measured, out, bands, holdout;
    double prior_weight = 0;
    bool json = false;
};

void run_calibration(const GlobalOptions &options, const CalibrationRequest &request);

} // namespace tool
