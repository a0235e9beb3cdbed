/*
 * The objective of one band's calibration, as residuals: each measured
 * parameter of each pair (or of the pairs' average) against its simulation,
 * in JND, with its Jacobian with respect to every material's absorption and
 * scattering from the differentiable tracer. Shared by the fit, its
 * identifiability and the sensitivities; the room library's own.
 */
#pragma once

#include <Eigen/Dense>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "room/calibration/measurements_file.h"
#include "room/calibration/pair_responses.h"

namespace room::calibration {

/// A value the fit may move: one material's absorption or scattering in the band.
struct Candidate {
    size_t material;
    Quantity quantity;
};

/// One residual of the objective: a parameter measured at a pair (or averaged over all pairs).
struct Row {
    std::optional<size_t> pair; ///< index into the file's pairs; none: the average
    DecayParameter parameter;
    double measured, jnd;
};

/// The parameters of each traced pair and their gradients with respect to every material's values.
struct PairParameter {
    double value = NAN;
    WallValues gradient;
};
using TracedParameters = std::vector<std::map<DecayParameter, PairParameter>>;

using TracedParameters = std::vector<std::map<DecayParameter, PairParameter>>;

/// The residuals in JND and their Jacobian (per unit of each candidate's value) at one point.
struct Evaluation {
    Eigen::VectorXd residual;  ///< 0 where the simulation cannot give the parameter
    Eigen::MatrixXd jacobian;  ///< rows × candidates
    std::vector<double> simulated; ///< per row; NaN where the simulation cannot give it
    double misfit() const { return residual.squaredNorm(); }
};

/// What one band's fit traces and compares.
struct BandProblem {
    size_t band;
    std::vector<Row> rows;
    std::vector<size_t> traced; ///< file pairs traced each step
    std::vector<Pair> pairs;    ///< their positions
    std::vector<Candidate> candidates;
    TraceSettings trace;
};

double value_of(const WallValues &v, const Candidate &c);
double &value_of(WallValues &v, const Candidate &c);

/// Every material's absorption and scattering, in that order.
std::vector<Candidate> all_candidates(size_t materials);

/// Traces `pairs` in `band` at `values` and differentiates the parameters `wanted[i]` of pair i.
TracedParameters traced_parameters(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                                   const WallValues &values, const std::vector<Pair> &pairs,
                                   const std::vector<std::set<DecayParameter>> &wanted,
                                   const TraceSettings &settings);

/// The residuals at `values`; their Jacobian, when asked for, from the same
/// traces' replays (a step the fit refuses needs none).
class TracedPoint {
public:
    TracedPoint(const kelvane::PluginManager &manager, const RoomScene &scene, const BandProblem &problem,
                const WallValues &values);
    /// The residuals, with a Jacobian of zeros.
    const Evaluation &residuals() const { return m_residuals; }
    Evaluation with_jacobian() const;

private:
    const BandProblem &m_problem;
    std::vector<std::set<DecayParameter>> m_wanted; ///< per traced pair
    PairTraces m_traces;
    TracedParameters m_values; ///< without gradients
    Evaluation m_residuals;
};

/// The residuals and their Jacobian at `values`.
Evaluation evaluate(const kelvane::PluginManager &manager, const RoomScene &scene, const BandProblem &problem,
                    const WallValues &values);

/// Long enough for the slowest decay of the band, at the start or in the data, to pass −35 dB; `given` if set.
double band_max_time(const RoomScene &scene, size_t band, const std::vector<Row> &rows, double given);

/// Where `band` is among the file's bands (their count when it is not).
size_t file_band_index(const Measurements &m, size_t band);

/// The residuals of `band`: every parameter measured at a pair not held out, and every averaged one.
std::vector<Row> band_rows(const Measurements &m, size_t band, const std::set<size_t> &holdout);

/// The data's and the prior's curvature along the candidates: (JᵀJ + w I) in values.
Eigen::MatrixXd curvature(const Evaluation &e, double prior_weight);

} // namespace room::calibration
