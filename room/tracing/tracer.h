/*
 * Energy ray tracing. Each source's rays leave it by its directivity; at
 * each wall the reflection model draws the outgoing direction and the energy
 * weight. Every crossing of a receiver sphere adds the ray's energy,
 * attenuated by air, to that receiver's time bin of the path length, so one
 * source's rays serve every receiver. Paths end at the maximum time, on a
 * zero weight, or by Russian roulette below −60 dB. With image sources
 * (TraceSettings::image_source_order) a path's crossings are not scored
 * while it has taken only the model's specular lobe, up to their order:
 * the image sources give those exactly.
 *
 * Rays are numbered; a ray's random numbers depend on the seed, its number
 * and the materials of the bands that share it, not on the source or on
 * the band set, so a receiver hears the same rays whatever else is in the
 * scene, and an octave band the rays of its third octaves. Consecutive
 * numbers form batches, whose echograms are kept apart for the Monte Carlo
 * errors. Sums are exact (fixed point), so results depend on the seed alone,
 * not on the threads.
 *
 * Echogram units: energy per unit area (J/m²) for a source that emits 1 J in
 * the band, so the direct sound at distance d has Q / (4π d²), Q the
 * directivity factor towards the receiver.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/acoustics/bands.h"
#include "room/tracing/early_arrival.h"
#include "room/tracing/room_scene.h"
#include "room/tracing/trace_plan.h"

namespace room {

/// What one receiver heard of one source in one band.
struct BandEchogram {
    std::vector<double> echogram;              ///< per bin
    std::vector<uint64_t> hits;                ///< receiver crossings per bin
    std::vector<std::vector<double>> batches;  ///< the echogram of each batch of rays; they sum to it
    double direct_energy = 0;                  ///< from segments that start at the source
    uint64_t direct_hits = 0;
    /// With TraceSettings::spatial_order: per bin, the (order + 1)² real spherical harmonics (ACN, SN3D;
    /// room/geometry/spherical_harmonics.h) of the energy by its direction of arrival, in room axes, bin-major:
    /// Σ E·Y_k(d) over the bin's sound, d towards where it came from. Coefficient 0 is the echogram.
    std::vector<double> harmonics;
};

struct PairTrace {
    size_t source = 0, receiver = 0;
    std::vector<BandEchogram> bands;
    std::vector<EarlyArrival> early; ///< the image sources' arrivals, by time, which the echograms hold too
};

/// The paths of one source's rays in one band.
struct PathStatistics {
    double mean_free_path = 0;     ///< between walls, source segments excluded
    double free_path_relative_variance = 0;
    uint64_t free_paths = 0;
    uint64_t bounces = 0;
    double mean_bounce_weight = 0, min_bounce_weight = 0, max_bounce_weight = 0;
    uint64_t lost_rays = 0;        ///< rays that left a mesh room through a gap
};

struct TraceResult {
    BandSet bands = BandSet::octaves();
    TracePlan plan;
    double bin_width = 0, max_time = 0;
    uint64_t rays = 0, seed = 0;   ///< rays per source
    size_t spatial_order = 0;      ///< of BandEchogram::harmonics; 0: none
    std::vector<std::vector<PathStatistics>> paths; ///< per source, per band
    std::vector<PairTrace> pairs;  ///< source-major
    size_t receivers = 0;

    const PairTrace &pair(size_t source, size_t receiver) const { return pairs.at(source * receivers + receiver); }
    /// The free paths of every source's rays together, per band.
    PathStatistics pooled_paths(size_t band) const;
};

/// Throws std::invalid_argument as plan_trace does.
TraceResult trace(const kelvane::PluginManager &manager, const RoomScene &scene, const TraceSettings &settings);

/// A trace's sums as the rays leave them, in exact integer units (fixed-point energies and counts), and
/// the extremes of the bounce weights. Shares of one trace, traced apart (TraceSettings::part), add up
/// to the sums of the whole trace, bit for bit, in any order.
struct TraceSums {
    std::vector<__int128> units;
    std::vector<double> lowest, highest; ///< per source and group of bands
};

/// The sums of the share of rays `settings` asks for.
TraceSums trace_sums(const kelvane::PluginManager &manager, const RoomScene &scene, const TraceSettings &settings);

/// The result of the whole trace from the sums of all its shares added up.
TraceResult finish_trace(const RoomScene &scene, const TraceSettings &settings, const TraceSums &sums);

} // namespace room
