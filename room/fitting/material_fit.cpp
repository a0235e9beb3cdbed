#include "room/fitting/material_fit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "room/acoustics/reverberation_formulas.h"
#include "room/fitting/adam.h"
#include "room/analysis/decay_derivatives.h"
#include "room/tracing/interruption.h"

namespace room::wavefront {
namespace {

bool fitted(const FitSettings &s, size_t material) { return s.walls.empty() || s.walls.at(material); }

bool fits_absorption(FitQuantity q) { return q != FitQuantity::scattering; }
bool fits_scattering(FitQuantity q) { return q != FitQuantity::absorption; }

/// A variable of one lane, with a gradient if it is fitted.
Float variable(double value, bool fitted) {
    Float v{float(value)};
    if (fitted)
        v.enable_grad();
    return v;
}

void check_target(const FitTarget &target) {
    if (target.t30.has_value() == !target.decay_db.empty())
        throw std::invalid_argument("fit: give either a target T30 or a target decay curve");
    if (target.t30 && !(*target.t30 > 0))
        throw std::invalid_argument("fit: the target T30 must be positive");
}

/// The fitted values as one vector, absorption first: one entry per fitted
/// wall, or one for all of them when they share a material (their mean).
std::vector<double> pack(const WallValues &v, const FitSettings &s) {
    std::vector<double> x;
    auto add = [&](const std::vector<double> &values) {
        size_t start = x.size(), walls = 0;
        for (size_t w = 0; w < values.size(); ++w)
            if (fitted(s, w)) {
                if (s.shared && x.size() > start)
                    x.back() += values[w];
                else
                    x.push_back(values[w]);
                ++walls;
            }
        if (s.shared && walls > 0)
            x.back() /= double(walls);
    };
    if (fits_absorption(s.quantity))
        add(v.absorption);
    if (fits_scattering(s.quantity))
        add(v.scattering);
    return x;
}

/// The gradient with respect to the packed values: a shared value moves every
/// wall at once, so its derivative is the sum of theirs.
std::vector<double> pack_gradient(const WallValues &g, const FitSettings &s) {
    if (!s.shared)
        return pack(g, s);
    std::vector<double> x = pack(g, s);
    double walls = 0;
    for (size_t w = 0; w < g.absorption.size(); ++w)
        walls += fitted(s, w);
    for (double &value : x)
        value *= walls;
    return x;
}

void unpack(const std::vector<double> &x, WallValues &v, const FitSettings &s) {
    size_t k = 0;
    auto take = [&](std::vector<double> &values) {
        for (size_t w = 0; w < values.size(); ++w)
            if (fitted(s, w))
                values[w] = s.shared ? x[k] : x[k++];
        if (s.shared)
            ++k;
    };
    if (fits_absorption(s.quantity))
        take(v.absorption);
    if (fits_scattering(s.quantity))
        take(v.scattering);
}

/// Long enough for the decay to pass −35 dB at the start and at the target.
TraceSettings trace_settings(const RoomScene &scene, size_t band, const FitTarget &target,
                                 const FitSettings &settings) {
    TraceSettings trace = settings.trace;
    if (trace.max_time > 0)
        return trace;
    RoomFigures figures{scene.shape->volume(), scene.surface_area(), scene.mean_absorption().at(band),
                        scene.air_coefficients().at(band), scene.speed_of_sound};
    double longest = std::max(target.t30.value_or(double(target.decay_db.size()) * trace.bin_width),
                              eyring_time(figures));
    trace.max_time = std::min(1.2 * longest, 10.0);
    return trace;
}

} // namespace

WallValues WallValues::of(const RoomScene &scene, size_t band) {
    WallValues values;
    for (const Material &material : scene.materials) {
        values.absorption.push_back(material.absorption.at(band));
        values.scattering.push_back(material.scattering.at(band));
    }
    return values;
}

void WallValues::apply(RoomScene &scene, size_t band) const {
    for (size_t w = 0; w < scene.materials.size(); ++w) {
        scene.materials[w].absorption.at(band) = absorption.at(w);
        scene.materials[w].scattering.at(band) = scattering.at(w);
    }
}

Evaluation evaluate_fit(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                        const WallValues &values, const FitTarget &target, const FitSettings &settings) {
    check_target(target);
    scene.check();
    const size_t materials = scene.materials.size();
    if (values.absorption.size() != materials || values.scattering.size() != materials ||
        !(settings.walls.empty() || settings.walls.size() == materials))
        throw std::invalid_argument("fit: expected values for the room's " + std::to_string(materials) + " materials");
    MaterialVariables variables;
    for (size_t w = 0; w < materials; ++w) {
        variables.absorption.push_back(
            variable(values.absorption[w], fitted(settings, w) && fits_absorption(settings.quantity)));
        variables.scattering.push_back(
            variable(values.scattering[w], fitted(settings, w) && fits_scattering(settings.quantity)));
    }
    TraceSettings trace_with = trace_settings(scene, band, target, settings);
    WavefrontTrace trace = wavefront::trace(manager, scene, band, variables, trace_with);

    Evaluation e;
    e.echogram = trace.echogram;
    e.bounces = trace.bounces;
    ParameterGradient t30 = parameter_gradient(trace.echogram, trace_with.bin_width, DecayParameter::t30);
    e.t30 = t30.value;
    ParameterGradient loss;
    if (target.t30) {
        if (!std::isfinite(t30.value))
            throw std::runtime_error("fit: the decay does not reach -35 dB within the maximum time; raise it");
        double residual = t30.value - *target.t30;
        loss.value = residual * residual;
        for (double g : t30.d_bin)
            loss.d_bin.push_back(2 * residual * g);
    } else {
        loss = decay_curve_loss(trace.echogram, target.decay_db);
    }
    e.loss = loss.value;
    trace.backpropagate(loss.d_bin);
    for (size_t w = 0; w < materials; ++w) {
        e.gradient.absorption.push_back(
            variables.absorption[w].grad_enabled() ? variables.absorption[w].grad().read(0) : 0);
        e.gradient.scattering.push_back(
            variables.scattering[w].grad_enabled() ? variables.scattering[w].grad().read(0) : 0);
    }
    return e;
}

FitResult fit_materials(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                        const FitTarget &target, const FitSettings &settings) {
    check_target(target);
    scene.check();
    FitResult result;
    result.values = WallValues::of(scene, band);
    std::vector<double> x = pack(result.values, settings), history;
    if (x.empty())
        throw std::invalid_argument("fit: no wall is fitted");
    unpack(x, result.values, settings);
    Adam adam(x.size(), settings.learning_rate);
    struct Best {
        double loss = INFINITY, t30 = 0;
        std::vector<double> x, gradient;
    } best;
    for (size_t iteration = 1; iteration <= settings.max_iterations; ++iteration) {
        throw_if_interrupted();
        Evaluation e = evaluate_fit(manager, scene, band, result.values, target, settings);
        result.iterations = iteration;
        if (settings.progress)
            settings.progress({band, iteration, e.loss, e.t30, result.values});
        history.push_back(e.loss);
        bool done = target.t30 ? std::fabs(e.t30 - *target.t30) <= settings.t30_tolerance * *target.t30
                               : history.size() > 5 && std::fabs(history[history.size() - 6] - e.loss) <=
                                                           settings.loss_tolerance * e.loss;
        std::vector<double> gradient = pack_gradient(e.gradient, settings);
        if (e.loss <= best.loss) {
            best = {e.loss, e.t30, x, gradient};
        } else {
            // The step went past the optimum: back to the best point, with
            // half the step and the momentum forgotten, so the fit settles
            // instead of circling the optimum.
            adam.restart(0.5);
            x = best.x, gradient = best.gradient;
        }
        if (done) {
            result.converged = true;
            break;
        }
        std::vector<double> before = x;
        adam.step(x, gradient);
        for (double &value : x)
            value = std::clamp(value, 0.0, 0.999);
        if (x == before)
            break; // held at the bounds: the target is out of reach
        unpack(x, result.values, settings);
    }
    unpack(best.x, result.values, settings);
    result.loss = best.loss, result.t30 = best.t30;
    return result;
}

} // namespace room::wavefront
