#include "room/calibration/calibration.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "room/acoustics/reverberation_formulas.h"

namespace room::calibration {
namespace {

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

double logistic(double u) { return 1 / (1 + std::exp(-u)); }
double logit(double v) {
    v = std::clamp(v, 1e-3, 1 - 1e-3);
    return std::log(v / (1 - v));
}

double value_of(const WallValues &v, const Candidate &c) {
    return c.quantity == Quantity::absorption ? v.absorption.at(c.material) : v.scattering.at(c.material);
}
double &value_of(WallValues &v, const Candidate &c) {
    return c.quantity == Quantity::absorption ? v.absorption.at(c.material) : v.scattering.at(c.material);
}

/// The parameters of each traced pair and their gradients with respect to every material's values.
struct PairParameter {
    double value = NAN;
    WallValues gradient;
};
using TracedParameters = std::vector<std::map<DecayParameter, PairParameter>>;

/// Traces `pairs` in `band` at `values` and differentiates the parameters `wanted[i]` of pair i.
TracedParameters traced_parameters(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                                   const WallValues &values, const std::vector<Pair> &pairs,
                                   const std::vector<std::set<DecayParameter>> &wanted,
                                   const ResponseSettings &settings) {
    TracedParameters traced(pairs.size());
    std::vector<std::vector<DecayParameter>> seeded(pairs.size());
    EchogramSeeds seeds = [&](size_t pair, const std::vector<double> &echogram) {
        std::vector<std::vector<double>> d_bins;
        for (DecayParameter p : wanted[pair]) {
            ParameterGradient g = parameter_gradient(echogram, settings.bin_width, p);
            traced[pair][p].value = g.value;
            if (std::isfinite(g.value)) {
                seeded[pair].push_back(p);
                d_bins.push_back(std::move(g.d_bin));
            }
        }
        return d_bins;
    };
    PairGradients gradients = trace_pairs(manager, scene, band, values, FitQuantity::both, pairs, settings, seeds);
    for (size_t pair = 0; pair < pairs.size(); ++pair)
        for (size_t k = 0; k < seeded[pair].size(); ++k)
            traced[pair][seeded[pair][k]].gradient = gradients[pair][k];
    return traced;
}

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
    ResponseSettings trace;
};

Evaluation evaluate(const kelvane::PluginManager &manager, const RoomScene &scene, const BandProblem &problem,
                    const WallValues &values) {
    std::vector<std::set<DecayParameter>> wanted(problem.traced.size());
    for (const Row &row : problem.rows)
        for (size_t t = 0; t < problem.traced.size(); ++t)
            if (!row.pair || *row.pair == problem.traced[t])
                wanted[t].insert(row.parameter);
    TracedParameters traced =
        traced_parameters(manager, scene, problem.band, values, problem.pairs, wanted, problem.trace);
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
            if (std::isfinite(p.value))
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

/// Long enough for the slowest decay of the band, at the start or in the data, to pass −35 dB.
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

/// The data's and the prior's curvature along the candidates: (JᵀJ + w I) in values.
Eigen::MatrixXd curvature(const Evaluation &e, double prior_weight) {
    Eigen::MatrixXd h = e.jacobian.transpose() * e.jacobian;
    h.diagonal().array() += prior_weight;
    return h;
}

/// Levenberg–Marquardt over the free candidates, in logistic variables u (value = logistic(u)).
struct Fitter {
    const kelvane::PluginManager &manager;
    const RoomScene &scene;
    const BandProblem &problem;
    const CalibrationSettings &settings;
    std::vector<size_t> free; ///< indices into the candidates
    WallValues start;

    double objective(const Evaluation &e, const WallValues &v) const {
        double prior = 0;
        for (size_t j : free) {
            double d = value_of(v, problem.candidates[j]) - value_of(start, problem.candidates[j]);
            prior += d * d;
        }
        return e.misfit() + settings.prior_weight * prior;
    }

    WallValues with(const WallValues &base, const Eigen::VectorXd &u) const {
        WallValues v = base;
        for (size_t i = 0; i < free.size(); ++i)
            value_of(v, problem.candidates[free[i]]) = logistic(u[Eigen::Index(i)]);
        return v;
    }

    /// The damped Gauss–Newton step in u from `e` at `v`.
    Eigen::VectorXd step(const Evaluation &e, const WallValues &v, double damping) const {
        const Eigen::Index n = Eigen::Index(free.size());
        Eigen::MatrixXd ju(e.jacobian.rows(), n);
        Eigen::VectorXd prior_residual(n), slope(n); // d value / d u = v (1 − v)
        for (Eigen::Index i = 0; i < n; ++i) {
            const Candidate &c = problem.candidates[free[size_t(i)]];
            double x = value_of(v, c);
            slope[i] = x * (1 - x);
            ju.col(i) = e.jacobian.col(Eigen::Index(free[size_t(i)])) * slope[i];
            prior_residual[i] = x - value_of(start, c);
        }
        Eigen::MatrixXd h = ju.transpose() * ju;
        h.diagonal() += settings.prior_weight * slope.cwiseProduct(slope);
        Eigen::VectorXd g = ju.transpose() * e.residual + settings.prior_weight * slope.cwiseProduct(prior_residual);
        h.diagonal() *= 1 + damping;
        return h.ldlt().solve(-g);
    }
};

BandCalibration fit_band(const kelvane::PluginManager &manager, const RoomScene &scene, const BandProblem &problem,
                         const CalibrationSettings &settings, Evaluation &final_evaluation, WallValues &fitted) {
    BandCalibration result;
    result.band = problem.band;
    const WallValues start = WallValues::of(scene, problem.band);
    std::vector<double> areas = scene.shape->material_areas();
    const double area = scene.surface_area();
    Evaluation e = evaluate(manager, scene, problem, start);

    // The candidates fitted: those of enough area.
    Fitter fitter{manager, scene, problem, settings, {}, start};
    for (size_t j = 0; j < problem.candidates.size(); ++j) {
        const Candidate &c = problem.candidates[j];
        bool fitted_quantity = settings.fit == FitQuantity::both ||
                               (settings.fit == FitQuantity::absorption) == (c.quantity == Quantity::absorption);
        if (!fitted_quantity)
            continue;
        Unknown u{c.material, c.quantity, value_of(start, c), value_of(start, c), NAN, false, ""};
        if (areas[c.material] < settings.min_area_share * area)
            u.held = "under " + std::to_string(int(std::lround(100 * settings.min_area_share))) + " % of the area";
        else
            fitter.free.push_back(j);
        result.unknowns.push_back(u);
    }

    WallValues v = start;
    double phi = fitter.objective(e, v);
    result.objective_start = phi;
    Eigen::VectorXd u(Eigen::Index(fitter.free.size()));
    for (size_t i = 0; i < fitter.free.size(); ++i)
        u[Eigen::Index(i)] = logit(value_of(start, problem.candidates[fitter.free[i]]));
    double damping = 1e-3;
    for (size_t iteration = 1; !fitter.free.empty() && iteration <= settings.max_iterations; ++iteration) {
        result.iterations = iteration;
        Eigen::VectorXd trial_u = u + fitter.step(e, v, damping);
        WallValues trial = fitter.with(v, trial_u);
        Evaluation te = evaluate(manager, scene, problem, trial);
        double trial_phi = fitter.objective(te, trial);
        bool accepted = trial_phi < phi;
        if (settings.progress)
            settings.progress({problem.band, iteration, accepted ? trial_phi : phi, damping, accepted});
        if (!accepted) {
            damping *= 4;
            if (damping > 1e6)
                break; // no step lowers it: at the optimum of these rays
            continue;
        }
        double moved = 0;
        for (size_t j : fitter.free)
            moved = std::max(moved, std::fabs(value_of(trial, problem.candidates[j]) - value_of(v, problem.candidates[j])));
        bool settled = phi - trial_phi <= settings.objective_tolerance * phi && moved <= settings.value_tolerance;
        u = trial_u, v = trial, e = std::move(te), phi = trial_phi;
        damping = std::max(damping / 3, 1e-7);
        if (settled) {
            result.converged = true;
            break;
        }
    }
    if (fitter.free.empty())
        result.converged = true;
    result.objective = phi;

    // Standard errors of the fitted values, and whether the data constrain them, from the curvature at the end.
    std::vector<size_t> free = fitter.free;
    if (!free.empty()) {
        Eigen::MatrixXd h = curvature(e, settings.prior_weight);
        Eigen::MatrixXd sub(Eigen::Index(free.size()), Eigen::Index(free.size()));
        for (size_t a = 0; a < free.size(); ++a)
            for (size_t b = 0; b < free.size(); ++b)
                sub(Eigen::Index(a), Eigen::Index(b)) = h(Eigen::Index(free[a]), Eigen::Index(free[b]));
        Eigen::MatrixXd c = sub.inverse();
        for (Unknown &unknown : result.unknowns)
            for (size_t i = 0; i < free.size(); ++i)
                if (problem.candidates[free[i]].material == unknown.material &&
                    problem.candidates[free[i]].quantity == unknown.quantity) {
                    unknown.value = value_of(v, problem.candidates[free[i]]);
                    unknown.standard_error = std::sqrt(c(Eigen::Index(i), Eigen::Index(i)));
                    unknown.identifiable = c(Eigen::Index(i), Eigen::Index(i)) <= 0.1 / settings.prior_weight;
                }
    }
    final_evaluation = std::move(e);
    fitted = v;
    return result;
}

/// Every material's absorption and scattering, in that order.
std::vector<Candidate> all_candidates(size_t materials) {
    std::vector<Candidate> candidates;
    for (Quantity q : {Quantity::absorption, Quantity::scattering})
        for (size_t m = 0; m < materials; ++m)
            candidates.push_back({m, q});
    return candidates;
}

/// The Jacobian's columns as sensitivities (its rows per pair averaged), largest first.
std::vector<Sensitivity> rank_sensitivities(const std::vector<Candidate> &candidates,
                                            const std::vector<DecayParameter> &parameters,
                                            const std::vector<std::vector<double>> &derivatives,
                                            const std::vector<double> &jnd) {
    std::vector<Sensitivity> out;
    for (size_t j = 0; j < candidates.size(); ++j) {
        Sensitivity s{candidates[j].material, candidates[j].quantity, {}, 0};
        for (size_t k = 0; k < parameters.size(); ++k) {
            s.derivatives.emplace_back(parameters[k], derivatives[k][j]);
            if (std::isfinite(derivatives[k][j]) && jnd[k] > 0)
                s.jnd_per_unit += std::fabs(derivatives[k][j]) / jnd[k];
        }
        out.push_back(s);
    }
    std::stable_sort(out.begin(), out.end(), [](const Sensitivity &a, const Sensitivity &b) {
        return a.jnd_per_unit > b.jnd_per_unit;
    });
    return out;
}

/// Sensitivities from an evaluation: per measured parameter, the mean over its rows of d simulated / d value.
std::vector<Sensitivity> evaluation_sensitivities(const BandProblem &problem, const Evaluation &e) {
    std::vector<DecayParameter> parameters;
    std::vector<std::vector<double>> derivatives;
    std::vector<double> jnd;
    for (DecayParameter p : measurable_parameters) {
        std::vector<double> sum(problem.candidates.size(), 0.0);
        double count = 0, jnd_sum = 0;
        for (size_t r = 0; r < problem.rows.size(); ++r) {
            if (problem.rows[r].parameter != p || !std::isfinite(e.simulated[r]))
                continue;
            for (size_t j = 0; j < sum.size(); ++j)
                sum[j] += e.jacobian(Eigen::Index(r), Eigen::Index(j)) * problem.rows[r].jnd;
            count += 1, jnd_sum += problem.rows[r].jnd;
        }
        if (count == 0)
            continue;
        for (double &s : sum)
            s /= count;
        parameters.push_back(p), derivatives.push_back(sum), jnd.push_back(jnd_sum / count);
    }
    return rank_sensitivities(problem.candidates, parameters, derivatives, jnd);
}

std::vector<Comparison> compare(const kelvane::PluginManager &manager, const RoomScene &scene,
                                const std::vector<Material> &fitted, const Measurements &m,
                                const std::vector<size_t> &bands, const std::set<size_t> &holdout,
                                const std::map<size_t, std::pair<BandProblem, Evaluation>> &ends,
                                const CalibrationSettings &settings) {
    // Per state (start, fitted), pair and band, the echograms of the batches.
    std::vector<std::vector<std::vector<std::vector<double>>>> states[2];
    for (int state = 0; state < 2; ++state) {
        if (settings.stage)
            settings.stage(state == 0 ? "simulating the start" : "simulating the result");
        RoomScene at = scene;
        if (state == 1)
            at.materials = fitted;
        for (const MeasuredPair &pair : m.pairs) {
            at.source.position = pair.source;
            at.receiver.position = pair.receiver;
            states[state].push_back(trace_batches(manager, at, settings.check, settings.batches));
        }
    }
    std::vector<Comparison> rows;
    const double bin_width = settings.check.bin_width;
    auto estimate = [&](int state, std::optional<size_t> pair, size_t band, DecayParameter p) {
        if (pair)
            return estimate_from_batches(states[state][*pair][band], bin_width, p);
        // The average over the pairs; its error from the spread of the batches' averages, for the pairs of
        // one source share their rays.
        Estimate mean{0, 0};
        std::vector<double> batch_means(settings.batches, 0.0);
        for (size_t q = 0; q < m.pairs.size(); ++q) {
            const std::vector<std::vector<double>> &batches = states[state][q][band];
            mean.value += estimate_from_batches(batches, bin_width, p).value / double(m.pairs.size());
            std::vector<double> values = batch_values(batches, bin_width, p);
            for (size_t b = 0; b < values.size(); ++b)
                batch_means[b] += values[b] / double(m.pairs.size());
        }
        mean.standard_error = standard_error_of_mean(batch_means);
        return mean;
    };
    for (size_t band : bands) {
        const size_t k = file_band_index(m, band);
        auto add = [&](std::optional<size_t> pair, const MeasuredValues &values) {
            for (DecayParameter p : measurable_parameters) {
                auto found = values.find(p);
                if (found == values.end() || !found->second.at(k))
                    continue;
                Comparison c;
                c.pair = pair, c.held_out = pair && holdout.count(*pair), c.band = band, c.parameter = p;
                c.measured = *found->second[k], c.jnd = just_noticeable_difference(p, c.measured);
                c.before = estimate(0, pair, band, p), c.after = estimate(1, pair, band, p);
                c.rays_for_fifth_jnd = rays_for_error(c.after, settings.check.rays, 0.2 * c.jnd);
                auto end = ends.find(band);
                if (end != ends.end()) {
                    const BandProblem &problem = end->second.first;
                    for (size_t r = 0; r < problem.rows.size(); ++r)
                        if (problem.rows[r].pair == pair && problem.rows[r].parameter == p)
                            c.fit = end->second.second.simulated[r];
                }
                rows.push_back(c);
            }
        };
        for (size_t pair = 0; pair < m.pairs.size(); ++pair)
            add(pair, m.pairs[pair].values);
        add(std::nullopt, m.average);
    }
    return rows;
}

void check_settings(const RoomScene &scene, const Measurements &m, const CalibrationSettings &s) {
    scene.check();
    for (size_t band : s.bands)
        if (file_band_index(m, band) == m.bands.size())
            throw std::invalid_argument("--bands: " + std::to_string(int(band_centres.at(band))) +
                                        " Hz is not among the measured bands");
    for (size_t pair : s.holdout)
        if (pair >= m.pairs.size())
            throw std::invalid_argument("--holdout: expected pair numbers from 1 to " + std::to_string(m.pairs.size()) +
                                        ", got " + std::to_string(pair + 1));
    if (s.holdout.size() >= m.pairs.size())
        throw std::invalid_argument("--holdout: at least one pair must be left to fit");
    if (!(s.prior_weight >= 0) || !std::isfinite(s.prior_weight))
        throw std::invalid_argument("--prior-weight: expected a number of 0 or more");
    if (s.trace.rays == 0 || s.check.rays < s.batches || s.batches < 2 || s.max_iterations == 0)
        throw std::invalid_argument("calibration: rays, check rays, batches and iterations must be positive");
}

} // namespace

const char *quantity_name(Quantity q) { return q == Quantity::absorption ? "absorption" : "scattering"; }

Calibration calibrate(const kelvane::PluginManager &manager, const RoomScene &start, const Measurements &measurements,
                      const CalibrationSettings &settings) {
    RoomScene scene = start; // placed at the first pair: a scene to check and trace has a source and a receiver
    if (!measurements.pairs.empty())
        scene.source.position = measurements.pairs[0].source, scene.receiver.position = measurements.pairs[0].receiver;
    check_settings(scene, measurements, settings);
    const std::set<size_t> holdout(settings.holdout.begin(), settings.holdout.end());
    const std::vector<size_t> bands = settings.bands.empty() ? measurements.bands : settings.bands;
    Calibration result;
    result.materials = scene.materials;
    result.check_rays = settings.check.rays;
    std::map<size_t, std::pair<BandProblem, Evaluation>> ends;
    for (size_t band : bands) {
        BandProblem problem;
        problem.band = band;
        problem.rows = band_rows(measurements, band, holdout);
        bool averaged = std::any_of(problem.rows.begin(), problem.rows.end(), [](const Row &r) { return !r.pair; });
        for (size_t pair = 0; pair < measurements.pairs.size(); ++pair)
            if (averaged || !holdout.count(pair)) {
                problem.traced.push_back(pair);
                problem.pairs.push_back({measurements.pairs[pair].source, measurements.pairs[pair].receiver});
            }
        problem.candidates = all_candidates(scene.materials.size());
        problem.trace = settings.trace;
        problem.trace.max_time = band_max_time(scene, band, problem.rows, settings.trace.max_time);
        if (settings.stage)
            settings.stage("fitting " + std::to_string(int(band_centres[band])) + " Hz");
        Evaluation end;
        WallValues fitted;
        BandCalibration b = problem.rows.empty() ? BandCalibration{band, 0, true, 0, 0, {}, {}}
                                                 : fit_band(manager, scene, problem, settings, end, fitted);
        if (!problem.rows.empty()) {
            b.sensitivities = evaluation_sensitivities(problem, end);
            for (size_t m = 0; m < result.materials.size(); ++m) {
                result.materials[m].absorption[band] = fitted.absorption[m];
                result.materials[m].scattering[band] = fitted.scattering[m];
            }
            ends.emplace(band, std::make_pair(std::move(problem), std::move(end)));
        }
        result.bands.push_back(std::move(b));
    }
    result.comparisons = compare(manager, scene, result.materials, measurements, bands, holdout, ends, settings);
    return result;
}

std::vector<BandCalibration> sensitivities(const kelvane::PluginManager &manager, const RoomScene &scene,
                                           const std::vector<Pair> &pairs, const std::vector<size_t> &bands,
                                           const ResponseSettings &settings) {
    scene.check();
    const std::vector<DecayParameter> parameters = {DecayParameter::t20, DecayParameter::edt, DecayParameter::c80,
                                                    DecayParameter::d50};
    const std::vector<Candidate> candidates = all_candidates(scene.materials.size());
    std::vector<BandCalibration> out;
    for (size_t band : bands) {
        ResponseSettings trace = settings;
        trace.max_time = band_max_time(scene, band, {}, settings.max_time);
        std::vector<std::set<DecayParameter>> wanted(pairs.size(), {parameters.begin(), parameters.end()});
        TracedParameters traced =
            traced_parameters(manager, scene, band, WallValues::of(scene, band), pairs, wanted, trace);
        std::vector<std::vector<double>> derivatives(parameters.size(), std::vector<double>(candidates.size(), 0.0));
        std::vector<double> jnd(parameters.size(), 0.0);
        for (size_t k = 0; k < parameters.size(); ++k) {
            double count = 0;
            for (const auto &pair : traced) {
                const PairParameter &p = pair.at(parameters[k]);
                if (!std::isfinite(p.value))
                    continue;
                for (size_t j = 0; j < candidates.size(); ++j)
                    derivatives[k][j] += value_of(p.gradient, candidates[j]);
                jnd[k] += just_noticeable_difference(parameters[k], p.value), count += 1;
            }
            for (double &d : derivatives[k])
                d = count > 0 ? d / count : NAN;
            jnd[k] = count > 0 ? jnd[k] / count : NAN;
        }
        BandCalibration b;
        b.band = band;
        b.sensitivities = rank_sensitivities(candidates, parameters, derivatives, jnd);
        out.push_back(std::move(b));
    }
    return out;
}

double mean_absolute_error(const std::vector<Comparison> &rows, DecayParameter p, bool after, bool held_out) {
    double sum = 0, count = 0;
    for (const Comparison &c : rows)
        if (c.parameter == p && c.held_out == held_out) {
            double error = after ? c.error_after() : c.error_before();
            if (std::isfinite(error))
                sum += std::fabs(error), count += 1;
        }
    return count > 0 ? sum / count : NAN;
}

} // namespace room::calibration
