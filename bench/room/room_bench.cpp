/*
 * Ray bounces per second per core, in an analytic shoebox and in a mesh of
 * about 10^5 triangles; every core against one, and five receivers against
 * one: both runs side by side in each iteration, reported as the ratio of
 * their times.
 */
#include <benchmark/benchmark.h>

#include "plugin_host.h"

#include <chrono>
#include <memory>
#include <thread>

#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/tracer.h"

namespace {

using support::manager;

const room::RoomShape &shoebox() {
    static room::Shoebox box({10, 7, 4});
    return box;
}

const room::RoomShape &mesh() {
    // 6 walls × 91² cells × 2 = 99372 triangles
    static room::MeshRoom room(room::box_mesh({10, 7, 4}, 91), "box");
    return room;
}

room::RoomScene scene(const room::RoomShape &shape) {
    room::RoomScene s;
    s.shape = &shape;
    room::Material material;
    material.absorption = room::all_bands(0.1);
    material.scattering = room::all_bands(0.5);
    material.specular_lobe_width = room::all_bands(0.05);
    for (const std::string &name : shape.material_names()) {
        s.materials.push_back(material);
        s.materials.back().name = name;
    }
    s.sources = {room::Source({2, 3, 1.5})};
    s.receivers = {room::Receiver({7, 4, 1.7}, 0.5)};
    return s;
}

struct Run {
    double seconds;
    uint64_t bounces;
};

// Enough rays that every thread has many blocks: a trace's set-up (an
// instance per material, band and thread; a tally per thread) is then small
// beside its work, as in a real run of a few hundred thousand rays.
constexpr uint64_t rays_per_trace = 40000;

Run timed_trace(const room::RoomScene &s, unsigned threads) {
    room::TraceSettings settings;
    settings.rays = rays_per_trace;
    settings.max_time = 1.0;
    settings.threads = threads;
    auto start = std::chrono::steady_clock::now();
    room::TraceResult result = room::trace(manager(), s, settings);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, result.paths[0][0].bounces};
}

void bounces_per_core(benchmark::State &state, const room::RoomShape &(*shape)()) {
    room::RoomScene s = scene(shape());
    unsigned threads = state.range(0) ? unsigned(state.range(0)) : std::max(1u, std::thread::hardware_concurrency());
    uint64_t bounces = 0;
    for (auto _ : state) {
        Run run = timed_trace(s, threads);
        state.SetIterationTime(run.seconds);
        bounces += run.bounces;
    }
    state.counters["bounces_per_second_per_core"] =
        benchmark::Counter(double(bounces) / threads, benchmark::Counter::kIsRate);
    state.counters["threads"] = threads;
}

void all_cores_against_one(benchmark::State &state, const room::RoomShape &(*shape)()) {
    room::RoomScene s = scene(shape());
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    double one = 0, all = 0;
    for (auto _ : state) {
        one += timed_trace(s, 1).seconds;
        Run run = timed_trace(s, threads);
        all += run.seconds;
        state.SetIterationTime(run.seconds);
    }
    state.counters["speedup"] = one / all;
    state.counters["efficiency"] = one / all / threads;
    state.counters["threads"] = threads;
}

// One source heard at five receivers against the same source at one: the rays are the same, so the ratio of
// the times is what the further receivers cost (their sphere tests and tallies).
void receivers_against_one(benchmark::State &state, const room::RoomShape &(*shape)()) {
    room::RoomScene one = scene(shape()), five = one;
    for (room::Vec3 at : {room::Vec3{4, 5, 1.2}, room::Vec3{8, 2, 2}, room::Vec3{5, 3.5, 3}, room::Vec3{1.5, 5.5, 1}})
        five.receivers.push_back(room::Receiver(at, 0.5));
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    double single = 0, several = 0;
    for (auto _ : state) {
        single += timed_trace(one, threads).seconds;
        Run run = timed_trace(five, threads);
        several += run.seconds;
        state.SetIterationTime(run.seconds);
    }
    state.counters["five_over_one"] = several / single;
    state.counters["threads"] = threads;
}

BENCHMARK_CAPTURE(bounces_per_core, shoebox, shoebox)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bounces_per_core, mesh_1e5_triangles, mesh)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(all_cores_against_one, shoebox, shoebox)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(all_cores_against_one, mesh_1e5_triangles, mesh)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(receivers_against_one, shoebox, shoebox)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(receivers_against_one, mesh_1e5_triangles, mesh)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
