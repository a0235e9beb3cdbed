/*
 * The differentiable wavefront tracer against the scalar tracer on the same
 * room, rays and maximum time: ray bounces per second of the forward pass,
 * and of a fit's step (forward plus backward), at 2·10^4 and 10^6 rays, on
 * every core. Each round runs both tracers back to back, in turns first,
 * and takes the ratio of their rates; reported is the median over the
 * rounds, so that a burst of load on a shared machine moves it little.
 *
 * A bounce is a reflection a ray needed before its maximum length: the
 * scalar tracer's count for the rays of the traced band (bands with the
 * same materials share their rays, so the count of one band is the work
 * done), the wavefront's for the paths not yet at their end.
 *
 * First of all, before anything else has touched memory, the peak resident
 * memory of one fit step at 10^6 rays of about 12 bounces, above the
 * process's start. Every figure goes to the table of targets
 * (bench/support/figures.h).
 */
#include <benchmark/benchmark.h>

#include "figures.h"
#include "peak_memory.h"
#include "plugin_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "room/geometry/shoebox.h"
#include "room/tracing/tracer.h"
#include "room/fitting/material_fit.h"

namespace {

using support::manager;

constexpr double absorption = 0.2, scattering = 0.5, lobe_width = 0.05, max_time = 0.3;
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

struct Run {
    double seconds;
    uint64_t bounces;
    double rate() const { return double(bounces) / seconds; }
};

Run scalar_run(uint64_t rays) {
    room::TraceSettings settings;
    settings.rays = rays;
    settings.max_time = max_time;
    auto start = std::chrono::steady_clock::now();
    room::TraceResult result = room::trace(manager(), scene(), settings);
    return {seconds_since(start), result.paths[0][band].bounces};
}

/// A decay of 60 dB in half a second, as the target of a fit's loss.
room::wavefront::FitTarget target_curve(double time) {
    room::wavefront::FitTarget target;
    for (double t = 0; t < time; t += 1e-3)
        target.decay_db.push_back(-120 * t);
    return target;
}

/// One wavefront trace; with `backward`, a fit's step: also the gradient of
/// a decay-curve loss with respect to every wall's absorption.
room::wavefront::Evaluation fit_step(uint64_t rays, double time, bool backward) {
    room::wavefront::FitSettings settings;
    settings.trace.rays = rays;
    settings.trace.max_time = time;
    settings.shared = false;
    if (!backward)
        settings.walls.assign(scene().materials.size(), false); // nothing has a gradient
    return room::wavefront::evaluate_fit(manager(), scene(), band, room::wavefront::WallValues::of(scene(), band),
                                         target_curve(time), settings);
}

Run wavefront_run(uint64_t rays, bool backward) {
    auto start = std::chrono::steady_clock::now();
    room::wavefront::Evaluation e = fit_step(rays, max_time, backward);
    return {seconds_since(start), e.bounces};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void against_scalar(benchmark::State &state, bool backward) {
    const uint64_t rays = uint64_t(state.range(0));
    wavefront_run(rays, backward); // compiles the kernels: measured are the runs that follow
    std::vector<double> round_ratios;
    double wavefront = 0, scalar = 0;
    for (auto _ : state) {
        bool wavefront_first = round_ratios.size() % 2 == 0;
        Run s{}, w{};
        if (!wavefront_first)
            s = scalar_run(rays);
        w = wavefront_run(rays, backward);
        if (wavefront_first)
            s = scalar_run(rays);
        state.SetIterationTime(w.seconds);
        round_ratios.push_back(w.rate() / s.rate());
        wavefront += w.rate(), scalar += s.rate();
    }
    double ratio = median(round_ratios);
    state.counters["wavefront_bounces_per_s"] = wavefront / double(state.iterations());
    state.counters["scalar_bounces_per_s"] = scalar / double(state.iterations());
    state.counters["median_wavefront_over_scalar"] = ratio;
    bench::report_figure(std::string("wavefront_") + (backward ? "forward_and_backward" : "forward") +
                             "_over_scalar_" + std::to_string(rays),
                         ratio,
                         "bounces per second, all cores, " + std::to_string(int(max_time * 1e3)) +
                             " ms of paths, median of " + std::to_string(round_ratios.size()) + " rounds");
}

BENCHMARK_CAPTURE(against_scalar, forward, false)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(against_scalar, forward_and_backward, true)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(against_scalar, forward, false)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(against_scalar, forward_and_backward, true)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

struct Memory {
    double start_mib, peak_mib, bounces_per_ray;
};

/// One fit step at 10^6 rays over 0.1 s (about 12 bounces in this room).
Memory fit_step_memory() {
    const uint64_t rays = 1000000;
    double start = double(support::resident_bytes()) / (1 << 20);
    room::wavefront::Evaluation e = fit_step(rays, 0.1, true);
    return {start, double(support::peak_resident_bytes()) / (1 << 20), double(e.bounces) / double(rays)};
}

} // namespace

int main(int argc, char **argv) {
    Memory memory = fit_step_memory();
    std::printf("fit step, 10^6 rays: peak %.0f MiB, %.0f MiB above the start, %.1f bounces a path\n",
                memory.peak_mib, memory.peak_mib - memory.start_mib, memory.bounces_per_ray);
    bench::report_figure("fit_step_peak_mib_above_start", memory.peak_mib - memory.start_mib,
                         "10^6 rays, 100 ms of paths (" + std::to_string(memory.bounces_per_ray).substr(0, 4) +
                             " bounces each)");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
