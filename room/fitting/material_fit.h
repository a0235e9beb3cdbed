/*
 * Fitting the walls' absorption and scattering in one band of a room to a
 * target reverberation time or decay curve: the wavefront tracer gives the
 * echogram and, by reverse-mode differentiation, the gradient of the loss
 * with respect to every fitted value; Adam steps, values stay within [0, 1].
 * Every iteration traces with the same random numbers, so the loss is a
 * smooth function of the values and the fit converges instead of wandering.
 */
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "room/wavefront/wavefront_tracer.h"

namespace room::wavefront {

enum class FitQuantity { absorption, scattering, both };

struct FitTarget {
    std::optional<double> t30;      ///< seconds
    std::vector<double> decay_db;   ///< or a Schroeder curve, dB from the arrival, one per bin
};

/// A value of each per material of the room (its walls, or its mesh's groups).
struct WallValues {
    std::vector<double> absorption, scattering;
    static WallValues uniform(size_t materials, double absorption, double scattering) {
        return {std::vector<double>(materials, absorption), std::vector<double>(materials, scattering)};
    }
    /// The scene's own values in `band`.
    static WallValues of(const RoomScene &scene, size_t band);
    /// Sets them as the values of `band` of the scene's materials.
    void apply(RoomScene &scene, size_t band) const;
};

struct FitStep {
    size_t band = 0, iteration = 0;
    double loss = 0, t30 = 0;
    WallValues values;
};

struct FitSettings {
    /// The trace of every step; a maximum time of 0 takes 1.2 times the longer
    /// of the target and the scene's Eyring time in the band, at most 10 s.
    TraceSettings trace = differentiable_trace();
    FitQuantity quantity = FitQuantity::absorption;
    std::vector<bool> walls; ///< which materials are fitted; empty: all
    /// The fitted walls share one value of each fitted quantity (one material),
    /// which one target T30 determines; otherwise each wall has its own.
    bool shared = true;
    size_t max_iterations = 200;
    double t30_tolerance = 0.002;   ///< relative, for a T30 target
    double loss_tolerance = 1e-3;   ///< relative change of the decay-curve loss over 5 steps
    double learning_rate = 0.05; ///< halved whenever a step makes the loss grow
    std::function<void(const FitStep &)> progress;
};

struct FitResult {
    WallValues values;
    double t30 = 0, loss = 0;
    size_t iterations = 0;
    bool converged = false;
};

/// One trace of the scene in `band` at `values` (in place of the scene's
/// absorption and scattering there), with the loss and the gradient of every
/// wall's values.
struct Evaluation {
    double loss = 0, t30 = 0;
    WallValues gradient;
    std::vector<double> echogram;
    uint64_t bounces = 0; ///< of the trace
};
Evaluation evaluate_fit(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                        const WallValues &values, const FitTarget &target, const FitSettings &settings);

/// The fit in `band`, starting from the scene's values there.
FitResult fit_materials(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                        const FitTarget &target, const FitSettings &settings);

} // namespace room::wavefront
