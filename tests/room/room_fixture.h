/*
 * Shared pieces of the room tests: the host with the built plugin loaded,
 * the check that nothing outlives a test, and scenes with the same
 * materials on every surface.
 */
#pragma once

#include <gtest/gtest.h>

#include "host_leak_check.h"
#include "room/tracing/room_scene.h"
#include "room/tracing/tracer.h"
#include "room/analysis/room_report.h"

namespace room_test {

using support::manager;
using RoomTest = test_support::HostLeakCheck;

inline room::Material uniform_material(double absorption, double scattering, double lobe_width = 0.001) {
    room::Material m;
    m.absorption = room::all_bands(absorption);
    m.scattering = room::all_bands(scattering);
    m.specular_lobe_width = room::all_bands(lobe_width);
    return m;
}

/// The same material on every surface of `shape`.
inline room::RoomScene uniform_scene(const room::RoomShape &shape, const room::Material &material, room::Vec3 source,
                                     room::Vec3 receiver, double radius) {
    room::RoomScene scene;
    scene.shape = &shape;
    for (const std::string &name : shape.material_names()) {
        scene.materials.push_back(material);
        scene.materials.back().name = name;
    }
    scene.sources = {room::Source(source)};
    scene.receivers = {room::Receiver(receiver, radius)};
    return scene;
}

/// The first pair's echogram in `band`, and the first source's paths.
inline const room::BandEchogram &echogram(const room::TraceResult &result, size_t band) {
    return result.pairs.at(0).bands.at(band);
}
inline const room::PathStatistics &paths(const room::TraceResult &result, size_t band) {
    return result.paths.at(0).at(band);
}

/// The first pair's parameters in `band`.
inline const room::EchogramParameters &measured(const room::RoomReport &report, size_t band) {
    return report.pairs.at(0).bands.at(band).parameters;
}

inline room::TraceSettings settings(uint64_t rays, double max_time, uint64_t seed = 1, unsigned threads = 2) {
    room::TraceSettings s;
    s.rays = rays;
    s.max_time = max_time;
    s.seed = seed;
    s.threads = threads;
    return s;
}

} // namespace room_test
