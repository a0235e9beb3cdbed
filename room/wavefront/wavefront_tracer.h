/*
 * The wavefront tracer: all rays of a bounce as one kernel of the array
 * library, through the llvm_ad_acoustic variant of the reflection model, so
 * that the energy response is differentiable with respect to the walls'
 * absorption and scattering and to air's attenuation. It takes the scene
 * and the settings the scalar tracer takes, with one source and one
 * receiver (or, through trace_receivers, several receivers scored from the
 * same paths), one band per trace, air absorption included; paths run to the
 * maximum time (no roulette: the lanes stay aligned, and no decision
 * depends on the parameters). The physics is the scalar tracer's: its plan
 * (length, bins, receiver spheres, checks), its receiver scoring and its
 * source emission, the same templates on lanes.
 *
 * A shoebox is intersected in array arithmetic; any other room (a mesh) on
 * the host, from the wavefront read back as arrays, with the geometry held
 * fixed (no gradients with respect to it). Receiver crossings are binned by
 * a scatter-add into the echogram; random numbers are made in the kernels
 * (lane_random.h), so a path depends only on the seed and its number.
 *
 * The gradient of a loss on the echogram comes by replaying the paths
 * (path_replay.h): memory does not grow with the number of bounces. The
 * derivatives of every bounce may instead be recorded for one reverse pass
 * (Backward::recorded), the reference the replay is tested against.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/tracing/room_scene.h"
#include "room/tracing/trace_plan.h"
#include "zarn/diff_array.h"

namespace room::wavefront {

using Float = zarn::DiffArray<JitBackend_LLVM, float>;

/// The traced band's absorption and scattering, one variable of one lane per
/// material of the scene, and air's energy attenuation in the band (1/m);
/// enable their gradients to get them. The lobe width is the scene's, the
/// same for every material.
struct MaterialVariables {
    std::vector<Float> absorption, scattering;
    Float air; ///< none: the scene's (0 without air)
};

/// The scene's own values in `band`, without gradients.
MaterialVariables band_variables(const RoomScene &scene, size_t band);

/// How the gradient of a loss on the echogram is found.
enum class Backward {
    replay,  ///< trace the same paths again, each bounce's derivative taken on the spot
    recorded ///< keep every bounce's derivatives for one reverse pass (memory grows with path length)
};

/// The settings of a differentiable trace unless told: fewer rays than a simulation's, as a fit traces at
/// every step. Its progress is the share of the paths that reached the maximum length.
inline TraceSettings differentiable_trace() {
    TraceSettings settings;
    settings.rays = 20000;
    return settings;
}

/// A loss's derivatives by the bins of every receiver's echogram: `[receiver][bin]`.
using BinDerivatives = std::vector<std::vector<double>>;

/// A loss's derivatives with respect to every material's absorption and
/// scattering in the traced band and to air's attenuation; zero for those
/// without a gradient.
struct MaterialGradients {
    std::vector<double> absorption, scattering;
    double air = 0;
};

class WavefrontTrace;

/// The scene's response in `band` with the absorption and scattering of
/// `materials`. Throws std::invalid_argument when the scene cannot be traced
/// (as plan_trace does, and for what the wavefront cannot take).
WavefrontTrace trace(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                     const MaterialVariables &materials, const TraceSettings &settings,
                     Backward backward = Backward::replay);
/// The same for a scene with one source and any number of receivers: the
/// paths are traced once and scored at every receiver.
WavefrontTrace trace_receivers(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                               const MaterialVariables &materials, const TraceSettings &settings,
                               Backward backward = Backward::replay);

class WavefrontTrace {
public:
    /// Energy per unit area per time bin, for a source that emits 1 J (as the scalar tracer's).
    std::vector<double> echogram;
    /// Every receiver's, in the scene's order (the first is `echogram`).
    std::vector<std::vector<double>> echograms;
    /// Reflections the paths made before they reached the maximum length.
    uint64_t bounces = 0;

    /// Adds to the gradient of every variable of the materials (and of air)
    /// that has one the derivative of Σ d_loss_d_bin[b] · echogram[b]. The
    /// replay traces the paths again: the plugin manager and the scene's
    /// shape must still be alive.
    void backpropagate(const std::vector<double> &d_loss_d_bin) const;
    /// The same for a loss on every receiver's echogram: `d_loss_d_bins[r]` by the bins of receiver r's.
    void backpropagate_receivers(const BinDerivatives &d_loss_d_bins) const;
    /// Per channel (a loss, e.g. a row of a Jacobian), its derivatives with
    /// respect to the materials and air, from one replay of the paths for
    /// all channels; the variables' gradients are left as they are.
    std::vector<MaterialGradients> jacobian_receivers(const std::vector<BinDerivatives> &channels) const;

    WavefrontTrace();
    WavefrontTrace(WavefrontTrace &&) noexcept;
    WavefrontTrace &operator=(WavefrontTrace &&) noexcept;
    ~WavefrontTrace();

    /// What the backward pass needs of the forward one.
    struct Record;

private:
    friend WavefrontTrace trace_receivers(const kelvane::PluginManager &, const RoomScene &, size_t,
                                          const MaterialVariables &, const TraceSettings &, Backward);
    void check_derivatives(const BinDerivatives &d_loss_d_bins) const;

    std::unique_ptr<Record> m_record; ///< none when nothing had a gradient
    size_t m_materials = 0;
};

} // namespace room::wavefront
