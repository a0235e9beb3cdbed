/*
 * PathTracer: a wavefront of paths through a room, one segment and one
 * bounce at a time, as array arithmetic that the caller evaluates once per
 * bounce. The passes of the wavefront tracer (forward, recorded, replayed)
 * are loops over it and differ only in what they keep.
 *
 * Paths leave the source by its emission, and a segment runs from a path's
 * origin to the next surface and is scored at every receiver, by the rules
 * the scalar tracer follows (source_emission.h, receiver_scoring.h): a
 * crossing lands in the echogram bin of the path length at its closest
 * approach, with the factor scale · air per unit of the path's energy. A
 * bounce draws the outgoing direction from the model with the materials of
 * the surface each lane hit.
 */
#pragma once

#include <optional>
#include <vector>

#include "kelvane/bsdf.h"
#include "kelvane/parameter_textures.h"
#include "kelvane/spectrum.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/receiver_scoring.h"
#include "room/tracing/source_emission.h"
#include "room/wavefront/wavefront_shoebox.h"
#include "room/wavefront/wavefront_tracer.h"
#include "zarn/lane_index.h"

namespace room::wavefront {

using Vector3 = Vector<Float>;
using UInt32 = zarn::JitUInt32<JitBackend_LLVM>;
using Mask = zarn::JitMask<JitBackend_LLVM>;

/// A pass drops the paths it has no more use for once they are fewer than
/// this share of its lanes: gathering the rest costs less than a bounce.
constexpr double share_worth_keeping_lanes = 0.75;

/// Whether to drop the paths of `lanes` that are not among the `used`; one
/// lane is never left alone, whose arrays would make kernels of another
/// shape (inputs of one element broadcast).
inline bool worth_compacting(size_t used, size_t lanes) {
    return used > 1 && double(used) < share_worth_keeping_lanes * double(lanes);
}

/// The number of lanes where `mask` is true, summed in the kernel that computes it.
inline UInt32 count(const Mask &mask) {
    return UInt32::steal(jit_var_reduce(zarn::select(mask, UInt32(1u), UInt32(0u)).index(), ReduceOp_Sum));
}

/// The same value without its gradient.
inline Float detached(const Float &x) { return Float::from_jit(x.jit_index()); }
inline Vector3 detached(const Vector3 &v) { return {detached(v[0]), detached(v[1]), detached(v[2])}; }

/// Where every path is at the start of a segment. Lanes may hold any of
/// the trace's rays: a pass drops the paths it has no more use for.
struct Paths {
    Vector3 origin, direction;
    Float energy; ///< the share of the emitted energy the path still carries
    Float length; ///< travelled so far (m)
    UInt32 ray;   ///< the ray's number, which its random numbers follow

    size_t lanes() const { return length.size(); }
    /// The paths of the lanes `kept` (indices, in order).
    Paths only(const UInt32 &kept) const;
};

/// What a segment leaves at one receiver.
struct Score {
    Mask crossing; ///< it crosses the receiver within the echogram
    Float at;      ///< the path's length where it is scored
    UInt32 bin;    ///< the echogram bin of a crossing; past the last bin elsewhere
    Float factor;  ///< echogram value per unit of energy of a crossing, with air's derivative; 0 elsewhere
};

struct Segment {
    WallHit<Float> hit;
    Vector3 point; ///< where it meets the surface
    Float alive;   ///< 1, or 0 where the ray slipped through a crack of a mesh
    Float length;  ///< of the path at its end
    std::vector<Score> scores; ///< one per receiver
};

struct Reflection {
    Vector3 origin, direction;
    Float weight; ///< the factor of the path's energy, with its derivatives
};

class PathTracer {
public:
    /// `plan` of the scene and settings; `air` is the band's attenuation (1/m), one lane, possibly with a
    /// gradient.
    PathTracer(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band, const TracePlan &plan,
               const TraceSettings &settings, const Float &air);

    size_t rays() const { return m_rays; }
    size_t bins() const { return m_bins; }
    double max_length() const { return m_max_length; }
    size_t materials() const { return m_materials; }
    /// Receivers that every segment is scored at: the scene's.
    size_t receivers() const { return m_receivers.size(); }

    /// The paths of every ray, or of the rays `rays`, at the source, each
    /// leaving in a direction of the source's emission with its weight.
    Paths start() const;
    Paths start(const UInt32 &rays) const;
    Segment segment(const Paths &paths) const;
    /// Where a path has not reached the maximum length.
    Mask unfinished(const Paths &paths) const { return paths.length < m_max_length_lanes; }
    /// The material of the surface each lane's segment ends on.
    static UInt32 material_index(const Segment &segment) { return zarn::to_index(segment.hit.wall); }
    /// The `bounce`-th bounce (from 1) at the end of `segment`, on surfaces
    /// of the given absorption and scattering per lane.
    Reflection reflect(const Paths &paths, const Segment &segment, const Float &absorption, const Float &scattering,
                       uint64_t bounce);

private:
    /// A receiver sphere and the echogram's value of one ray's unit energy there, as lanes.
    struct ReceiverLanes {
        Vector3 centre;
        Float radius_squared, scale;
    };


    Segment segment_in_box(const Paths &paths) const;
    Segment segment_on_host(const Paths &paths) const;
    Score score(const Paths &paths, const Segment &segment, const ReceiverLanes &receiver) const;

    using Spectrum = kelvane::Spectrum<Float, 1>;
    using ModelBSDF = kelvane::BSDF<Float, Spectrum>;

    const RoomScene &m_scene;
    const Shoebox *m_box; ///< intersected in array arithmetic; null for any other shape
    uint64_t m_seed;
    size_t m_rays, m_bins, m_materials;
    double m_max_length;
    std::vector<ReceiverLanes> m_receivers;
    EchogramBins<Float> m_echogram;
    SourceEmission<Float> m_emission;
    Float m_max_length_lanes, m_air;
    kelvane::ref<kelvane::Object> m_model;
    std::optional<kelvane::ParameterTextures<Float>> m_textures;
};

} // namespace room::wavefront
