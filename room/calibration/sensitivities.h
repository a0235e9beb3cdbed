/*
 * Sensitivities: how much each material's absorption and scattering moves
 * the room's parameters, from the Jacobian the differentiable tracer gives,
 * ranked by the JND they move in all ("which surface to treat first").
 */
#pragma once

#include "room/calibration/calibration.h"
#include "room/calibration/residuals.h"

namespace room::calibration {

/// Sensitivities from an evaluation: per measured parameter, the mean over its rows of d simulated / d value.
std::vector<Sensitivity> evaluation_sensitivities(const BandProblem &problem, const Evaluation &e);

} // namespace room::calibration
