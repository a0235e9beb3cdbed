/*
 * The wavefront tracer: all rays of a bounce as one call of the array
 * library, through the llvm_ad_acoustic variant of the reflection model, so
 * that the energy response is differentiable with respect to the walls'
 * absorption and scattering. It takes the scene the scalar tracer takes, with
 * one omnidirectional source and one receiver, one band per trace, without
 * air absorption; paths run to the maximum
 * time (no roulette: the lanes stay aligned, and no decision depends on the
 * parameters).
 *
 * A shoebox is intersected in array arithmetic; any other room (a mesh) on
 * the host, from the wavefront read back as arrays, with the geometry held
 * fixed (no gradients with respect to it).
 *
 * Binning by time is done on the host from the read-back path lengths; the
 * gradient of a loss on the echogram is seeded back onto the energies of the
 * segments that crossed the receiver.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/tracing/room_scene.h"
#include "zarn/diff_array.h"

namespace room::wavefront {

using Float = zarn::DiffArray<JitBackend_LLVM, float>;

/// The traced band's absorption and scattering, one variable of one lane per
/// material of the scene; enable their gradients to get them. The lobe width
/// is the scene's, the same for every material.
struct MaterialVariables {
    std::vector<Float> absorption, scattering;
};

/// The scene's own values in `band`, without gradients.
MaterialVariables band_variables(const RoomScene &scene, size_t band);

struct WavefrontSettings {
    uint64_t rays = 20000;
    uint64_t seed = 1;
    double max_time = 0; ///< seconds; 0: the scene's automatic_max_time
    double bin_width = 1e-3;
    std::function<void(double)> progress; ///< share of the maximum path length reached
};

class WavefrontTrace {
public:
    /// Energy per unit area per time bin, for a source that emits 1 J (as the scalar tracer's).
    std::vector<double> echogram;
    uint64_t bounces = 0;

    /// Adds d loss / d echogram[bin] onto the segments' energies and propagates
    /// to every variable with a gradient.
    void backpropagate(const std::vector<double> &d_loss_d_bin) const;

private:
    friend WavefrontTrace trace(const kelvane::PluginManager &, const RoomScene &, size_t, const MaterialVariables &,
                                const WavefrontSettings &);
    /// A segment's energies, and which lanes crossed the receiver into which bin.
    struct Segment {
        Float energy;
        std::vector<uint32_t> lanes, bins;
    };
    std::vector<Segment> m_segments;
    size_t m_lanes = 0;
    double m_scale = 0; ///< energy of one crossing lane per unit area
};

/// The scene's response in `band` with the absorption and scattering of
/// `materials`. Throws std::invalid_argument when the scene cannot be traced.
WavefrontTrace trace(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                     const MaterialVariables &materials, const WavefrontSettings &settings);

} // namespace room::wavefront
