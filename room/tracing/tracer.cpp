#include "room/tracing/tracer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

#include "room/geometry/local_frame.h"
#include "room/tracing/fixed_sum.h"
#include "room/tracing/random.h"
#include "room/acoustics/surface_models.h"

namespace room {
namespace {

constexpr double roulette_threshold = 1e-6; // −60 dB
constexpr double roulette_survival = 0.1;
constexpr uint64_t rays_per_block = 512;

/// Bands whose materials are the same everywhere share their rays; air acts per band at the receiver.
std::vector<std::vector<size_t>> band_groups(const std::vector<Material> &materials) {
    auto same = [&](size_t a, size_t b) {
        return std::all_of(materials.begin(), materials.end(), [&](const Material &m) {
            return m.absorption[a] == m.absorption[b] && m.scattering[a] == m.scattering[b] &&
                   m.specular_lobe_width[a] == m.specular_lobe_width[b];
        });
    };
    std::vector<std::vector<size_t>> groups;
    for (size_t band = 0; band < band_count; ++band) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return same(g[0], band); });
        if (group == groups.end())
            groups.push_back({band});
        else
            group->push_back(band);
    }
    return groups;
}

struct BandTally {
    std::vector<FixedSum> energy;
    std::vector<uint64_t> hits;
    FixedSum direct;
    uint64_t direct_hits = 0;
};

struct GroupTally {
    FixedSum path_sum, path_square_sum, weight_sum;
    uint64_t paths = 0, bounces = 0, lost = 0;
    double min_weight = std::numeric_limits<double>::infinity(), max_weight = -min_weight;
};

struct Tally {
    std::vector<BandTally> bands;
    std::vector<GroupTally> groups;
};

struct Setup {
    const RoomScene &scene;
    const TraceSettings &settings;
    std::vector<std::vector<size_t>> groups;
    BandValues air;
    double radius, max_length;
    size_t bins;
};

/// Where along the segment origin + s·direction, 0 ≤ s ≤ length, it meets the receiver sphere; −1 if not.
double receiver_crossing(Vec3 origin, Vec3 direction, double length, Vec3 centre, double radius) {
    Vec3 to_centre = centre - origin;
    double closest = dot(to_centre, direction);
    double discriminant = closest * closest - (dot(to_centre, to_centre) - radius * radius);
    if (discriminant < 0)
        return -1;
    double half_chord = std::sqrt(discriminant);
    if (closest + half_chord < 0 || closest - half_chord > length)
        return -1;
    return std::clamp(closest, 0.0, length);
}

void detect(const Setup &setup, const std::vector<size_t> &bands, double path_length, double weight, bool direct,
            Tally &tally) {
    size_t bin = size_t(path_length / setup.scene.speed_of_sound / setup.settings.bin_width);
    if (bin >= setup.bins)
        return;
    for (size_t band : bands) {
        double energy = weight * std::exp(-setup.air[band] * path_length);
        BandTally &t = tally.bands[band];
        t.energy[bin].add(energy);
        ++t.hits[bin];
        if (direct) {
            t.direct.add(energy);
            ++t.direct_hits;
        }
    }
}

void trace_ray(const Setup &setup, const SurfaceModels &models, size_t group, uint64_t ray, Tally &tally) {
    const std::vector<size_t> &bands = setup.groups[group];
    const RoomScene &scene = setup.scene;
    GroupTally &stats = tally.groups[group];
    RayRandom random(setup.settings.seed, bands[0], ray);
    Vec3 position = scene.source.position, direction = uniform_sphere(random);
    double weight = 1, travelled = 0;
    for (bool from_source = true;; from_source = false) {
        std::optional<Hit> hit = scene.shape->intersect(position, direction);
        if (!hit) {
            ++stats.lost;
            return;
        }
        double segment = std::min(hit->distance, setup.max_length - travelled);
        double s = receiver_crossing(position, direction, segment, scene.receiver.position, setup.radius);
        if (s >= 0)
            detect(setup, bands, travelled + s, weight, from_source, tally);
        travelled += hit->distance;
        if (travelled >= setup.max_length)
            return;
        if (!from_source) {
            stats.path_sum.add(hit->distance);
            stats.path_square_sum.add(hit->distance * hit->distance);
            ++stats.paths;
        }

        LocalFrame<Vec3> frame(hit->normal);
        Bounce bounce = models.scatter(hit->material, bands[0], frame.to_local(-direction), random.next_float(),
                                       random.next_float(), random.next_float());
        ++stats.bounces;
        stats.weight_sum.add(bounce.weight);
        stats.min_weight = std::min(stats.min_weight, bounce.weight);
        stats.max_weight = std::max(stats.max_weight, bounce.weight);
        if (!(bounce.weight > 0))
            return;
        weight *= bounce.weight;
        if (weight < roulette_threshold) {
            if (random.next_double() >= roulette_survival)
                return;
            weight /= roulette_survival;
        }
        position = hit->point;
        direction = normalize(frame.to_world(bounce.direction));
    }
}

Tally empty_tally(const Setup &setup) {
    Tally tally;
    tally.bands.resize(band_count);
    for (BandTally &band : tally.bands) {
        band.energy.resize(setup.bins);
        band.hits.resize(setup.bins);
    }
    tally.groups.resize(setup.groups.size());
    return tally;
}

void merge(Tally &into, const Tally &from) {
    for (size_t band = 0; band < band_count; ++band) {
        BandTally &a = into.bands[band];
        const BandTally &b = from.bands[band];
        for (size_t bin = 0; bin < a.energy.size(); ++bin) {
            a.energy[bin] += b.energy[bin];
            a.hits[bin] += b.hits[bin];
        }
        a.direct += b.direct;
        a.direct_hits += b.direct_hits;
    }
    for (size_t g = 0; g < into.groups.size(); ++g) {
        GroupTally &a = into.groups[g];
        const GroupTally &b = from.groups[g];
        a.path_sum += b.path_sum, a.path_square_sum += b.path_square_sum, a.weight_sum += b.weight_sum;
        a.paths += b.paths, a.bounces += b.bounces, a.lost += b.lost;
        a.min_weight = std::min(a.min_weight, b.min_weight), a.max_weight = std::max(a.max_weight, b.max_weight);
    }
}

TraceResult result_of(const Setup &setup, const Tally &tally) {
    TraceResult result;
    result.bin_width = setup.settings.bin_width;
    result.max_time = setup.max_length / setup.scene.speed_of_sound;
    result.receiver_radius = setup.radius;
    result.rays = setup.settings.rays;
    double scale = 1.0 / (double(setup.settings.rays) * M_PI * setup.radius * setup.radius);
    result.bands.resize(band_count);
    for (size_t g = 0; g < setup.groups.size(); ++g) {
        const GroupTally &stats = tally.groups[g];
        for (size_t band : setup.groups[g]) {
            const BandTally &t = tally.bands[band];
            BandTrace &out = result.bands[band];
            for (size_t bin = 0; bin < setup.bins; ++bin)
                out.echogram.push_back(t.energy[bin].value() * scale);
            out.hits = t.hits;
            out.direct_energy = t.direct.value() * scale;
            out.direct_hits = t.direct_hits;
            out.free_paths = stats.paths;
            if (stats.paths > 0) {
                double mean = stats.path_sum.value() / double(stats.paths);
                double mean_square = stats.path_square_sum.value() / double(stats.paths);
                out.mean_free_path = mean;
                out.free_path_relative_variance = (mean_square - mean * mean) / (mean * mean);
            }
            out.bounces = stats.bounces;
            if (stats.bounces > 0) {
                out.mean_bounce_weight = stats.weight_sum.value() / double(stats.bounces);
                out.min_bounce_weight = stats.min_weight;
                out.max_bounce_weight = stats.max_weight;
            }
            out.lost_rays = stats.lost;
        }
    }
    return result;
}

void run_workers(const kelvane::PluginManager &manager, const Setup &setup, std::vector<Tally> &tallies) {
    size_t blocks_per_group = (setup.settings.rays + rays_per_block - 1) / rays_per_block;
    size_t blocks = blocks_per_group * setup.groups.size();
    std::vector<std::unique_ptr<SurfaceModels>> models; // one set per thread: instances are not shared
    for (size_t i = 0; i < tallies.size(); ++i)
        models.push_back(std::make_unique<SurfaceModels>(manager, setup.scene.materials));
    std::atomic<size_t> next{0}, done{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&](size_t worker) {
        try {
            for (size_t block; (block = next.fetch_add(1)) < blocks && !failed;) {
                size_t group = block / blocks_per_group;
                uint64_t first = (block % blocks_per_group) * rays_per_block;
                uint64_t last = std::min<uint64_t>(first + rays_per_block, setup.settings.rays);
                for (uint64_t ray = first; ray < last; ++ray)
                    trace_ray(setup, *models[worker], group, ray, tallies[worker]);
                done.fetch_add(1);
            }
        } catch (...) {
            if (!failed.exchange(true))
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (size_t worker = 1; worker < tallies.size(); ++worker)
        threads.emplace_back(work, worker);
    if (setup.settings.progress) {
        std::thread first(work, 0);
        while (done.load() < blocks && !failed) {
            setup.settings.progress(double(done.load()) / double(blocks));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        first.join();
        setup.settings.progress(1.0);
    } else {
        work(0);
    }
    for (std::thread &t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

TraceResult trace(const kelvane::PluginManager &manager, const RoomScene &scene, const TraceSettings &settings) {
    scene.check();
    if (settings.rays == 0)
        throw std::invalid_argument("rays: expected a positive number of rays");
    if (!(settings.bin_width > 0))
        throw std::invalid_argument("bin width: expected a positive time");
    if (!(settings.max_time >= 0 && std::isfinite(settings.max_time)))
        throw std::invalid_argument("max time: expected a positive number of seconds (0: automatic)");
    double radius = scene.receiver_radius(settings.rays, settings.bin_width);
    double max_time = settings.max_time > 0 ? settings.max_time : scene.automatic_max_time();
    Setup setup{scene,  settings, band_groups(scene.materials), scene.air_coefficients(), radius,
                max_time * scene.speed_of_sound, size_t(std::ceil(max_time / settings.bin_width))};

    unsigned threads = settings.threads ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<Tally> tallies;
    for (unsigned i = 0; i < threads; ++i)
        tallies.push_back(empty_tally(setup));
    run_workers(manager, setup, tallies);
    for (unsigned i = 1; i < threads; ++i)
        merge(tallies[0], tallies[i]);
    return result_of(setup, tallies[0]);
}

} // namespace room
