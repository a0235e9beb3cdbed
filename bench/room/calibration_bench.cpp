/*
 * A calibration's cost at the size a real one has: a 588-triangle room of
 * 5 materials, 10 pairs (2 sources × 5 receivers), 10^5 rays per source per
 * step, absorption and scattering differentiated. Timed is one step of one
 * band (every pair traced and its EDT, T20, C80 and D50 differentiated), its
 * trace and its replay apart, beside the scalar tracer's simulation of the
 * same pairs (both sources heard at all receivers, all six bands) in the
 * same iteration; from the step, the whole calibration is projected as 6
 * bands × the steps a band takes to converge (counted on the same room with
 * fewer rays, where the fit's path is the same), a refused step costing
 * its trace alone. The process's peak resident memory is that of the step.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "figures.h"
#include "peak_memory.h"
#include "plugin_host.h"
#include "room/calibration/calibration.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"

namespace {

using support::manager;
namespace cal = room::calibration;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A 9 × 7 × 3.5 m box of 7 × 7 cells per wall (588 triangles) in five groups: floor, ceiling, the x and the
/// y walls, and an absorbing panel of four cells on the x = 0 wall.
const room::MeshRoom &bench_room() {
    static const room::MeshRoom shape = [] {
        room::TriangleMesh mesh = room::box_mesh({9, 7, 3.5}, 7);
        mesh.groups = {"floor", "ceiling", "x_walls", "y_walls", "panel"};
        for (size_t t = 0; t < mesh.triangles.size(); ++t) {
            room::Vec3 c{0, 0, 0};
            for (uint32_t v : mesh.triangles[t])
                c = c + mesh.vertices[v] * (1.0 / 3);
            uint32_t group = c.z < 1e-9 ? 0 : c.z > 3.5 - 1e-9 ? 1 : c.x < 1e-9 || c.x > 9 - 1e-9 ? 2 : 3;
            if (c.x < 1e-9 && c.y > 2 && c.y < 4 && c.z < 1.5)
                group = 4;
            mesh.group_of[t] = group;
        }
        return room::MeshRoom(mesh, "benchmark room");
    }();
    return shape;
}

std::vector<room::Material> materials(double absorption, double scattering) {
    std::vector<room::Material> out;
    for (const std::string &name : bench_room().material_names()) {
        room::Material m;
        m.name = name;
        m.absorption = room::all_bands(name == "panel" ? 0.6 : absorption);
        m.scattering = room::all_bands(scattering);
        m.specular_lobe_width = room::all_bands(0.05);
        out.push_back(m);
    }
    return out;
}


const std::vector<room::Vec3> sources = {{2, 2, 1.5}, {7, 5, 1.7}};
const std::vector<room::Vec3> receivers = {{4.5, 3.5, 1.2}, {1.5, 5.5, 1.6}, {8, 1, 1.3}, {6, 6, 1.1}, {3, 1, 2.2}};

/// The room with every source heard at every receiver.
room::RoomScene scene(double absorption, double scattering) {
    room::RoomScene s;
    s.shape = &bench_room();
    s.materials = materials(absorption, scattering);
    for (room::Vec3 p : sources)
        s.sources.emplace_back(p);
    for (room::Vec3 p : receivers)
        s.receivers.emplace_back(p);
    return s;
}

std::vector<cal::Pair> pairs() {
    std::vector<cal::Pair> out;
    for (room::Vec3 s : sources)
        for (room::Vec3 r : receivers)
            out.push_back({s, r});
    return out;
}

/// The "measured" room: a scalar simulation of the true materials at every pair, in one band.
cal::Measurements measurements(size_t band) {
    room::RoomScene truth = scene(0.12, 0.4);
    cal::Measurements m;
    m.bands = {band};
    room::TraceSettings settings;
    settings.rays = 100000;
    room::TraceResult t = room::trace(manager(), truth, settings);
    for (size_t s = 0; s < sources.size(); ++s)
        for (size_t r = 0; r < receivers.size(); ++r) {
            cal::MeasuredPair pair{sources[s], receivers[r], {}, ""};
            for (room::DecayParameter d : {room::DecayParameter::edt, room::DecayParameter::t20,
                                           room::DecayParameter::c80, room::DecayParameter::d50})
                pair.values[d] = {room::parameter_gradient(t.pair(s, r).bands[band].echogram, t.bin_width, d).value};
            m.pairs.push_back(pair);
        }
    return m;
}

/// The evaluations one band's fit makes: those whose Jacobian it uses (the start and every accepted step), and the
/// refused steps, which trace and need no replay.
struct BandSteps {
    size_t with_jacobian = 1, refused = 0;
};

/// The steps to convergence of one band, fitting both quantities with `rays` per source per step.
BandSteps steps_to_converge(uint64_t rays) {
    cal::CalibrationSettings s;
    s.fit = cal::FitQuantity::both;
    s.trace.rays = rays;
    s.check.rays = 8000;
    BandSteps steps;
    s.progress = [&](const cal::CalibrationStep &step) { ++(step.accepted ? steps.with_jacobian : steps.refused); };
    cal::calibrate(manager(), scene(0.25, 0.6), measurements(3), s);
    return steps;
}

void calibration_step(benchmark::State &state) {
    const uint64_t rays = uint64_t(state.range(0));
    const BandSteps steps = steps_to_converge(10000);
    room::RoomScene start = scene(0.25, 0.6);
    room::TraceSettings settings = room::wavefront::differentiable_trace();
    settings.rays = rays;
    settings.max_time = 1.5;
    cal::EchogramSeeds seeds = [&](size_t, const std::vector<double> &echogram) {
        std::vector<std::vector<double>> d_bins;
        for (room::DecayParameter d : {room::DecayParameter::edt, room::DecayParameter::t20, room::DecayParameter::c80,
                                       room::DecayParameter::d50})
            d_bins.push_back(room::parameter_gradient(echogram, settings.bin_width, d).d_bin);
        return d_bins;
    };
    double trace_seconds = 0, replay_seconds = 0, scalar_seconds = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        cal::PairTraces traces(manager(), start, 3, cal::WallValues::of(start, 3), cal::FitQuantity::both, pairs(),
                               settings);
        double traced = seconds_since(begin);
        begin = std::chrono::steady_clock::now();
        traces.gradients(seeds);
        double replayed = seconds_since(begin);
        state.SetIterationTime(traced + replayed);
        trace_seconds += traced, replay_seconds += replayed;
        begin = std::chrono::steady_clock::now();
        room::TraceSettings scalar;
        scalar.rays = rays;
        scalar.max_time = settings.max_time;
        room::trace(manager(), start, scalar);
        scalar_seconds += seconds_since(begin);
    }
    const double n = double(state.iterations()), step = (trace_seconds + replay_seconds) / n;
    const double band = double(steps.with_jacobian) * step + double(steps.refused) * trace_seconds / n;
    state.counters["step_s"] = step;
    state.counters["replay_share"] = replay_seconds / (trace_seconds + replay_seconds);
    state.counters["step_over_scalar_simulation"] = (trace_seconds + replay_seconds) / scalar_seconds;
    state.counters["steps_per_band"] = double(steps.with_jacobian + steps.refused);
    state.counters["refused_per_band"] = double(steps.refused);
    state.counters["projected_calibration_s"] = band * double(start.bands.size());
    state.counters["target_s"] = 120;
    state.counters["peak_rss_mib"] = double(support::peak_resident_bytes()) / (1 << 20);
    bench::report_figure("calibration_projected_s", state.counters["projected_calibration_s"],
                         "one step of one band " + std::to_string(step) + " s (a trace and a replay per source), " +
                             std::to_string(steps.with_jacobian + steps.refused) + " steps per band of which " +
                             std::to_string(steps.refused) + " refused (no replay), 6 bands");
    bench::report_figure("calibration_step_peak_mib", state.counters["peak_rss_mib"], "the process's peak");
}

BENCHMARK(calibration_step)->Arg(100000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
