#include "room/tracing/trace_plan.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "room/acoustics/reverberation_formulas.h"
#include "zarn/jit.h"

namespace room {
namespace {

constexpr double decays_traced = 1.5; // times T60: 90 dB
constexpr double shortest_trace = 0.3;
constexpr double addressable_bytes = 0x1p47; // the user address space of a 64-bit machine
constexpr double default_clearance = 0.9; // of a default sphere from the nearest surface or source

// Stream formatting keeps messages short: 0.05 reads "0.05", where std::to_string would give
// "0.050000".
std::string number_text(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

double bytes_per_band_bin(const RoomScene &scene, const EchogramMemory &memory, size_t batches, unsigned threads) {
    double per_thread = double(threads) * double(scene.receivers.size()) * memory.per_thread_receiver;
    double per_pair = double(scene.pairs()) * (memory.per_pair + double(batches) * memory.per_pair_batch);
    return per_thread + per_pair;
}

/// The receiver's distance to the nearest surface or source.
double clearance(const RoomScene &scene, size_t r) {
    double room = scene.shape->distance_to_surface(scene.receivers[r].position);
    for (size_t s = 0; s < scene.sources.size(); ++s)
        room = std::min(room, scene.distance(s, r));
    return room;
}

/// A given radius, or the default one, shrunk where the sphere would reach a surface or a source.
double planned_radius(const RoomScene &scene, size_t r, const TraceSettings &settings) {
    if (scene.receivers[r].radius > 0)
        return scene.receivers[r].radius;
    double radius = default_receiver_radius(scene.shape->volume(), settings.rays, scene.speed_of_sound,
                                            settings.bin_width);
    return std::min(radius, default_clearance * clearance(scene, r));
}

void check_receivers(const RoomScene &scene, const std::vector<double> &radii, const InputNames &names) {
    for (size_t r = 0; r < scene.receivers.size(); ++r) {
        Vec3 at = scene.receivers[r].position;
        double radius = radii[r], clearance = scene.shape->distance_to_surface(at);
        std::string sphere = scene.receiver_name(r) + ": its sphere of radius " + number_text(radius) + " m";
        if (!(radius < clearance))
            throw std::invalid_argument(sphere + " does not fit in the room, " + number_text(clearance) +
                                        " m from the nearest surface; move it or give a smaller " + names("radius"));
        for (size_t s = 0; s < scene.sources.size(); ++s)
            if (scene.distance(s, r) == 0)
                throw std::invalid_argument(scene.receiver_name(r) + " is at " + scene.source_name(s) +
                                            "; move them apart");
            else if (!(scene.distance(s, r) > radius))
                throw std::invalid_argument(sphere + " holds " + scene.source_name(s) + ", " +
                                            number_text(scene.distance(s, r)) +
                                            " m away; move them apart or give a smaller " + names("radius"));
    }
}

/// Refuses echograms beyond the memory available, or beyond any memory when that is unknown.
void check_memory(const RoomScene &scene, const TracePlan &plan, const TraceSettings &settings, double bins,
                  size_t bands, double bytes, bool by_thread) {
    const InputNames &name = settings.names;
    if (!(bytes <= addressable_bytes))
        throw std::invalid_argument(name("max_time") + ": " + number_text(plan.max_time) + " s in bins of " +
                                    number_text(settings.bin_width) + " s is too many bins to hold: " +
                                    number_text(bins) + " of them would need about " + memory_text(bytes));
    size_t available = available_memory_bytes();
    if (available == 0 || bytes <= 0.8 * double(available))
        return;
    std::ostringstream reason;
    reason << name("max_time") << ": a trace of " << plan.max_time << " s"
           << (plan.automatic ? " (1.5 times the predicted T60 of " + number_text(plan.predicted_t60) + " s at " +
                                    scene.bands.name(plan.longest_band) + ")"
                              : "")
           << " needs about " << memory_text(bytes) << " for the echograms of " << bands
           << (bands == 1 ? " band" : " bands") << (by_thread ? ", " : " and ") << scene.pairs()
           << (scene.pairs() == 1 ? " pair" : " pairs");
    if (by_thread)
        reason << " and " << plan.threads << " threads";
    reason << "; " << memory_text(double(available)) << " is available: give a shorter " << name("max_time")
           << ", fewer " << (by_thread ? "bands, pairs or " + name("threads") : std::string("bands or pairs"));
    throw std::invalid_argument(reason.str());
}

} // namespace

std::vector<double> planned_receiver_radii(const RoomScene &scene, const TraceSettings &settings) {
    std::vector<double> radii;
    for (size_t r = 0; r < scene.receivers.size(); ++r)
        radii.push_back(planned_radius(scene, r, settings));
    return radii;
}

double automatic_max_time(const RoomScene &scene) {
    BandValues absorption = scene.mean_absorption(), air = scene.air_coefficients();
    double longest = 0, farthest = 0;
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        RoomFigures figures{scene.shape->volume(), scene.surface_area(), absorption[band], air[band],
                            scene.speed_of_sound};
        longest = std::max(longest, sabine_time(figures));
    }
    // The latest direct sound is added to the decay, so that the farthest receiver still gets the
    // whole decay after its first arrival.
    for (size_t s = 0; s < scene.sources.size(); ++s)
        for (size_t r = 0; r < scene.receivers.size(); ++r)
            farthest = std::max(farthest, scene.distance(s, r));
    // 17 m at 340 m/s and a longest T60 of 1 s give 0.05 + 1.5 = 1.55 s. An infinite T60 passes
    // through as infinity, for plan_trace to report.
    return std::max(farthest / scene.speed_of_sound + decays_traced * longest, shortest_trace);
}

void check_max_time(double max_time, const std::string &name) {
    if (!(max_time >= 0 && std::isfinite(max_time)))
        throw std::invalid_argument(name + ": expected a finite number of seconds, or 0 for the room's own length, "
                                           "got " + number_text(max_time));
}

TracePlan plan_trace(const RoomScene &scene, const TraceSettings &settings, const EchogramMemory &memory) {
    const InputNames &name = settings.names;
    scene.check();
    if (settings.rays == 0)
        throw std::invalid_argument(name("rays") + ": expected a positive number of rays");
    if (!(settings.bin_width > 0 && std::isfinite(settings.bin_width)))
        throw std::invalid_argument("bin width: expected a positive time");
    check_max_time(settings.max_time, name("max_time"));
    TracePlan plan;
    BandValues absorption = scene.mean_absorption(), air = scene.air_coefficients();
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        double t60 = sabine_time({scene.shape->volume(), scene.surface_area(), absorption[band], air[band],
                                  scene.speed_of_sound});
        if (!(t60 <= plan.predicted_t60))
            plan.predicted_t60 = t60, plan.longest_band = band;
    }
    plan.automatic = settings.max_time == 0;
    plan.max_time = plan.automatic ? automatic_max_time(scene) : settings.max_time;
    if (!std::isfinite(plan.max_time))
        throw std::invalid_argument(name("max_time") + ": the room does not decay at " +
                                    scene.bands.name(plan.longest_band) +
                                    " (no absorption and no air), so its length cannot follow the decay; give " +
                                    name("max_time"));
    double bins = std::ceil(plan.max_time / settings.bin_width);
    plan.batches = size_t(std::min<uint64_t>(ray_batches, settings.rays));
    plan.threads = settings.threads ? settings.threads : unsigned(std::max<size_t>(1, jit_thread_count()));
    plan.receiver_radii = planned_receiver_radii(scene, settings);
    for (size_t r = 0; r < scene.receivers.size(); ++r) {
        plan.receiver_clearances.push_back(clearance(scene, r));
        plan.largest_radii.push_back(default_clearance * plan.receiver_clearances.back());
    }
    check_receivers(scene, plan.receiver_radii, name);

    const size_t bands = memory.bands ? memory.bands : scene.bands.size();
    double bytes = bins * double(bands) * bytes_per_band_bin(scene, memory, plan.batches, plan.threads);
    check_memory(scene, plan, settings, bins, bands, bytes, memory.per_thread_receiver > 0);
    plan.bins = size_t(bins);
    plan.memory_bytes = size_t(bytes);
    return plan;
}

size_t available_memory_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);)
        if (line.rfind("MemAvailable:", 0) == 0)
            return size_t(std::stoull(line.substr(13))) * 1024;
    // Reached where the file cannot be opened, as on systems without /proc, or lacks the line.
    return 0;
}

std::string memory_text(double bytes) {
    const char *units[] = {"bytes", "kB", "MB", "GB", "TB"};
    size_t unit = 0;
    // Steps of 1000, not 1024: 1.53e9 bytes are divided three times and print as "1.5 GB". The
    // bound on the unit leaves larger amounts in TB.
    while (bytes >= 1000 && unit + 1 < std::size(units))
        bytes /= 1000, ++unit;
    std::ostringstream text;
    text.precision(bytes < 10 ? 2 : 3);
    text << bytes << " " << units[unit];
    return text.str();
}

} // namespace room
