/*
 * The wavefront tracer: all rays of a bounce as one call of the array
 * library, through the llvm_ad_acoustic variant of the reflection model, so
 * that the energy response is differentiable with respect to the walls'
 * absorption and scattering. One octave band per trace; shoebox rooms; no
 * air absorption. Paths run to the maximum time (no roulette: the lanes
 * stay aligned, and no decision depends on the parameters).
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

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/geometry/room_shape.h"
#include "room/geometry/vec3.h"
#include "zarn/diff_array.h"

namespace room::wavefront {

using Float = zarn::DiffArray<JitBackend_LLVM, float>;

constexpr size_t wall_count = 6; ///< of a shoebox

/// Per material (a shoebox's wall, a mesh's group), one variable of one lane
/// each; enable their gradients to get them.
struct WallMaterials {
    std::vector<Float> absorption, scattering;
    double specular_lobe_width = 0.001;
};

struct WavefrontRoom {
    Vec3 size;                       ///< of the shoebox, corner at the origin
    const RoomShape *mesh = nullptr; ///< or a room of any shape, intersected on the host
    Vec3 source, receiver;
    double receiver_radius = 0.5;
    double speed_of_sound = 343;
    double max_time = 1;
    double bin_width = 1e-3;
};

/// How many materials the room has: 6 walls, or the mesh's groups.
size_t material_count(const WavefrontRoom &room);

struct WavefrontSettings {
    uint64_t rays = 20000;
    uint64_t seed = 1;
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
    friend WavefrontTrace trace(const kelvane::PluginManager &, const WavefrontRoom &, const WallMaterials &,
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

/// Throws std::invalid_argument when the room cannot be traced (positions outside, bad sizes).
WavefrontTrace trace(const kelvane::PluginManager &manager, const WavefrontRoom &room, const WallMaterials &walls,
                     const WavefrontSettings &settings);

} // namespace room::wavefront
