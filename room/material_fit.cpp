#include "room/material_fit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "room/adam.h"
#include "room/decay_gradient.h"

namespace room {
namespace {

using wavefront::Float;
using wavefront::wall_count;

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

/// The fitted values as one vector, in wall order, absorption first.
std::vector<double> pack(const WallValues &v, const FitSettings &s) {
    std::vector<double> x;
    for (size_t w = 0; w < wall_count; ++w)
        if (s.walls[w]) {
            if (fits_absorption(s.quantity))
                x.push_back(v.absorption[w]);
            if (fits_scattering(s.quantity))
                x.push_back(v.scattering[w]);
        }
    return x;
}

void unpack(const std::vector<double> &x, WallValues &v, const FitSettings &s) {
    size_t k = 0;
    for (size_t w = 0; w < wall_count; ++w)
        if (s.walls[w]) {
            if (fits_absorption(s.quantity))
                v.absorption[w] = x[k++];
            if (fits_scattering(s.quantity))
                v.scattering[w] = x[k++];
        }
}

} // namespace

Evaluation evaluate_fit(const kelvane::PluginManager &manager, const wavefront::WavefrontRoom &room,
                        const WallValues &values, double lobe_width, const FitTarget &target,
                        const FitSettings &settings) {
    check_target(target);
    wavefront::WallMaterials walls;
    walls.specular_lobe_width = lobe_width;
    for (size_t w = 0; w < wall_count; ++w) {
        walls.absorption[w] = variable(values.absorption[w], settings.walls[w] && fits_absorption(settings.quantity));
        walls.scattering[w] = variable(values.scattering[w], settings.walls[w] && fits_scattering(settings.quantity));
    }
    wavefront::WavefrontTrace trace = wavefront::trace(manager, room, walls, settings.trace);

    Evaluation e;
    e.echogram = trace.echogram;
    Objective t30 = t30_objective(trace.echogram, room.bin_width);
    e.t30 = t30.value;
    Objective loss;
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
    for (size_t w = 0; w < wall_count; ++w) {
        e.gradient.absorption[w] = walls.absorption[w].grad_enabled() ? walls.absorption[w].grad().read(0) : 0;
        e.gradient.scattering[w] = walls.scattering[w].grad_enabled() ? walls.scattering[w].grad().read(0) : 0;
    }
    return e;
}

FitResult fit_materials(const kelvane::PluginManager &manager, const wavefront::WavefrontRoom &room,
                        const WallValues &start, double lobe_width, const FitTarget &target,
                        const FitSettings &settings) {
    check_target(target);
    FitResult result;
    result.values = start;
    std::vector<double> x = pack(start, settings), history;
    if (x.empty())
        throw std::invalid_argument("fit: no wall is fitted");
    Adam adam(x.size(), settings.learning_rate);
    for (size_t iteration = 1; iteration <= settings.max_iterations; ++iteration) {
        Evaluation e = evaluate_fit(manager, room, result.values, lobe_width, target, settings);
        result.t30 = e.t30, result.loss = e.loss, result.iterations = iteration;
        if (settings.progress)
            settings.progress({iteration, e.loss, e.t30, result.values});
        history.push_back(e.loss);
        bool done = target.t30 ? std::fabs(e.t30 - *target.t30) <= settings.t30_tolerance * *target.t30
                               : history.size() > 5 && std::fabs(history[history.size() - 6] - e.loss) <=
                                                           settings.loss_tolerance * e.loss;
        if (done) {
            result.converged = true;
            break;
        }
        adam.step(x, pack(e.gradient, settings));
        for (double &value : x)
            value = std::clamp(value, 0.0, 0.999);
        unpack(x, result.values, settings);
    }
    return result;
}

} // namespace room
