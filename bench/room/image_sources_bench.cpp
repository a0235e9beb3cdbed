/*
 * Image sources of order 3 in a room of 100 planar faces (a prism over a
 * regular 98-gon): the whole early part (paths found on every core, their
 * energies from the model in six bands) against the target of 2 s, and the
 * pruned search for the visible paths against the enumeration of every
 * sequence of faces, each checked the same way, on one thread.
 */
#include <benchmark/benchmark.h>

#include "figures.h"
#include "plugin_host.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "room/early/early_arrivals.h"
#include "room/early/image_source_tree.h"
#include "room/early/planar_faces.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"

namespace {

using support::manager;

const room::MeshRoom &hundred_faces() {
    static room::MeshRoom room = [] {
        std::vector<std::pair<double, double>> polygon;
        for (int k = 0; k < 98; ++k)
            polygon.push_back({8 * std::cos(2 * M_PI * k / 98), 8 * std::sin(2 * M_PI * k / 98)});
        return room::MeshRoom(room::prism_mesh(polygon, 4), "98-gon prism");
    }();
    return room;
}

room::RoomScene scene() {
    room::RoomScene s;
    s.shape = &hundred_faces();
    room::Material material;
    material.absorption = room::all_bands(0.1);
    material.scattering = room::all_bands(0.2);
    material.specular_lobe_width = room::all_bands(0.05);
    for (const std::string &name : s.shape->material_names()) {
        s.materials.push_back(material);
        s.materials.back().name = name;
    }
    s.sources = {room::Source({-2, 1, 1.5})};
    s.receivers = {room::Receiver({3, -2, 1.2}, 0.3)};
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void order_3_early_part(benchmark::State &state) {
    room::RoomScene s = scene();
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    double total = 0;
    size_t arrivals = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        arrivals = room::early_arrivals(manager(), s, 3, threads).at(0).size();
        double seconds = seconds_since(start);
        total += seconds;
        state.SetIterationTime(seconds);
    }
    double mean = total / double(state.iterations());
    state.counters["arrivals"] = double(arrivals);
    state.counters["threads"] = threads;
    bench::report_figure("image_sources_order_3_100_faces_ms", 1e3 * mean,
                         std::to_string(arrivals) + " visible paths, 6 bands, " + std::to_string(threads) + " threads");
}

void pruned_over_every_sequence(benchmark::State &state) {
    room::RoomScene s = scene();
    std::vector<room::PlanarFace> faces = room::planar_faces(hundred_faces().mesh());
    double pruned = 0, every = 0;
    size_t nodes = 0, all_nodes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        room::ImageSourceTree tree(faces, s.sources[0].position, 3);
        benchmark::DoNotOptimize(tree.visible_paths(*s.shape, s.receivers[0].position));
        pruned += seconds_since(start);
        start = std::chrono::steady_clock::now();
        room::ImageSourceTree reference(faces, s.sources[0].position, 3, false);
        benchmark::DoNotOptimize(reference.visible_paths(*s.shape, s.receivers[0].position));
        double seconds = seconds_since(start);
        every += seconds;
        state.SetIterationTime(seconds);
        nodes = tree.size(), all_nodes = reference.size();
    }
    state.counters["faces"] = double(faces.size());
    state.counters["image_sources"] = double(nodes);
    state.counters["every_sequence"] = double(all_nodes);
    state.counters["pruned_over_every_sequence"] = pruned / every;
    bench::report_figure("image_sources_pruned_over_every_sequence", pruned / every,
                         std::to_string(nodes) + " image sources against " + std::to_string(all_nodes) +
                             " sequences of faces, one thread");
}

BENCHMARK(order_3_early_part)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pruned_over_every_sequence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
