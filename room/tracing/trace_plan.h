/*
 * What a trace of a scene will do, decided before any ray is traced, for
 * both tracers (the scalar one and the differentiable wavefront): how long
 * its paths run, how large its receivers are, how many threads and batches
 * of rays it takes, and about how much memory its echograms need, so that a
 * run that cannot work fails at once with the reason.
 *
 * The receivers' spheres have their given radius, or the default one,
 * shrunk to 0.9 of the distance to the nearest surface or source where it
 * would reach them. The length follows the room: the latest direct sound plus 1.5 times the
 * longest band's Sabine reverberation time (with air), a decay to 90 dB
 * below the start, at least 0.3 s.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "room/tracing/input_names.h"
#include "room/tracing/room_scene.h"

namespace room {

/// Rays per source, and the seed, where the caller gives none: the room command, a batch's job, the Python
/// package (and the fit's seed).
inline constexpr uint64_t default_rays = 200000, default_seed = 1;

/// What either tracer is asked to trace. The threads and the share are the scalar tracer's: the wavefront
/// runs on the array library's threads and traces every ray.
/// Which bands go along the same paths. Bands of one scattering and lobe width draw alike at every wall
/// and differ only in their weights; bands that draw apart split a path they share.
enum class BandPaths {
    by_scattering, ///< the bands of one scattering and lobe width in every material: no path ever splits
    together,      ///< every band on one path, which splits where its bands draw apart
    by_material,   ///< each group of bands of equal materials on paths of its own, as bands were traced alone
};

struct TraceSettings {
    uint64_t rays = default_rays; ///< per source
    uint64_t seed = default_seed;
    unsigned threads = 0;  ///< 0: ZARN_THREADS if set, else every core
    double max_time = 0;   ///< seconds; 0: the automatic length
    double bin_width = 1e-3;
    /// Image sources up to this many reflections give the early part; the tracer leaves out its paths that
    /// took only the specular lobe up to as many reflections (the direct sound too). 0: the tracer alone.
    size_t image_source_order = 0;
    /// Above 0: each bin's energy by its direction of arrival too, as real spherical harmonics to this order
    /// (at most 3; BandEchogram::harmonics), for the spatial responses. 0: none, at no cost.
    size_t spatial_order = 0;
    std::function<void(double)> progress; ///< share of rays done, from the calling thread
    /// Trace only the batches b with b % parts == part: one share of a trace split between processes,
    /// whose sums add up to the whole (TraceSums).
    size_t part = 0, parts = 1;
    /// Which bands share their paths (BandPaths).
    BandPaths band_paths = BandPaths::by_scattering;
    InputNames names; ///< how errors name the rays, max_time, radius and threads: as their caller gave them
};

/// What a tracer keeps per time bin of one band's echograms, in bytes, for the plan to weigh against the
/// memory there is; by default the scalar tracer's: each thread's tally of every receiver (a 128-bit sum and
/// a count), and per pair the sums of every batch with the counts, and the result's echogram, counts and
/// batch echograms.
struct EchogramMemory {
    size_t bands = 0;                ///< traced at once; 0: every band of the scene
    double per_thread_receiver = 24;
    double per_pair = 24, per_pair_batch = 24;
};

/// Batches of rays, by ray number, whose echograms give the Monte Carlo errors: enough for a steady
/// spread, few enough that each batch still has rays to spare.
inline constexpr size_t ray_batches = 16;

struct TracePlan {
    double max_time = 0;      ///< s
    bool automatic = false;   ///< chosen from the room rather than given
    double predicted_t60 = 0; ///< the longest band's Sabine T60, s
    size_t longest_band = 0;
    size_t bins = 0;
    size_t batches = 0;
    unsigned threads = 0;
    std::vector<double> receiver_radii;
    /// Per receiver, its distance to the nearest surface or source, m, and the largest sphere a default
    /// radius takes there (0.9 of it).
    std::vector<double> receiver_clearances, largest_radii;
    size_t memory_bytes = 0; ///< about what the echograms take
};

/// Throws std::invalid_argument with the reason when the scene cannot be traced so: no rays, a length
/// that is not a finite positive time or that a room without decay would need, echograms larger than the
/// memory available (or than any memory could hold), a receiver sphere that does not fit in the room or
/// that holds a source.
TracePlan plan_trace(const RoomScene &scene, const TraceSettings &settings, const EchogramMemory &memory = {});

/// Throws std::invalid_argument naming `name` unless `max_time` is 0 (the room's own length) or a finite
/// number of seconds: the one check of a trace's length as given, for either tracer.
void check_max_time(double max_time, const std::string &name);

/// The receivers' radii as a trace with `settings` gives them (TracePlan::receiver_radii), without its checks.
std::vector<double> planned_receiver_radii(const RoomScene &scene, const TraceSettings &settings);

/// The automatic length of the scene's trace, s; +inf when a band does not decay (no absorption, no air).
double automatic_max_time(const RoomScene &scene);

/// The memory the system can give without swapping (MemAvailable), in bytes; 0 when unknown.
size_t available_memory_bytes();

/// "1.5 GB", "230 MB".
std::string memory_text(double bytes);

} // namespace room
