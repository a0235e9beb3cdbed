/*
 * Bands that share their paths against each band on paths of its own (the
 * tracer as it ran before bands shared their paths), in the README's
 * shoebox with six bands of their own absorption, and again with each band
 * of its own scattering too: the default (bands of one scattering share a
 * path) and one path for every band that splits where they draw apart. Both
 * runs side by side in each iteration, on every core; compared by the
 * figure of merit of a Monte Carlo estimate, error² × time: the relative
 * standard errors of EDT, T20 and T30 in every band (from the batches),
 * squared and summed.
 */
#include <benchmark/benchmark.h>

#include "figures.h"
#include "plugin_host.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "room/analysis/echogram_parameters.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/tracer.h"

namespace {

using bench::load_average, bench::number;
using support::manager;

const room::Shoebox &shoebox() {
    static room::Shoebox box({10, 7, 4});
    return box;
}

room::RoomScene scene(const room::BandValues &scattering) {
    room::RoomScene s;
    s.shape = &shoebox();
    room::Material material;
    material.absorption = {0.05, 0.08, 0.1, 0.15, 0.2, 0.3};
    material.scattering = scattering;
    for (const std::string &name : s.shape->material_names()) {
        s.materials.push_back(material);
        s.materials.back().name = name;
    }
    s.sources = {room::Source({2, 3, 1.5})};
    s.receivers = {room::Receiver({7, 4, 1.7})};
    // The rule of sharing alone: the faces' sizes would give every band a scattering of its own by frequency.
    s.size_scattering = false;
    return s;
}

struct Run {
    double seconds = 0, squared_error = 0; ///< the sum over bands and figures of (error / value)²
};

constexpr uint64_t rays_per_trace = 50000;

Run timed_trace(const room::RoomScene &s, room::BandPaths band_paths, uint64_t seed) {
    room::TraceSettings settings;
    settings.rays = rays_per_trace;
    settings.seed = seed;
    settings.band_paths = band_paths;
    auto start = std::chrono::steady_clock::now();
    room::TraceResult result = room::trace(manager(), s, settings);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const room::BandEchogram &band : result.pairs[0].bands) {
        room::EchogramParameters p = room::echogram_parameters(band, result.bin_width, result.max_time);
        for (const room::Figure *f : {&p.edt, &p.t20, &p.t30})
            run.squared_error += f->available() ? std::pow(f->standard_error / f->value, 2) : NAN;
    }
    return run;
}



void shared_against_per_band(benchmark::State &state, const char *figure, room::BandValues scattering,
                             room::BandPaths band_paths) {
    room::RoomScene s = scene(scattering);
    Run apart, shared;
    uint64_t seed = 0;
    for (auto _ : state) {
        // A seed of its own each time: the errors come from 16 batches, so one trace's error² is itself
        // uncertain by about √(2/15) ≈ 37 %, and more so where one path serves every band (its bands' errors
        // move together); error² × time does not depend on the rays, so fewer rays and more seeds.
        Run a = timed_trace(s, room::BandPaths::by_material, ++seed), b = timed_trace(s, band_paths, seed);
        apart.seconds += a.seconds, apart.squared_error += a.squared_error;
        shared.seconds += b.seconds, shared.squared_error += b.squared_error;
        state.SetIterationTime(b.seconds);
    }
    double time_ratio = apart.seconds / shared.seconds, error_ratio = apart.squared_error / shared.squared_error;
    state.counters["time_ratio"] = time_ratio;
    state.counters["error2_ratio"] = error_ratio;
    state.counters["merit_ratio"] = time_ratio * error_ratio;
    bench::report_figure(figure, time_ratio * error_ratio,
                         std::string("error² × time of each band on its own paths over ") +
                             (band_paths == room::BandPaths::together ? "one path for every band, split where they part, "
                                                                      : "one path for the bands of one scattering, ") +
                             std::to_string(rays_per_trace) + " rays, " +
                             std::to_string(std::thread::hardware_concurrency()) + " threads: time " +
                             number(time_ratio) + "x (" + number(apart.seconds / double(state.iterations())) +
                             " s against " + number(shared.seconds / double(state.iterations())) +
                             " s), error² " + number(error_ratio) + "x (EDT, T20, T30); load " + load_average());
}

const room::BandValues six_scatterings{0.05, 0.1, 0.2, 0.4, 0.6, 0.9};

BENCHMARK_CAPTURE(shared_against_per_band, one_scattering, "shared_paths_over_per_band_six_absorptions",
                  room::all_bands(0.3), room::BandPaths::by_scattering)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(shared_against_per_band, six_scatterings, "shared_paths_over_per_band_six_scatterings",
                  six_scatterings, room::BandPaths::by_scattering)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// What one path that splits would cost where the bands' scattering differs.
BENCHMARK_CAPTURE(shared_against_per_band, six_scatterings_split, "split_paths_over_per_band_six_scatterings",
                  six_scatterings, room::BandPaths::together)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
