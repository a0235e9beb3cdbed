/*
 * Calibrating a room's model against measurements made in it: per band,
 * every material's absorption and/or scattering is fitted so that the
 * simulated parameters at every measured pair match the measured ones.
 *
 * The objective, in units a room acoustician reads, is
 *   Σ over pairs, bands and given parameters ((simulated − measured) / JND)²
 *   + prior_weight · Σ over fitted values (value − start)²,
 * the JND of the measured value (5 % of a decay time, 1 dB of C80, 0.05 of
 * D50, 10 ms of Ts). The prior weight is in JND² per unit of value squared:
 * at the default of 100, moving a value by 0.1 from its start costs as much
 * as missing one parameter by 1 JND; it keeps the values that the data see
 * little of near their start.
 *
 * Values are kept inside (0, 1) as the logistic of an unconstrained
 * variable: the objective stays smooth, so the Gauss–Newton steps need no
 * active set, and no value lands exactly on 0 or 1 (neither a real material
 * has): the variable is bounded so that values stay within [0.001, 0.999].
 * A fit whose misses end above 1 JND (root mean square) or that takes a value
 * to its bound is reported as far from the data: the model cannot reach them.
 * A fit whose start's simulation lacks a measured parameter (too few rays to
 * give it) is refused. The steps are Levenberg–Marquardt's, from the Jacobian of the
 * residuals that the differentiable tracer gives at each step (the same
 * rays at every step, so the objective is a smooth function of the values).
 *
 * Identifiability: a material under 5 % of the room's area is not fitted
 * and stays at its start. Every other value is fitted, and reported as
 * identifiable when the data, not the prior, determine it: when the data
 * give at least nine tenths of its precision at the fit's end,
 * [(JᵀWJ + w I)⁻¹]_jj ≤ 1 / (10 w), J the residuals' Jacobian in JND per unit
 * of value, w the prior weight, W each residual's precision 1 / (1 + s²)
 * with s the Monte Carlo error of its simulation at the fit's rays in JND
 * (from the scalar check of the result, scaled by √(check rays / rays)): a
 * fit to noisy simulations determines nothing. (For a value the data see alone, their
 * curvature JᵀJ_jj is at least nine times the prior's; its standard error
 * at most a third of the prior's, 0.03 at the default weight.) Whatever the
 * weight, the standard error must also be at most 0.03: under a weak prior
 * the data give nearly all the precision even of a value they hardly see.
 * Correlations count: values that the data see only together (materials
 * whose sum sets the decay) are each unidentifiable while their sum is
 * fitted. Along what the data do not see the prior holds the values near
 * their start, so they are not fitted to noise, and the values that the
 * data do see are not bent to make up for others held fixed.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/analysis/echogram_parameters.h"
#include "room/calibration/measurements_file.h"
#include "room/calibration/pair_responses.h"
#include "room/tracing/input_names.h"

namespace room::calibration {

struct CalibrationStep {
    size_t band = 0, iteration = 0;
    double objective = 0, damping = 0;
    bool accepted = false;
};

struct CalibrationSettings {
    InputNames names;            ///< how messages name the settings: "--holdout", "holdout"
    FitQuantity fit = FitQuantity::absorption;
    std::vector<size_t> bands;   ///< bands (indices into band_centres) to fit; empty: all of the file's
    std::vector<size_t> holdout; ///< pairs (indices into the file's, from 0) left out of the fit and reported apart
    double prior_weight = 100;   ///< JND² per unit of value squared
    double min_area_share = 0.05;
    TraceSettings trace = wavefront::differentiable_trace(); ///< the differentiable trace of each step (max_time 0: per band, 1.5 times the
                                 ///< longer of the start's Eyring time and the measured decay times)
    size_t max_iterations = 30;
    /// Converged when a step lowers the objective by less than this share and moves no value by more than
    /// `value_tolerance`, or lowers it by less than `objective_floor` (JND²), or three steps in a row fail to
    /// lower it.
    double objective_tolerance = 1e-3, value_tolerance = 1e-3, objective_floor = 0.01;
    /// The scalar simulations of the start and the result (their errors from its batches of rays).
    TraceSettings check;
    std::function<void(const CalibrationStep &)> progress;
    std::function<void(const std::string &)> stage; ///< what runs now ("simulating the start", ...)
};

/// A response to measure where the data do not identify the values (suggested_measurements.h).
struct SuggestedResponse {
    Pair pair;                ///< where: a source of the file and a new receiver
    size_t near_material = 0; ///< the material the receiver stands a metre in front of
};

/// One fitted value, or one held at its start, and why.
struct Unknown {
    size_t material = 0;
    Quantity quantity = Quantity::absorption;
    double start = 0, value = 0;
    double standard_error = NAN; ///< the change that costs 1 JND² more (from the final Jacobian and the prior)
    bool identifiable = false;   ///< whether the data constrain it (at the fit's end)
    bool at_bound = false;       ///< the fit took it to 0.001 or 0.999: the data ask for more
    std::string held;            ///< empty when fitted; else why not (under 5 % of the area)
    /// When the band's values are not all identifiable: its ± with the band's suggested responses too,
    /// and whether they would identify it (NaN, false: none suggested).
    double suggested_standard_error = NAN;
    bool suggested_identifiable = false;
    /// Its ± once the band's `to_measure` are measured directly and held (NaN: none suggested, or held).
    double held_standard_error = NAN;
};

/// d parameter / d value of one material's absorption or scattering, averaged over the fitted pairs.
struct Sensitivity {
    size_t material = 0;
    Quantity quantity = Quantity::absorption;
    std::vector<std::pair<DecayParameter, double>> derivatives; ///< in the parameter's units per unit of value
    double jnd_per_unit = 0; ///< Σ |derivative| / JND: how much the parameters move in all, for ranking
};

struct BandCalibration {
    size_t band = 0;
    size_t iterations = 0;
    bool converged = false;
    double objective_start = 0, objective = 0;
    double rms_error_jnd = NAN; ///< the fit's misses at its end, root mean square over the rows
    /// Far from the data: its misses average more than a just noticeable difference, or a value is at its bound.
    bool far_from_data() const;
    std::vector<Unknown> unknowns;
    std::vector<Sensitivity> sensitivities; ///< largest first
    /// Where not every value is identifiable: the responses whose measurement would identify most, and where
    /// they do not identify all, the fewest values (indices into `unknowns`) to measure directly and hold.
    std::vector<SuggestedResponse> suggested;
    std::vector<size_t> to_measure;
};

/// One parameter of one pair (or of the average) in one band: measured, simulated before and after.
struct Comparison {
    std::optional<size_t> pair; ///< none: the average over the pairs
    bool held_out = false;
    size_t band = 0;
    DecayParameter parameter = DecayParameter::t20;
    double measured = 0, jnd = 0;
    Figure before, after;      ///< the scalar tracer's, with their standard errors (Ts in s)
    double fit = NAN;          ///< the differentiable tracer's at the fit's end (NaN: not fitted)
    double rays_for_fifth_jnd = NAN; ///< rays per source that would bring `after`'s error under 0.2 JND
    double error_before() const { return (before.value - measured) / jnd; }
    double error_after() const { return (after.value - measured) / jnd; }
};

struct Calibration {
    BandSet bands_of_scene = BandSet::octaves(); ///< what the band indices count
    std::vector<Material> materials; ///< the fitted ones, in the scene's order
    std::vector<BandCalibration> bands;
    std::vector<Comparison> comparisons;
    uint64_t check_rays = 0;
};

/// Calibrates `scene`'s materials (its source and receiver are not used) against `measurements`. Throws
/// std::invalid_argument naming the setting or the measurement when the calibration cannot run.
Calibration calibrate(const kelvane::PluginManager &manager, const RoomScene &scene, const Measurements &measurements,
                      const CalibrationSettings &settings);

/// Per band in `bands`, d(EDT, T20, C80, D50) / d(absorption, scattering) of every material, averaged over
/// `pairs`, from the differentiable tracer; largest first.
std::vector<BandCalibration> sensitivities(const kelvane::PluginManager &manager, const RoomScene &scene,
                                           const std::vector<Pair> &pairs, const std::vector<size_t> &bands,
                                           const TraceSettings &settings);
/// The same for every pair of `scene` (each source with each receiver) in each of its bands.
std::vector<BandCalibration> scene_sensitivities(const kelvane::PluginManager &manager, const RoomScene &scene,
                                                 const TraceSettings &settings);

/// The mean |error| in JND of parameter `p` over the comparisons (held out or fitted), before or after.
double mean_absolute_error(const std::vector<Comparison> &rows, DecayParameter p, bool after, bool held_out);

} // namespace room::calibration
