/*
 * Energy ray tracing. Rays leave the source uniformly over the sphere; at
 * each wall the reflection model draws the outgoing direction and the energy
 * weight. Every crossing of the receiver sphere adds the ray's energy,
 * attenuated by air, to the time bin of its path length. Paths end at the
 * maximum time, on a zero weight, or by Russian roulette below −60 dB.
 *
 * Echogram units: energy per unit area (J/m²) for a source that emits 1 J,
 * so the direct sound at distance d has 1 / (4π d²).
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/acoustics/bands.h"
#include "room/tracing/room_scene.h"

namespace room {

struct TraceSettings {
    uint64_t rays = 200000;
    uint64_t seed = 1;
    unsigned threads = 0;  ///< 0: every core
    double max_time = 0;   ///< seconds; 0: the scene's automatic_max_time
    double bin_width = 1e-3;
    std::function<void(double)> progress; ///< share of rays done, from the calling thread
};

struct BandTrace {
    std::vector<double> echogram;  ///< per bin
    std::vector<uint64_t> hits;    ///< receiver crossings per bin
    double direct_energy = 0;      ///< from segments that start at the source
    uint64_t direct_hits = 0;
    double mean_free_path = 0;     ///< between walls, source segments excluded
    double free_path_relative_variance = 0;
    uint64_t free_paths = 0;
    uint64_t bounces = 0;
    double mean_bounce_weight = 0, min_bounce_weight = 0, max_bounce_weight = 0;
    uint64_t lost_rays = 0;        ///< rays that left a mesh room through a gap
};

struct TraceResult {
    double bin_width = 0, max_time = 0, receiver_radius = 0;
    uint64_t rays = 0;
    std::vector<BandTrace> bands; ///< band_count entries
};

TraceResult trace(const kelvane::PluginManager &manager, const RoomScene &scene, const TraceSettings &settings);

} // namespace room
