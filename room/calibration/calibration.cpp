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
#include "room/fitting/levenberg_marquardt.h"

namespace room::calibration {
namespace {

/// A value is identifiable only if the data pin it to ±0.03, the bound the default prior weight gives:
/// a weaker prior must not make a loosely seen value look determined.
constexpr double identifiable_variance = 1e-3;

double logistic(double u) { return 1 / (1 + std::exp(-u)); }
double logit(double v) {
    v = std::clamp(v, 1e-3, 1 - 1e-3);
    return std::log(v / (1 - v));
}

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

BandCalibration fit_band(const kelvane::PluginManager &manager, const RoomScene &scene, const BandProblem &problem,
                         const CalibrationSettings &settings, Evaluation &final_evaluation, WallValues &fitted) {
    BandCalibration result;
    result.band = problem.band;
    const WallValues start = WallValues::of(scene, problem.band);
    std::vector<double> areas = scene.shape->material_areas();
    const double area = scene.surface_area();
    Evaluation e = evaluate(manager, scene, problem, start);

    // The candidates fitted: those of enough area.
    Fitter fitter{problem, settings, {}, start};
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
    fitting::MarquardtDamping damping;
    for (size_t iteration = 1; !fitter.free.empty() && iteration <= settings.max_iterations; ++iteration) {
        result.iterations = iteration;
        Eigen::VectorXd trial_u = u + fitter.step(e, v, damping.value());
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
                    unknown.identifiable = c(Eigen::Index(i), Eigen::Index(i)) <=
                                           std::min(0.1 / settings.prior_weight, identifiable_variance);
                }
    }
    final_evaluation = std::move(e);
    fitted = v;
    return result;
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
