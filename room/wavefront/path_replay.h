/*
 * Path replay: the backward pass of the wavefront tracer without a record
 * of its bounces.
 *
 * A path's energy after k bounces is E_k = w_1 ⋯ w_k, and a crossing of
 * the receiver in segment m (after m bounces) adds c_m = E_m · f_m to the
 * echogram (f_m the scale and air). With g = d loss / d echogram, the loss
 * depends on the path through Σ_m g_m c_m, and its derivative is
 *
 *     Σ_m g_m dc_m = Σ_k (dw_k / w_k) · R_k,   R_k = Σ_{m ≥ k} g_m c_m,
 *
 * R_k being the part of the path's contribution that bounces from the k-th
 * on still owe (at every receiver: the sum runs over all their crossings). The forward pass keeps only the crossings (a few per bin,
 * not a record per bounce); from them the host knows each path's whole
 * contribution R_0. The replay traces the same paths again (same random
 * numbers, same kernels, hence the same bits), takes off each crossing's
 * part as it passes it, and at every bounce seeds R_k / w_k onto the
 * bounce's weight and differentiates that bounce alone, the materials
 * entering as per-lane leaves whose derivatives are summed by material.
 * Only paths that still owe something are traced: those that never cross
 * the receiver not at all, the others up to their last crossing. Memory
 * follows the number of rays, not the length of the paths.
 *
 * Air enters only the crossings: d loss / d m = −Σ g c · length, from the
 * crossings alone.
 *
 * Several losses (channels: the rows of a Jacobian) share one replay. A
 * bounce's derivative of its weight does not depend on the loss, so each
 * bounce is seeded with 1 / w_k once, giving d log w_k per lane; every
 * channel keeps its own R_k per lane and sums R_k · d log w_k by material.
 * Which paths are traced, and how far, depends only on their crossings, the
 * same for every channel.
 */
#pragma once

#include <vector>

#include "room/wavefront/path_tracer.h"

namespace room::wavefront {

/// A receiver crossing the forward pass kept for the replay.
struct Crossing {
    uint32_t receiver, ray, bin;
    float value;  ///< added to the echogram
    float length; ///< of the path where it is scored
};

struct WavefrontTrace::Record {
    const kelvane::PluginManager &manager;
    RoomScene scene;
    size_t band;
    TraceSettings settings;
    TracePlan plan;
    Backward backward;
    MaterialVariables materials; ///< with air's variable always set
    /* Backward::replay */
    std::vector<Crossing> crossings; ///< by segment, then by lane
    size_t segments = 0;             ///< up to the last one with a crossing
    /* Backward::recorded */
    struct Scored {
        size_t receiver;
        Float value; ///< every lane's contribution to the echogram, with its derivatives
        UInt32 bin;
    };
    std::vector<Scored> scored; ///< per segment, one per receiver
};

/// Per channel, its loss's derivatives with respect to the record's
/// materials and air (zero for those without a gradient); `channels[k][r]`:
/// channel k's derivative by each bin of receiver r's echogram. The
/// variables' gradients are left as they are.
std::vector<MaterialGradients> replay_paths(const WavefrontTrace::Record &record,
                                            const std::vector<BinDerivatives> &channels);

} // namespace room::wavefront
