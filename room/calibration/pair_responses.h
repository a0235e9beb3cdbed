/*
 * What a calibration asks of the differentiable tracer, and nothing more:
 * trace the room's sources in one band, score at every receiver, give each
 * source and receiver pair's echogram, and carry derivatives with respect to
 * the echograms back to every material's absorption and scattering.
 *
 * Each source's rays are traced once per band and scored at all its
 * receivers; the traces are kept, and the derivatives of all its pairs'
 * echograms come, when asked for, from one replay of the paths that cross
 * its receivers.
 */
#pragma once

#include <functional>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/tracing/room_scene.h"
#include "room/fitting/material_fit.h"
#include "room/wavefront/wavefront_tracer.h"

namespace room::calibration {

using wavefront::FitQuantity;
using wavefront::WallValues;

/// One of a material's values in a band.
enum class Quantity { absorption, scattering };
const char *quantity_name(Quantity q);

/// A source and a receiver of a measurement.
struct Pair {
    Vec3 source, receiver;
};

/// Given a pair's echogram, the derivatives d f / d echogram[bin] of the functions f of it to differentiate.
using EchogramSeeds = std::function<std::vector<std::vector<double>>(size_t pair, const std::vector<double> &echogram)>;

/// Per pair and seed, d f / d absorption and d f / d scattering of every material (zero for what
/// `differentiate` leaves out).
using PairGradients = std::vector<std::vector<WallValues>>;

/// The response in `band` of `scene`'s room with `values` at `pairs`: each
/// source traced once, its traces kept for the derivatives.
class PairTraces {
public:
    PairTraces(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band, const WallValues &values,
               FitQuantity differentiate, const std::vector<Pair> &pairs, const TraceSettings &settings);

    const std::vector<double> &echogram(size_t pair) const;
    /// Per pair and seed, the gradients of the functions `seeds` gives (called once per pair); one replay per source.
    PairGradients gradients(const EchogramSeeds &seeds) const;

private:
    struct SourceTrace {
        std::vector<size_t> heard; ///< the pairs of its receivers, in their order
        wavefront::MaterialVariables variables;
        wavefront::WavefrontTrace trace;
    };
    std::vector<SourceTrace> m_sources;
    std::vector<std::pair<size_t, size_t>> m_place; ///< per pair: its source and its receiver there
};

/// The response in `band` of `scene`'s room with `values` at `pairs`, and its gradients.
PairGradients trace_pairs(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                          const WallValues &values, FitQuantity differentiate, const std::vector<Pair> &pairs,
                          const TraceSettings &settings, const EchogramSeeds &seeds);

} // namespace room::calibration
