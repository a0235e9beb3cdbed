#include "room/calibration/residuals.h"

#include <algorithm>
#include <cmath>

#include "room/acoustics/reverberation_formulas.h"

namespace room::calibration {

double value_of(const WallValues &v, const Candidate &c) {
    return c.quantity == Quantity::absorption ? v.absorption.at(c.material) : v.scattering.at(c.material);
}
double &value_of(WallValues &v, const Candidate &c) {
    return c.quantity == Quantity::absorption ? v.absorption.at(c.material) : v.scattering.at(c.material);
}

std::vector<Candidate> all_candidates(size_t materials) {
    std::vector<Candidate> candidates;
    for (Quantity q : {Quantity::absorption, Quantity::scattering})
        for (size_t m = 0; m < materials; ++m)
            candidates.push_back({m, q});
    return candidates;
}

namespace {

/// Each pair's wanted parameters, without their gradients.
TracedParameters parameter_values(const PairTraces &traces, const std::vector<std::set<DecayParameter>> &wanted,
                                  double bin_width) {
    TracedParameters traced(wanted.size());
    for (size_t pair = 0; pair < wanted.size(); ++pair)
        for (DecayParameter p : wanted[pair])
            traced[pair][p].value = parameter_gradient(traces.echogram(pair), bin_width, p).value;
    return traced;
}

/// Adds the gradients of the parameters that have a value, from one replay per source.
void add_gradients(const PairTraces &traces, const std::vector<std::set<DecayParameter>> &wanted, double bin_width,
                   TracedParameters &traced) {
    std::vector<std::vector<DecayParameter>> seeded(wanted.size());
    EchogramSeeds seeds = [&](size_t pair, const std::vector<double> &echogram) {
        std::vector<std::vector<double>> d_bins;
        for (DecayParameter p : wanted[pair])
            if (std::isfinite(traced[pair][p].value)) {
                seeded[pair].push_back(p);
                d_bins.push_back(parameter_gradient(echogram, bin_width, p).d_bin);
            }
        return d_bins;
    };
    PairGradients gradients = traces.gradients(seeds);
    for (size_t pair = 0; pair < wanted.size(); ++pair)
        for (size_t k = 0; k < seeded[pair].size(); ++k)
            traced[pair][seeded[pair][k]].gradient = gradients[pair][k];
}

/// The parameters each traced pair needs for the rows.
std::vector<std::set<DecayParameter>> wanted_parameters(const BandProblem &problem) {
    std::vector<std::set<DecayParameter>> wanted(problem.traced.size());
    for (const Row &row : problem.rows)
        for (size_t t = 0; t < problem.traced.size(); ++t)
            if (!row.pair || *row.pair == problem.traced[t])
                wanted[t].insert(row.parameter);
    return wanted;
}

/// The residuals in JND, and the Jacobian from the parameters' gradients (zero where they have none).
Evaluation residuals_of(const BandProblem &problem, const TracedParameters &traced) {
    const size_t rows = problem.rows.size(), columns = problem.candidates.size();
    Evaluation e{Eigen::VectorXd::Zero(Eigen::Index(rows)), Eigen::MatrixXd::Zero(Eigen::Index(rows), Eigen::Index(columns)),
                 std::vector<double>(rows, NAN)};
    for (size_t r = 0; r < rows; ++r) {
        const Row &row = problem.rows[r];
        double sum = 0, count = 0;
        Eigen::VectorXd gradient = Eigen::VectorXd::Zero(Eigen::Index(columns));
        for (size_t t = 0; t < problem.traced.size(); ++t) {
            if (row.pair && *row.pair != problem.traced[t])
                continue;
            const PairParameter &p = traced[t].at(row.parameter);
            sum += p.value, count += 1;
            if (std::isfinite(p.value) && !p.gradient.absorption.empty())
                for (size_t j = 0; j < columns; ++j)
                    gradient[Eigen::Index(j)] += value_of(p.gradient, problem.candidates[j]);
        }
        double simulated = sum / count; // an average over pairs, or one pair's value
        if (!std::isfinite(simulated))
            continue;
        e.simulated[r] = simulated;
        e.residual[Eigen::Index(r)] = (simulated - row.measured) / row.jnd;
        e.jacobian.row(Eigen::Index(r)) = gradient.transpose() / (count * row.jnd);
    }
    return e;
}

} // namespace

TracedParameters traced_parameters(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                                   const WallValues &values, const std::vector<Pair> &pairs,
                                   const std::vector<std::set<DecayParameter>> &wanted,
                                   const TraceSettings &settings) {
    PairTraces traces(manager, scene, band, values, FitQuantity::both, pairs, settings);
    TracedParameters traced = parameter_values(traces, wanted, settings.bin_width);
    add_gradients(traces, wanted, settings.bin_width, traced);
    return traced;
}

TracedPoint::TracedPoint(const kelvane::PluginManager &manager, const RoomScene &scene, const BandProblem &problem,
                         const WallValues &values)
    : m_problem(problem), m_wanted(wanted_parameters(problem)),
      m_traces(manager, scene, problem.band, values, FitQuantity::both, problem.pairs, problem.trace),
      m_values(parameter_values(m_traces, m_wanted, problem.trace.bin_width)),
      m_residuals(residuals_of(problem, m_values)) {}

Evaluation TracedPoint::with_jacobian() const {
    TracedParameters traced = m_values;
    add_gradients(m_traces, m_wanted, m_problem.trace.bin_width, traced);
    return residuals_of(m_problem, traced);
}

Evaluation evaluate(const kelvane::PluginManager &manager, const RoomScene &scene, const BandProblem &problem,
                    const WallValues &values) {
    return TracedPoint(manager, scene, problem, values).with_jacobian();
}

double band_max_time(const RoomScene &scene, size_t band, const std::vector<Row> &rows, double given) {
    if (given > 0)
        return given;
    RoomFigures figures{scene.shape->volume(), scene.surface_area(), scene.mean_absorption().at(band), 0,
                        scene.speed_of_sound};
    double longest = eyring_time(figures);
    for (const Row &row : rows)
        if (row.parameter == DecayParameter::edt || row.parameter == DecayParameter::t20 ||
            row.parameter == DecayParameter::t30)
            longest = std::max(longest, row.measured);
    return std::clamp(1.5 * longest, 0.3, 10.0);
}

size_t file_band_index(const Measurements &m, size_t band) {
    return size_t(std::find(m.bands.begin(), m.bands.end(), band) - m.bands.begin());
}

std::vector<Row> band_rows(const Measurements &m, size_t band, const std::set<size_t> &holdout) {
    std::vector<Row> rows;
    const size_t k = file_band_index(m, band);
    auto add = [&](std::optional<size_t> pair, const MeasuredValues &values) {
        for (DecayParameter p : measurable_parameters) {
            auto found = values.find(p);
            if (found != values.end() && found->second.at(k))
                rows.push_back({pair, p, *found->second[k], just_noticeable_difference(p, *found->second[k])});
        }
    };
    for (size_t pair = 0; pair < m.pairs.size(); ++pair)
        if (!holdout.count(pair))
            add(pair, m.pairs[pair].values);
    add(std::nullopt, m.average);
    return rows;
}

Eigen::MatrixXd curvature(const Evaluation &e, double prior_weight) {
    Eigen::MatrixXd h = e.jacobian.transpose() * e.jacobian;
    h.diagonal().array() += prior_weight;
    return h;
}

} // namespace room::calibration
