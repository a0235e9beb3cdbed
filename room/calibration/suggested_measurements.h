/*
 * Which measurements would make unidentifiable values identifiable. The
 * candidates are responses at new receivers a metre in front of each fitted
 * material (found by casting rays from the measured receivers), from the
 * source of the pair the ray left from: near a surface the early
 * reflections depend on its material more than on the others'. Each
 * candidate's parameters (EDT, T20, C80, D50, Ts, as a measured response
 * gives them) are traced at the fitted values and differentiated; adding
 * its rows J_k (in JND per unit of value) to the fit's curvature H gives the
 * values' variances with it, diag (H + J_kᵀ J_k)⁻¹. Responses are chosen
 * greedily, each the one that identifies most values (then lowers the
 * unidentified ones' variances most), until all are identified, none
 * lowers them by 1 %, or eight are chosen. Decay data see the absorptions
 * mostly through their area-weighted sum, so often no response separates
 * them; then the values to measure directly (in situ, or in a laboratory)
 * and hold: chosen greedily too, each the one whose holding identifies most
 * of the others, from the curvature with the responses.
 */
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "room/calibration/calibration.h"

namespace room::calibration {

struct BandProblem; // residuals.h

/// Up to `per_material` receivers a metre in front of each material of `materials`, seen from the receivers
/// of `pairs`, each with the source of its pair; a material no ray from them reaches has none.
std::vector<SuggestedResponse> positions_near_materials(const RoomShape &shape, const std::vector<Pair> &pairs,
                                                        const std::vector<size_t> &materials, size_t per_material);

/// The responses to measure, and per free candidate (`free`, indices into `problem.candidates`; `curvature`
/// the fit's H over them) its variance with them all, at `values`. `identifiable(variance)` is the fit's rule.
struct MeasurementPlan {
    std::vector<SuggestedResponse> responses;
    std::vector<double> variances;
    /// Where the responses do not identify them all: the fewest values (indices into `free`) whose direct
    /// measurement, held in the fit, would identify the others, and the others' variances then (NaN for the
    /// held ones); none when even that does not.
    std::vector<size_t> to_hold;
    std::vector<double> variances_held;
};
/// A curvature, row by row.
using Curvature = std::vector<std::vector<double>>;
MeasurementPlan suggest_measurements(const kelvane::PluginManager &manager, const RoomScene &scene,
                                     const BandProblem &problem, const WallValues &values,
                                     const std::vector<size_t> &free, const Curvature &curvature,
                                     const std::function<bool(double)> &identifiable);

/// The fewest values (rows of `curvature`) whose holding identifies all the others, chosen greedily, and
/// the others' variances then (NaN for the held); both empty when holding all but one would not do.
std::pair<std::vector<size_t>, std::vector<double>> values_to_hold(const Curvature &curvature,
                                                                   const std::function<bool(double)> &identifiable);

} // namespace room::calibration
