/*
 * The differentiable wavefront tracer against the scalar tracer on the same
 * room: ray bounces per second, forward and forward plus backward, each run
 * side by side with the scalar tracer in the same iteration and reported as
 * the ratio of their rates; and the peak resident memory of a fit's step at
 * 10^6 rays.
 */
#include <benchmark/benchmark.h>

#include "peak_memory.h"
#include "plugin_host.h"

#include <chrono>

#include "room/wavefront/material_fit.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/tracer.h"

namespace {

using support::manager;

constexpr double absorption = 0.2, scattering = 0.5, lobe_width = 0.05;
constexpr size_t band = 2; // 500 Hz: every band has the same materials

/// The room both tracers take: the same materials on every wall.
room::RoomScene scene() {
    static room::Shoebox box({6, 5, 3});
    room::RoomScene scene;
    scene.shape = &box;
    for (const std::string &name : box.material_names()) {
        room::Material m;
        m.name = name;
        m.absorption = room::all_bands(absorption);
        m.scattering = room::all_bands(scattering);
        m.specular_lobe_width = room::all_bands(lobe_width);
        scene.materials.push_back(m);
    }
    scene.sources = {room::Source({1.5, 2, 1.4})};
    scene.receivers = {room::Receiver({4.2, 3.1, 1.6}, 0.5)};
    return scene;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Bounces per second of the scalar tracer on the same room and materials, every core, per band.
double scalar_rate(uint64_t rays, double max_time) {
    room::TraceSettings settings;
    settings.rays = rays;
    settings.max_time = max_time;
    auto start = std::chrono::steady_clock::now();
    room::TraceResult result = room::trace(manager(), scene(), settings);
    double seconds = seconds_since(start);
    uint64_t bounces = 0;
    for (const room::PathStatistics &band : result.paths[0])
        bounces += band.bounces;
    return double(bounces) / seconds;
}

/// A decay of 60 dB in half a second, as the target of a fit's loss.
room::wavefront::FitTarget target_curve(double max_time) {
    room::wavefront::FitTarget target;
    for (double t = 0; t < max_time; t += 1e-3)
        target.decay_db.push_back(-120 * t);
    return target;
}

room::wavefront::WallValues wall_values() { return room::wavefront::WallValues::of(scene(), band); }

/// Bounces per second of one wavefront trace; with `backward`, also the gradient of a T30 loss.
double wavefront_rate(uint64_t rays, double max_time, bool backward) {
    room::wavefront::FitSettings settings;
    settings.trace.rays = rays;
    settings.trace.max_time = max_time;
    if (!backward)
        settings.walls.assign(scene().materials.size(), false); // no gradient: nothing recorded for the reverse pass
    auto start = std::chrono::steady_clock::now();
    room::wavefront::Evaluation e =
        room::wavefront::evaluate_fit(manager(), scene(), band, wall_values(), target_curve(max_time), settings);
    return double(e.bounces) / seconds_since(start);
}

void against_scalar(benchmark::State &state, bool backward) {
    const uint64_t rays = uint64_t(state.range(0));
    const double max_time = 0.3;
    double wavefront = 0, scalar = 0;
    wavefront_rate(rays, max_time, backward); // compiles the kernels: measured are the runs that follow
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        wavefront += wavefront_rate(rays, max_time, backward);
        state.SetIterationTime(seconds_since(start));
        scalar += scalar_rate(rays, max_time);
    }
    state.counters["wavefront_bounces_per_s"] = wavefront / double(state.iterations());
    state.counters["scalar_bounces_per_s"] = scalar / double(state.iterations());
    state.counters["wavefront_over_scalar"] = wavefront / scalar;
}

void peak_memory_of_a_fit_step(benchmark::State &state) {
    room::wavefront::FitSettings settings;
    settings.trace.rays = uint64_t(state.range(0));
    settings.trace.max_time = 0.1;
    for (auto _ : state)
        room::wavefront::evaluate_fit(manager(), scene(), band, wall_values(), target_curve(settings.trace.max_time),
                                      settings);
    state.counters["peak_rss_mib"] = double(support::peak_resident_bytes()) / (1 << 20);
}

BENCHMARK_CAPTURE(against_scalar, forward, false)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(against_scalar, forward_and_backward, true)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
// Last: the process's peak resident set is this run's.
BENCHMARK(peak_memory_of_a_fit_step)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
