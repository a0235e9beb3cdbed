/*
 * `room fit --measured`: the options of a calibration against a measurement
 * file, and its run: the room library calibrates, this parses, calls,
 * prints and writes the fitted materials.
 */
#pragma once

#include <cstdint>
#include <string>

#include "commands.h"
#include "room_options.h"

namespace tool {

struct CalibrationRequest {
    const SceneOptions *scene = nullptr; ///< the room and its start materials; no positions
    std::string measured, out, bands, quantity, holdout;
    double prior_weight = 100, max_time = 0;
    uint64_t rays = 0, check_rays = 0, seed = 1;
    size_t iterations = 0;
    bool json = false;
};

void run_calibration(const GlobalOptions &options, const CalibrationRequest &request);

} // namespace tool
