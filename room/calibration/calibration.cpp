#include "room/calibration/calibration.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "room/calibration/comparisons.h"
#include "room/calibration/residuals.h"
#include "room/calibration/sensitivities.h"
#include "room/calibration/suggested_measurements.h"
#include "room/fitting/levenberg_marquardt.h"
#include "room/tracing/interruption.h"

namespace room::calibration {
namespace {

/// A value is identifiable only if the data pin it to ±0.03, the bound the default prior weight gives:
/// a weaker prior must not make a loosely seen value look determined.
constexpr double identifiable_variance = 1e-3;

/// Fitted values stay within [0.001, 0.999]: no material absorbs or scatters less or more, and a value
/// that would leave them marks a fit that cannot reach the data.
constexpr double value_bound = 1e-3;

double logistic(double u) { return 1 / (1 + std::exp(-u)); }
double logit(double v) {
    v = std::clamp(v, value_bound, 1 - value_bound);
    return std::log(v / (1 - v));
}
const double u_bound = logit(1 - value_bound);

bool at_bound(double value) { return value <= value_bound * 1.001 || value >= 1 - value_bound * 1.001; }

/// The objective over the free candidates, in logistic variables u (value = logistic(u)), for Levenberg–Marquardt.
struct Fitter {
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

    /// The damped Gauss–Newton step in u from `e` at `v`: the residuals' Jacobian and the prior, in u.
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
        return fitting::levenberg_marquardt_step(ju, e.residual, settings.prior_weight * slope.cwiseProduct(slope),
                                                 settings.prior_weight * slope.cwiseProduct(prior_residual), damping);
    }
};

/// What cannot be simulated cannot be fitted: every row needs its parameter from the start's trace, which
/// too few rays cannot give (too few receiver crossings for a decay time, no late energy for C80).
void check_simulated(const RoomScene &scene, const BandProblem &problem, const Evaluation &start) {
    for (size_t r = 0; r < problem.rows.size(); ++r)
        if (!std::isfinite(start.simulated[r])) {
            const Row &row = problem.rows[r];
            throw std::invalid_argument(
                "--rays: " + std::to_string(problem.trace.rays) + " rays per source give no " +
                std::string(parameter_name(row.parameter)) + " at " +
                (row.pair ? "pair " + std::to_string(*row.pair + 1) : std::string("the pairs' mean")) + " in the " +
                scene.bands.name(problem.band) + " band, which the fit needs: give more --rays");
        }
}

BandCalibration fit_band(const kelvane::PluginManager &manager, const RoomScene &scene, const BandProblem &problem,
                         const CalibrationSettings &settings, Evaluation &final_evaluation, WallValues &fitted) {
    BandCalibration result;
    result.band = problem.band;
    const WallValues start = WallValues::of(scene, problem.band);
    std::vector<double> areas = scene.shape->material_areas();
    const double area = scene.surface_area();
    Evaluation e = evaluate(manager, scene, problem, start);
    check_simulated(scene, problem, e);

    // The candidates fitted: those of enough area.
    Fitter fitter{problem, settings, {}, start};
    for (size_t j = 0; j < problem.candidates.size(); ++j) {
        const Candidate &c = problem.candidates[j];
        bool fitted_quantity = settings.fit == FitQuantity::both ||
                               (settings.fit == FitQuantity::absorption) == (c.quantity == Quantity::absorption);
        if (!fitted_quantity)
            continue;
        Unknown u{c.material, c.quantity, value_of(start, c), value_of(start, c), NAN, false, false, "", NAN, false, NAN};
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
    fitting::MarquardtDamping damping;
    for (size_t iteration = 1; !fitter.free.empty() && iteration <= settings.max_iterations; ++iteration) {
        throw_if_interrupted();
        result.iterations = iteration;
        Eigen::VectorXd trial_u = (u + fitter.step(e, v, damping.value())).cwiseMax(-u_bound).cwiseMin(u_bound);
        WallValues trial = fitter.with(v, trial_u);
        TracedPoint traced(manager, scene, problem, trial);
        double trial_phi = fitter.objective(traced.residuals(), trial);
        bool accepted = trial_phi < phi;
        if (settings.progress)
            settings.progress({problem.band, iteration, accepted ? trial_phi : phi, damping.value(), accepted});
        if (!accepted) {
            if (damping.refused()) {
                // Even short steps raise it: at its optimum, to the resolution of these rays (their lobe
                // choices make the objective step as scattering moves).
                result.converged = true;
                break;
            }
            continue;
        }
        double moved = 0;
        for (size_t j : fitter.free)
            moved = std::max(moved, std::fabs(value_of(trial, problem.candidates[j]) - value_of(v, problem.candidates[j])));
        bool settled = (phi - trial_phi <= settings.objective_tolerance * phi && moved <= settings.value_tolerance) ||
                       phi - trial_phi <= settings.objective_floor;
        u = trial_u, v = trial, e = traced.with_jacobian(), phi = trial_phi;
        damping.accepted();
        if (settled) {
            result.converged = true;
            break;
        }
    }
    if (fitter.free.empty())
        result.converged = true;
    result.objective = phi;

    for (Unknown &unknown : result.unknowns)
        for (size_t j : fitter.free)
            if (problem.candidates[j].material == unknown.material && problem.candidates[j].quantity == unknown.quantity) {
                unknown.value = value_of(v, problem.candidates[j]);
                unknown.at_bound = at_bound(unknown.value);
            }
    size_t simulated = size_t(std::count_if(e.simulated.begin(), e.simulated.end(), [](double x) { return std::isfinite(x); }));
    result.rms_error_jnd = simulated ? std::sqrt(e.misfit() / double(simulated)) : NAN;
    final_evaluation = std::move(e);
    fitted = v;
    return result;
}

/// What finding the measurements that would identify a band's values traces with.
struct Context {
    const kelvane::PluginManager &manager;
    const RoomScene &scene;
    const BandProblem &problem;
    const std::vector<Material> &materials; ///< fitted
    const CalibrationSettings &settings;
};

/// Each row's weight in the fit's precision, 1 / (1 + s²): s the Monte Carlo error of its simulation at the
/// fit's rays in JND, from the scalar check of the result (errors grow as 1/√rays). A row the check gives no
/// error for weighs nothing: its noise is not known.
Eigen::VectorXd row_weights(const BandProblem &problem, const std::vector<Comparison> &comparisons, uint64_t check_rays) {
    Eigen::VectorXd weights = Eigen::VectorXd::Zero(Eigen::Index(problem.rows.size()));
    const double scale = std::sqrt(double(check_rays) / double(problem.trace.rays));
    for (size_t r = 0; r < problem.rows.size(); ++r)
        for (const Comparison &c : comparisons)
            if (c.band == problem.band && c.pair == problem.rows[r].pair && c.parameter == problem.rows[r].parameter &&
                std::isfinite(c.after.standard_error)) {
                double s = c.after.standard_error * scale / c.jnd;
                weights[Eigen::Index(r)] = 1 / (1 + s * s);
            }
    return weights;
}

/// The measurements that would identify the values the data leave loose (suggested_measurements.h), for the
/// curvature `h` over the free candidates `free`, whose unknowns are `fitted`.
void suggest(BandCalibration &band, const std::vector<Unknown *> &fitted, const std::vector<size_t> &free,
             const Eigen::MatrixXd &h, const std::function<bool(double)> &identifiable, const Context &context) {
    const BandProblem &problem = context.problem;
    if (context.settings.stage)
        context.settings.stage("looking for the measurements that would identify the values at " +
                               context.scene.bands.name(problem.band));
    WallValues values = WallValues::of(context.scene, problem.band);
    for (size_t m = 0; m < context.materials.size(); ++m) {
        values.absorption[m] = context.materials[m].absorption[problem.band];
        values.scattering[m] = context.materials[m].scattering[problem.band];
    }
    Curvature rows(free.size());
    for (size_t a = 0; a < free.size(); ++a)
        for (size_t b = 0; b < free.size(); ++b)
            rows[a].push_back(h(Eigen::Index(a), Eigen::Index(b)));
    MeasurementPlan plan =
        suggest_measurements(context.manager, context.scene, problem, values, free, rows, identifiable);
    band.suggested = plan.responses;
    for (size_t i = 0; i < free.size(); ++i) {
        Unknown &unknown = *fitted[i];
        if (!plan.responses.empty()) {
            unknown.suggested_standard_error = std::sqrt(plan.variances[i]);
            unknown.suggested_identifiable = identifiable(plan.variances[i]);
        }
        if (!plan.to_hold.empty())
            unknown.held_standard_error = std::sqrt(plan.variances_held[i]);
        if (std::find(plan.to_hold.begin(), plan.to_hold.end(), i) != plan.to_hold.end())
            band.to_measure.push_back(size_t(&unknown - band.unknowns.data()));
    }
}

/// Standard errors of the fitted values, and whether the data constrain them, from the curvature at the fit's
/// end with each row weighted by its precision: [(Jᵀ W J + w I)⁻¹]_jj. Where some are not, what would.
void assess_unknowns(BandCalibration &band, const Evaluation &end, const Eigen::VectorXd &weights,
                     const Context &context) {
    const BandProblem &problem = context.problem;
    const double prior_weight = context.settings.prior_weight;
    std::vector<size_t> free;
    std::vector<Unknown *> fitted;
    for (Unknown &unknown : band.unknowns)
        for (size_t j = 0; j < problem.candidates.size(); ++j)
            if (unknown.held.empty() && problem.candidates[j].material == unknown.material &&
                problem.candidates[j].quantity == unknown.quantity)
                free.push_back(j), fitted.push_back(&unknown);
    if (free.empty())
        return;
    const Eigen::Index n = Eigen::Index(free.size());
    Eigen::MatrixXd j(end.jacobian.rows(), n);
    for (Eigen::Index i = 0; i < n; ++i)
        j.col(i) = end.jacobian.col(Eigen::Index(free[size_t(i)]));
    Eigen::MatrixXd h = j.transpose() * weights.asDiagonal() * j;
    h.diagonal().array() += prior_weight;
    Eigen::MatrixXd c = h.inverse();
    auto identifiable = [&](double variance) { return variance <= std::min(0.1 / prior_weight, identifiable_variance); };
    bool all = true;
    for (Eigen::Index i = 0; i < n; ++i) {
        fitted[size_t(i)]->standard_error = std::sqrt(c(i, i));
        fitted[size_t(i)]->identifiable = identifiable(c(i, i));
        all &= fitted[size_t(i)]->identifiable;
    }
    if (!all)
        suggest(band, fitted, free, h, identifiable, context);
}

void check_settings(const RoomScene &scene, const Measurements &m, const CalibrationSettings &s) {
    scene.check();
    const InputNames &name = s.names;
    for (size_t band : s.bands)
        if (file_band_index(m, band) == m.bands.size())
            throw std::invalid_argument(name("band") + ": " + scene.bands.name(band) + " is not among the measured bands");
    for (size_t pair : s.holdout)
        if (pair >= m.pairs.size())
            throw std::invalid_argument(name("holdout") + ": expected pair numbers from 1 to " +
                                        std::to_string(m.pairs.size()) + ", got " + std::to_string(pair + 1));
    if (s.holdout.size() >= m.pairs.size())
        throw std::invalid_argument(name("holdout") + ": at least one pair must be left to fit");
    if (!(s.prior_weight >= 0) || !std::isfinite(s.prior_weight))
        throw std::invalid_argument(name("prior_weight") + ": expected a number of 0 or more");
    if (s.trace.rays == 0 || s.check.rays == 0 || s.max_iterations == 0)
        throw std::invalid_argument("calibration: rays, check rays and iterations must be positive");
}

} // namespace

Calibration calibrate(const kelvane::PluginManager &manager, const RoomScene &start, const Measurements &measurements,
                      const CalibrationSettings &settings) {
    RoomScene scene = start; // placed at the first pair: a scene to check and trace has a source and a receiver
    if (!measurements.pairs.empty())
        scene.sources = {Source(measurements.pairs[0].source)}, scene.receivers = {Receiver(measurements.pairs[0].receiver)};
    check_settings(scene, measurements, settings);
    const std::set<size_t> holdout(settings.holdout.begin(), settings.holdout.end());
    const std::vector<size_t> bands = settings.bands.empty() ? measurements.bands : settings.bands;
    Calibration result;
    result.materials = scene.materials;
    result.bands_of_scene = scene.bands;
    result.check_rays = settings.check.rays;
    for (size_t band : bands)
        if (band_rows(measurements, band, holdout).empty()) // nothing to fit is no fit, not one that converged
            throw std::invalid_argument(
                "--band: expected measured values at " + scene.bands.name(band) +
                (holdout.empty() ? "" : " outside the held-out pairs") + ", got only null" +
                (settings.bands.empty() ? "; give --band to fit the bands that have some" : ""));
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
            settings.stage("fitting " + scene.bands.name(band));
        Evaluation end;
        WallValues fitted;
        BandCalibration b = fit_band(manager, scene, problem, settings, end, fitted);
        b.sensitivities = evaluation_sensitivities(problem, end);
        for (size_t m = 0; m < result.materials.size(); ++m) {
            result.materials[m].absorption[band] = fitted.absorption[m];
            result.materials[m].scattering[band] = fitted.scattering[m];
        }
        ends.emplace(band, std::make_pair(std::move(problem), std::move(end)));
        result.bands.push_back(std::move(b));
    }
    result.comparisons = compare(manager, scene, result.materials, measurements, bands, holdout, ends, settings);
    for (BandCalibration &b : result.bands) {
        const auto &[problem, end] = ends.at(b.band);
        assess_unknowns(b, end, row_weights(problem, result.comparisons, settings.check.rays),
                        {manager, scene, problem, result.materials, settings});
    }
    return result;
}

bool BandCalibration::far_from_data() const {
    return rms_error_jnd > 1 ||
           std::any_of(unknowns.begin(), unknowns.end(), [](const Unknown &u) { return u.at_bound; });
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
