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
 * process's start. A table of the targets ends the run.
 */
#include <benchmark/benchmark.h>

#include "peak_memory.h"
#include "plugin_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "room/geometry/shoebox.h"
#include "room/tracing/tracer.h"
#include "room/wavefront/material_fit.h"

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

/// Median ratios of the rate benchmarks, by name, for the table.
std::map<std::string, double> &ratios() {
    static std::map<std::string, double> table;
    return table;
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
    ratios()[std::string(backward ? "forward + backward" : "forward") + ", " + std::to_string(rays) + " rays"] = ratio;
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

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

void print_table(const Memory &memory, const std::string &load_before) {
    std::printf("\n%-44s %10s %10s  %s\n", "wavefront against the scalar tracer", "measured", "target", "met");
    for (const char *pass : {"forward", "forward + backward"})
        for (uint64_t rays : {20000, 1000000}) {
            std::string name = std::string(pass) + ", " + std::to_string(rays) + " rays";
            auto found = ratios().find(name);
            if (found == ratios().end())
                continue;
            double target = std::string(pass) == "forward" ? 1.0 : 0.5;
            std::printf("%-44s %9.2fx %9s  %s\n", (name + ", bounces/s").c_str(), found->second,
                        (">= " + std::to_string(target).substr(0, 3)).c_str(), found->second >= target ? "yes" : "no");
        }
    double above = memory.peak_mib - memory.start_mib;
    std::printf("%-44s %6.0f MiB %9s  %s\n", "fit step, 10^6 rays: peak above start", above, "<= 256",
                above <= 256 ? "yes" : "no");
    std::printf("(the step's paths made %.1f bounces each; load average %s before the run, %s after)\n",
                memory.bounces_per_ray, load_before.c_str(), load_average().c_str());
}

} // namespace

int main(int argc, char **argv) {
    std::string load_before = load_average();
    Memory memory = fit_step_memory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_table(memory, load_before);
    benchmark::Shutdown();
}
