/*
 * The calibration checked: every measured parameter beside the scalar
 * tracer's simulations of the start and of the result, each with its
 * Monte Carlo standard error from the tracer's batches of rays (every
 * measured source heard at every measured receiver from the same rays), and
 * the differentiable tracer's figure at the fit's end.
 */
#pragma once

#include <map>
#include <set>

#include "room/calibration/calibration.h"
#include "room/calibration/residuals.h"

namespace room::calibration {

/// `ends` holds, per fitted band, its problem and the evaluation the fit ended on.
std::vector<Comparison> compare(const kelvane::PluginManager &manager, const RoomScene &scene,
                                const std::vector<Material> &fitted, const Measurements &m,
                                const std::vector<size_t> &bands, const std::set<size_t> &holdout,
                                const std::map<size_t, std::pair<BandProblem, Evaluation>> &ends,
                                const CalibrationSettings &settings);

} // namespace room::calibration
