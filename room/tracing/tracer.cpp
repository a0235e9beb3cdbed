#include "room/tracing/tracer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "room/acoustics/surface_models.h"
#include "room/geometry/local_frame.h"
#include "room/geometry/spherical_harmonics.h"
#include "room/tracing/fixed_sum.h"
#include "room/tracing/random.h"
#include "room/tracing/receiver_scoring.h"
#include "room/tracing/size_scattering.h"
#include "room/tracing/source_emission.h"
#include "room/tracing/interruption.h"

namespace room {
namespace {

constexpr double roulette_threshold = 1e-6; // −60 dB
constexpr double roulette_survival = 0.1;
constexpr uint64_t rays_per_block = 512;
constexpr size_t most_bands = 32;

/// The bands in groups of those that `same` pairs, each in the order of the bands.
template <class Same> std::vector<std::vector<size_t>> groups_of(size_t bands, Same &&same) {
    std::vector<std::vector<size_t>> groups;
    for (size_t band = 0; band < bands; ++band) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return same(g[0], band); });
        if (group == groups.end())
            groups.push_back({band});
        else
            group->push_back(band);
    }
    return groups;
}

/// Bands whose materials are the same everywhere, which see the same rays; air and directivity act per band.
std::vector<std::vector<size_t>> band_groups(const std::vector<Material> &materials, size_t bands) {
    return groups_of(bands, [&](size_t a, size_t b) {
        return std::all_of(materials.begin(), materials.end(), [&](const Material &m) {
            return m.absorption[a] == m.absorption[b] && m.scattering[a] == m.scattering[b] &&
                   m.specular_lobe_width[a] == m.specular_lobe_width[b];
        });
    });
}

/// The bands that go along the same paths, as `band_paths` asks.
std::vector<std::vector<size_t>> band_sets(const std::vector<Material> &materials, size_t bands,
                                           BandPaths band_paths) {
    if (band_paths == BandPaths::by_material)
        return band_groups(materials, bands);
    return groups_of(bands, [&](size_t a, size_t b) {
        return band_paths == BandPaths::together ||
               std::all_of(materials.begin(), materials.end(), [&](const Material &m) {
                   return m.scattering[a] == m.scattering[b] && m.specular_lobe_width[a] == m.specular_lobe_width[b];
               });
    });
}

/// The random stream of the rays that bands share: a hash of the materials of each group of equal bands
/// (`firsts`, a band of each), so that bands of equal materials see the same rays in any band set (an octave
/// and its third octaves), and bands of different ones independent rays.
uint64_t stream_of(const std::vector<Material> &materials, const std::vector<size_t> &firsts) {
    uint64_t hash = 0x9e3779b97f4a7c15ull;
    auto mix = [&](double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        hash = (hash ^ bits) * 0xbf58476d1ce4e5b9ull;
        hash ^= hash >> 31;
    };
    for (size_t band : firsts)
        for (const Material &m : materials)
            mix(m.absorption[band]), mix(m.scattering[band]), mix(m.specular_lobe_width[band]);
    return hash;
}

/// Rays of one source, of one batch, for one set of bands that share their paths.
struct Block {
    size_t set, source, batch;
    uint64_t first, last;
};

/// One band's bounce weights.
struct WeightTally {
    FixedSum sum;
    double min = std::numeric_limits<double>::infinity(), max = -min;

    void add(double weight) {
        sum.add(weight);
        min = std::min(min, weight), max = std::max(max, weight);
    }
    WeightTally &operator+=(const WeightTally &b) {
        sum += b.sum;
        min = std::min(min, b.min), max = std::max(max, b.max);
        return *this;
    }
};

/// Free paths, bounces and lost rays of paths that bands share.
struct Segments {
    FixedSum length_sum, square_sum;
    uint64_t count = 0, bounces = 0, lost = 0;

    Segments &operator+=(const Segments &b) {
        length_sum += b.length_sum, square_sum += b.square_sum;
        count += b.count, bounces += b.bounces, lost += b.lost;
        return *this;
    }
};

/// The paths of a set of bands: those the whole set went along, those each band went along with only
/// some of the others after a split, and each band's bounce weights.
struct PathTally {
    Segments whole;
    std::vector<Segments> apart;      ///< per band of the set
    std::vector<WeightTally> weights; ///< per band of the set

    void resize(size_t bands) { apart.resize(bands), weights.resize(bands); }
    PathTally &operator+=(const PathTally &b) {
        whole += b.whole;
        resize(std::max(apart.size(), b.apart.size()));
        for (size_t k = 0; k < b.apart.size(); ++k)
            apart[k] += b.apart[k], weights[k] += b.weights[k];
        return *this;
    }
};

/// One path of a ray and the bands that go along it; a split at a wall starts another.
struct Path {
    Vec3 position, direction;
    double travelled = 0;
    bool from_source = true;
    size_t reflections = 0;
    bool only_specular = true; ///< whether it has taken only the specular lobe at every reflection
    RayRandom random;
    size_t count = 0;                             ///< bands along it
    std::array<uint8_t, most_bands> at;           ///< each one's place in the set
    std::array<double, most_bands> weight;        ///< each one's energy weight

    /// Applies `f` to the segments of these bands: the whole set's, or each band's own.
    template <class F> void each_segments(PathTally &tally, size_t set_size, F &&f) const {
        if (count == set_size)
            f(tally.whole);
        else
            for (size_t k = 0; k < count; ++k)
                f(tally.apart[at[k]]);
    }
};

/// One receiver's bins in one band, while a worker traces a block.
struct BinTally {
    std::vector<FixedSum> energy;
    std::vector<FixedSum> harmonics; ///< per bin, the spatial order's harmonics, when asked for
    std::vector<uint64_t> hits;
    FixedSum direct;
    uint64_t direct_hits = 0;
    size_t low = std::numeric_limits<size_t>::max(), high = 0; ///< the bins touched
};

/// A worker's sums for the (set, source, batch) of its current block, until it moves on.
struct WorkerTally {
    const Block *key = nullptr;
    std::vector<BinTally> bins; ///< receiver-major, band-minor
    PathTally paths;
};

/// Everything traced, in sums whose order of adding does not matter.
struct PairSums {
    std::vector<std::vector<FixedSum>> batches; ///< per batch, per bin
    std::vector<FixedSum> harmonics;            ///< per bin, per harmonic
    std::vector<uint64_t> hits;
    FixedSum direct;
    uint64_t direct_hits = 0;
};

struct Setup {
    const RoomScene &scene;
    const TraceSettings &settings;
    const TracePlan &plan;
    std::vector<std::vector<size_t>> sets; ///< the bands traced on the same paths
    std::vector<uint64_t> streams;         ///< per set
    std::vector<SourceEmission<>> emissions; ///< source-major, set-minor
    BandValues air;
    double max_length;
    EchogramBins<double> bins;
    std::vector<double> radii_squared; ///< per receiver
    size_t harmonics;                  ///< per bin: 0 without a spatial order
    std::vector<double> frequencies;   ///< per band, with size scattering; none without
    std::vector<double> face_sizes;    ///< per face of the shape
};

struct Shared {
    std::vector<PairSums> pairs;          ///< (source, receiver, band)
    std::vector<PathTally> paths;         ///< (source, set)
    std::vector<std::mutex> batch_locks;  ///< (source, batch): the batches' energies
    std::vector<std::mutex> source_locks; ///< per source: what its batches share
};

void detect(const Setup &setup, const std::vector<size_t> &bands, const double *band_weight, size_t receiver,
            double path_length, const Path &path, Vec3 arrival, WorkerTally &tally) {
    size_t bin = setup.bins.bin(path_length);
    if (!(bin < setup.bins.count))
        return;
    const size_t band_count = setup.scene.bands.size();
    std::array<double, harmonic_count(most_ambisonic_order)> harmonics{};
    if (setup.harmonics)
        harmonics = real_spherical_harmonics(arrival);
    for (size_t k = 0; k < path.count; ++k) {
        size_t place = path.at[k], band = bands[place];
        double energy = path.weight[k] * band_weight[place] * air_factor(setup.air[band], path_length);
        BinTally &t = tally.bins[receiver * band_count + band];
        t.energy[bin].add(energy);
        ++t.hits[bin];
        for (size_t h = 0; h < setup.harmonics; ++h)
            t.harmonics[bin * setup.harmonics + h].add(energy * harmonics[h]);
        t.low = std::min(t.low, bin), t.high = std::max(t.high, bin);
        if (path.from_source) {
            t.direct.add(energy);
            ++t.direct_hits;
        }
    }
}

/// Keeps the bands of `path` for which `keep(k)` holds, in their order.
template <class Keep> void keep_bands(Path &path, Keep &&keep) {
    size_t kept = 0;
    for (size_t k = 0; k < path.count; ++k)
        if (keep(k))
            path.at[kept] = path.at[k], path.weight[kept++] = path.weight[k];
    path.count = kept;
}

/// Multiplies the path's weights by a bounce's; Russian roulette on the strongest band then ends the path
/// (false) or lets it go on, stronger by the odds against it.
bool weigh(Path &path, const double *bounce_weight) {
    double strongest = 0;
    for (size_t k = 0; k < path.count; ++k) {
        path.weight[k] *= bounce_weight[k];
        strongest = std::max(strongest, path.weight[k]);
    }
    if (!(strongest > 0))
        return false;
    if (strongest < roulette_threshold) {
        if (path.random.next_double() >= roulette_survival)
            return false;
        for (size_t k = 0; k < path.count; ++k)
            path.weight[k] /= roulette_survival;
    }
    return true;
}

/// The scattering of each of `count` bands at the reflection `hit` of a path arriving along `direction`:
/// the surface's, with size scattering its effective one (size_scattering.h). One mirror ray finds the
/// reflection's way on for every band that needs it.
void scattering_at(const Setup &setup, const Hit &hit, Vec3 direction, const size_t *bands, size_t count,
                   double *scattering) {
    const Material &material = setup.scene.materials[hit.material];
    for (size_t k = 0; k < count; ++k)
        scattering[k] = material.scattering[bands[k]];
    if (setup.frequencies.empty())
        return;
    ReflectionSize<double> size = reflection_size(setup.face_sizes, hit, direction);
    const double c = setup.scene.speed_of_sound;
    double way_on = -1; // not yet found
    for (size_t k = 0; k < count; ++k) {
        const double f = setup.frequencies[bands[k]];
        if (scattering[k] >= 1 || !(size.largest(f, c) > 0))
            continue;
        if (way_on < 0)
            way_on = mirror_way_on(*setup.scene.shape, hit, direction);
        scattering[k] = effective_scattering(scattering[k], size.scattering(f, way_on, c));
    }
}

/// Traces `path` to its end; the paths that split from it at a wall go onto `split`.
/// `band_weight` is the source's weight of each band of the set along the ray.
void trace_path(const Setup &setup, const SurfaceModels &models, const Block &block, const double *band_weight,
                Path path, std::vector<Path> &split, WorkerTally &tally) {
    const std::vector<size_t> &bands = setup.sets[block.set];
    const RoomScene &scene = setup.scene;
    PathTally &stats = tally.paths;
    std::array<double, most_bands> bounce_weight, scattering;
    std::array<size_t, most_bands> scene_band;
    for (;; path.from_source = false) {
        std::optional<Hit> hit = scene.shape->intersect(path.position, path.direction);
        if (!hit) {
            path.each_segments(stats, bands.size(), [](Segments &s) { ++s.lost; });
            return;
        }
        double segment = heard_length(hit->distance, path.travelled, setup.max_length);
        bool heard = !given_by_image_sources(path.only_specular, path.reflections, setup.settings.image_source_order);
        for (size_t r = 0; r < scene.receivers.size() && heard; ++r) {
            ReceiverCrossing<double> c = receiver_crossing(path.position, path.direction, segment,
                                                           scene.receivers[r].position, setup.radii_squared[r]);
            if (c.crosses)
                detect(setup, bands, band_weight, r, path.travelled + c.at, path, -path.direction, tally);
        }
        // The path that crosses the end counts too: leaving out the one segment that covers a given time
        // would leave out a length-biased one (the inspection paradox), about γ²/N of the mean for N paths.
        if (!path.from_source)
            path.each_segments(stats, bands.size(), [&](Segments &s) {
                s.length_sum.add(hit->distance);
                s.square_sum.add(hit->distance * hit->distance);
                ++s.count;
            });
        path.travelled += hit->distance;
        if (path.travelled >= setup.max_length)
            return;

        LocalFrame<Vec3> frame(hit->normal);
        for (size_t k = 0; k < path.count; ++k)
            scene_band[k] = bands[path.at[k]];
        // Where size scattering adds to the surface's own, each band's lobe goes by the sum.
        scattering_at(setup, *hit, path.direction, scene_band.data(), path.count, scattering.data());
        // Drawn last to first: the order the tracer has always drawn them in, so its streams stay.
        float u3 = path.random.next_float(), u2 = path.random.next_float(), u1 = path.random.next_float();
        SharedBounce bounce = models.scatter_bands(hit->material, scene_band.data(), path.count, scattering.data(),
                                                   frame.to_local(-path.direction), u1, u2, u3, bounce_weight.data());
        path.each_segments(stats, bands.size(), [](Segments &s) { ++s.bounces; });
        ++path.reflections;
        for (size_t k = 0; k < path.count; ++k)
            stats.weights[path.at[k]].add(bounce_weight[k]);
        path.position = hit->point;
        // Bands that drew another direction than the first go on along paths of their own, each with a
        // generator of its own drawn from this one's.
        for (size_t d = 1; d < bounce.directions; ++d) {
            Path other = path;
            other.random = path.random.branch();
            other.direction = normalize(frame.to_world(bounce.bounces[d].direction));
            other.only_specular = path.only_specular && bounce.bounces[d].lobe == specular_lobe;
            std::array<double, most_bands> weight;
            size_t n = 0;
            for (size_t k = 0; k < path.count; ++k)
                if (bounce.direction_of[k] == d)
                    weight[n++] = bounce_weight[k];
            keep_bands(other, [&](size_t k) { return bounce.direction_of[k] == d; });
            if (weigh(other, weight.data()))
                split.push_back(other);
        }
        if (bounce.directions > 1) {
            size_t n = 0;
            for (size_t k = 0; k < path.count; ++k)
                if (bounce.direction_of[k] == 0)
                    bounce_weight[n++] = bounce_weight[k];
            keep_bands(path, [&](size_t k) { return bounce.direction_of[k] == 0; });
        }
        if (!weigh(path, bounce_weight.data()))
            return;
        path.direction = normalize(frame.to_world(bounce.bounces[0].direction));
        path.only_specular = path.only_specular && bounce.bounces[0].lobe == specular_lobe;
    }
}

void trace_ray(const Setup &setup, const SurfaceModels &models, const Block &block, uint64_t ray,
               std::vector<Path> &split, WorkerTally &tally) {
    const std::vector<size_t> &bands = setup.sets[block.set];
    Path path{setup.scene.sources[block.source].position, {}, 0, true, 0, true,
              RayRandom(setup.settings.seed, setup.streams[block.set], ray), bands.size(), {}, {}};
    std::array<double, most_bands> emitted;
    path.direction = setup.emissions[block.source * setup.sets.size() + block.set].draw(path.random, emitted.data());
    for (size_t k = 0; k < bands.size(); ++k)
        path.at[k] = uint8_t(k), path.weight[k] = 1;
    split.clear();
    trace_path(setup, models, block, emitted.data(), path, split, tally);
    while (!split.empty()) {
        Path next = split.back();
        split.pop_back();
        trace_path(setup, models, block, emitted.data(), next, split, tally);
    }
}

std::vector<Block> blocks_of(const Setup &setup) {
    std::vector<Block> blocks;
    const uint64_t rays = setup.settings.rays, batches = setup.plan.batches;
    for (size_t set = 0; set < setup.sets.size(); ++set)
        for (size_t source = 0; source < setup.scene.sources.size(); ++source)
            for (size_t batch = setup.settings.part; batch < batches; batch += setup.settings.parts) {
                uint64_t end = (batch + 1) * rays / batches;
                for (uint64_t first = batch * rays / batches; first < end; first += rays_per_block)
                    blocks.push_back({set, source, batch, first, std::min(first + rays_per_block, end)});
            }
    return blocks;
}

WorkerTally empty_tally(const Setup &setup) {
    WorkerTally tally;
    tally.bins.resize(setup.scene.receivers.size() * setup.scene.bands.size());
    for (BinTally &t : tally.bins) {
        t.energy.resize(setup.plan.bins);
        t.hits.resize(setup.plan.bins);
        t.harmonics.resize(setup.plan.bins * setup.harmonics);
    }
    return tally;
}

/// Adds the worker's sums to the shared ones and clears them: each batch's energies under that batch's
/// lock, the counts and direct sums, which the batches of a source share, under the source's.
void flush(const Setup &setup, WorkerTally &tally, Shared &shared) {
    if (!tally.key)
        return;
    const Block &key = *tally.key;
    const size_t receivers = setup.scene.receivers.size(), band_count = setup.scene.bands.size();
    auto each_bin_tally = [&](auto &&add) {
        for (size_t r = 0; r < receivers; ++r)
            for (size_t band : setup.sets[key.set])
                add(tally.bins[r * band_count + band], shared.pairs[(key.source * receivers + r) * band_count + band]);
    };
    {
        std::lock_guard lock(shared.batch_locks[key.source * setup.plan.batches + key.batch]);
        each_bin_tally([&](BinTally &t, PairSums &sums) {
            std::vector<FixedSum> &energy = sums.batches[key.batch];
            for (size_t bin = t.low; bin <= t.high && bin < t.energy.size(); ++bin) {
                energy[bin] += t.energy[bin];
                t.energy[bin] = FixedSum();
            }
        });
    }
    std::lock_guard lock(shared.source_locks[key.source]);
    each_bin_tally([&](BinTally &t, PairSums &sums) {
        for (size_t bin = t.low; bin <= t.high && bin < t.hits.size(); ++bin) {
            sums.hits[bin] += t.hits[bin];
            t.hits[bin] = 0;
            for (size_t h = bin * setup.harmonics; h < (bin + 1) * setup.harmonics; ++h) {
                sums.harmonics[h] += t.harmonics[h];
                t.harmonics[h] = FixedSum();
            }
        }
        sums.direct += t.direct, sums.direct_hits += t.direct_hits;
        t.direct = FixedSum(), t.direct_hits = 0;
        t.low = std::numeric_limits<size_t>::max(), t.high = 0;
    });
    shared.paths[key.source * setup.sets.size() + key.set] += tally.paths;
    tally.paths = PathTally();
}

void run_workers(const kelvane::PluginManager &manager, const Setup &setup, const std::vector<Block> &blocks,
                 Shared &shared) {
    const unsigned threads = setup.plan.threads;
    std::vector<std::unique_ptr<SurfaceModels>> models; // one set per thread: instances are not shared
    for (unsigned i = 0; i < threads; ++i)
        models.push_back(std::make_unique<SurfaceModels>(manager, setup.scene.materials));
    std::atomic<size_t> next{0}, done{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&](size_t worker) {
        try {
            WorkerTally tally = empty_tally(setup);
            std::vector<Path> split; // the paths a ray's bands split into, still to trace
            for (size_t i; (i = next.fetch_add(1)) < blocks.size() && !failed;) {
                const Block &block = blocks[i];
                if (tally.key && (tally.key->set != block.set || tally.key->source != block.source ||
                                  tally.key->batch != block.batch))
                    flush(setup, tally, shared);
                tally.key = &block;
                tally.paths.resize(setup.sets[block.set].size());
                for (uint64_t ray = block.first; ray < block.last; ++ray) {
                    throw_if_interrupted(); // a relaxed load: nothing beside a ray's bounces
                    trace_ray(setup, *models[worker], block, ray, split, tally);
                }
                done.fetch_add(1);
            }
            flush(setup, tally, shared);
        } catch (...) {
            if (!failed.exchange(true))
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    for (size_t worker = 1; worker < threads; ++worker)
        pool.emplace_back(work, worker);
    if (setup.settings.progress) {
        std::thread first(work, 0);
        while (done.load() < blocks.size() && !failed) {
            setup.settings.progress(double(done.load()) / double(blocks.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        first.join();
        setup.settings.progress(1.0);
    } else {
        work(0);
    }
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

/// The statistics of the paths of the `k`-th band of the set of `t`.
PathStatistics statistics_of(const PathTally &t, size_t k) {
    Segments paths = t.whole;
    paths += t.apart.at(k);
    const WeightTally &w = t.weights.at(k);
    PathStatistics s;
    s.free_paths = paths.count;
    if (paths.count > 0) {
        double n = double(paths.count);
        FixedSum length = t.whole.length_sum, square = t.whole.square_sum;
        length += t.apart[k].length_sum, square += t.apart[k].square_sum;
        double mean = length.value() / n, mean_square = square.value() / n;
        s.mean_free_path = mean;
        s.free_path_relative_variance = (mean_square - mean * mean) / (mean * mean);
    }
    s.bounces = paths.bounces;
    s.mean_bounce_weight = paths.bounces > 0 ? w.sum.value() / double(paths.bounces) : 0;
    s.min_bounce_weight = paths.bounces > 0 ? w.min : 0;
    s.max_bounce_weight = paths.bounces > 0 ? w.max : 0;
    s.lost_rays = paths.lost;
    return s;
}

TraceResult result_of(const Setup &setup, Shared &shared) {
    const RoomScene &scene = setup.scene;
    const size_t receivers = scene.receivers.size(), band_count = scene.bands.size();
    TraceResult result;
    result.bands = scene.bands;
    result.plan = setup.plan;
    result.bin_width = setup.settings.bin_width;
    result.max_time = setup.plan.max_time;
    result.rays = setup.settings.rays;
    result.seed = setup.settings.seed;
    result.spatial_order = setup.harmonics ? setup.settings.spatial_order : 0;
    result.receivers = receivers;
    result.paths.assign(scene.sources.size(), std::vector<PathStatistics>(band_count));
    for (size_t s = 0; s < scene.sources.size(); ++s)
        for (size_t set = 0; set < setup.sets.size(); ++set)
            for (size_t k = 0; k < setup.sets[set].size(); ++k)
                result.paths[s][setup.sets[set][k]] = statistics_of(shared.paths[s * setup.sets.size() + set], k);
    for (size_t s = 0; s < scene.sources.size(); ++s)
        for (size_t r = 0; r < receivers; ++r) {
            PairTrace pair{s, r, std::vector<BandEchogram>(band_count), {}};
            double scale = receiver_scale(setup.settings.rays, setup.plan.receiver_radii[r]);
            for (size_t band = 0; band < band_count; ++band) {
                PairSums &sums = shared.pairs[(s * receivers + r) * band_count + band];
                BandEchogram &out = pair.bands[band];
                std::vector<FixedSum> total(setup.plan.bins);
                for (const std::vector<FixedSum> &batch : sums.batches) {
                    out.batches.emplace_back(setup.plan.bins);
                    for (size_t bin = 0; bin < setup.plan.bins; ++bin) {
                        out.batches.back()[bin] = batch[bin].value() * scale;
                        total[bin] += batch[bin];
                    }
                }
                sums.batches.clear();
                sums.batches.shrink_to_fit();
                for (const FixedSum &bin : total)
                    out.echogram.push_back(bin.value() * scale);
                out.hits = std::move(sums.hits);
                for (const FixedSum &h : sums.harmonics)
                    out.harmonics.push_back(h.value() * scale);
                out.direct_energy = sums.direct.value() * scale;
                out.direct_hits = sums.direct_hits;
            }
            result.pairs.push_back(std::move(pair));
        }
    return result;
}

} // namespace

PathStatistics TraceResult::pooled_paths(size_t band) const {
    PathStatistics pooled;
    double path_sum = 0, square_sum = 0, weight_sum = 0;
    pooled.min_bounce_weight = std::numeric_limits<double>::infinity();
    pooled.max_bounce_weight = -pooled.min_bounce_weight;
    for (const std::vector<PathStatistics> &source : paths) {
        const PathStatistics &p = source.at(band);
        double n = double(p.free_paths);
        path_sum += n * p.mean_free_path;
        square_sum += n * p.mean_free_path * p.mean_free_path * (1 + p.free_path_relative_variance);
        weight_sum += double(p.bounces) * p.mean_bounce_weight;
        pooled.free_paths += p.free_paths, pooled.bounces += p.bounces, pooled.lost_rays += p.lost_rays;
        if (p.bounces > 0) {
            pooled.min_bounce_weight = std::min(pooled.min_bounce_weight, p.min_bounce_weight);
            pooled.max_bounce_weight = std::max(pooled.max_bounce_weight, p.max_bounce_weight);
        }
    }
    if (pooled.free_paths > 0) {
        double mean = path_sum / double(pooled.free_paths);
        pooled.mean_free_path = mean;
        pooled.free_path_relative_variance = (square_sum / double(pooled.free_paths) - mean * mean) / (mean * mean);
    }
    if (pooled.bounces > 0)
        pooled.mean_bounce_weight = weight_sum / double(pooled.bounces);
    else
        pooled.min_bounce_weight = pooled.max_bounce_weight = 0;
    return pooled;
}

namespace {

Setup setup_of(const RoomScene &scene, const TraceSettings &settings, const TracePlan &plan) {
    if (scene.bands.size() > most_bands)
        throw std::invalid_argument("bands: expected at most " + std::to_string(most_bands));
    if (settings.parts == 0 || settings.part >= settings.parts)
        throw std::invalid_argument("trace: expected a share below the number of shares");
    if (settings.spatial_order > most_ambisonic_order)
        throw std::invalid_argument("trace: expected a spatial order from 0 to " +
                                    std::to_string(most_ambisonic_order) + ", got " +
                                    std::to_string(settings.spatial_order));
    Setup setup{scene,
                settings,
                plan,
                {},
                {},
                {},
                scene.air_coefficients(),
                plan.max_time * scene.speed_of_sound,
                {scene.speed_of_sound, settings.bin_width, plan.bins},
                {},
                settings.spatial_order ? harmonic_count(settings.spatial_order) : 0,
                {},
                {}};
    for (double radius : plan.receiver_radii)
        setup.radii_squared.push_back(radius * radius);
    // A set's stream is that of its groups of equal bands (a band of each), so that an octave band and its
    // third octaves see the same rays.
    std::vector<std::vector<size_t>> groups = band_groups(scene.materials, scene.bands.size());
    setup.sets = band_sets(scene.materials, scene.bands.size(), settings.band_paths);
    for (const std::vector<size_t> &set : setup.sets) {
        std::vector<size_t> firsts;
        for (const std::vector<size_t> &group : groups)
            if (std::find(set.begin(), set.end(), group[0]) != set.end())
                firsts.push_back(group[0]);
        setup.streams.push_back(stream_of(scene.materials, firsts));
    }
    if (scene.size_scattering) {
        for (size_t band = 0; band < scene.bands.size(); ++band)
            setup.frequencies.push_back(scene.bands.exact_centre(band));
        setup.face_sizes = scene.shape->face_sizes();
    }
    for (const Source &source : scene.sources)
        for (const std::vector<size_t> &set : setup.sets)
            setup.emissions.emplace_back(source, set);
    return setup;
}

Shared empty_shared(const Setup &setup) {
    const RoomScene &scene = setup.scene;
    Shared shared;
    shared.pairs.resize(scene.sources.size() * scene.receivers.size() * scene.bands.size());
    for (PairSums &sums : shared.pairs) {
        sums.batches.assign(setup.plan.batches, std::vector<FixedSum>(setup.plan.bins));
        sums.hits.assign(setup.plan.bins, 0);
        sums.harmonics.resize(setup.plan.bins * setup.harmonics);
    }
    shared.paths.resize(scene.sources.size() * setup.sets.size());
    for (size_t i = 0; i < shared.paths.size(); ++i)
        shared.paths[i].resize(setup.sets[i % setup.sets.size()].size());
    return shared;
}

/// Visits every sum of `shared` in one fixed order, as a reference to its units.
template <class Visit>
void each_sum(Shared &shared, Visit &&visit) {
    for (PairSums &sums : shared.pairs) {
        for (std::vector<FixedSum> &batch : sums.batches)
            for (FixedSum &bin : batch)
                visit.sum(bin);
        for (uint64_t &hits : sums.hits)
            visit.count(hits);
        for (FixedSum &h : sums.harmonics)
            visit.sum(h);
        visit.sum(sums.direct);
        visit.count(sums.direct_hits);
    }
    auto segments = [&](Segments &s) {
        visit.sum(s.length_sum), visit.sum(s.square_sum);
        visit.count(s.count), visit.count(s.bounces), visit.count(s.lost);
    };
    for (PathTally &t : shared.paths) {
        segments(t.whole);
        for (Segments &s : t.apart)
            segments(s);
        for (WeightTally &w : t.weights)
            visit.sum(w.sum);
    }
}

TraceSums sums_of(Shared &shared) {
    struct {
        std::vector<__int128> *units;
        void sum(FixedSum &s) { units->push_back(s.units()); }
        void count(uint64_t &n) { units->push_back(__int128(n)); }
    } out;
    TraceSums sums;
    out.units = &sums.units;
    each_sum(shared, out);
    for (const PathTally &t : shared.paths)
        for (const WeightTally &w : t.weights)
            sums.lowest.push_back(w.min), sums.highest.push_back(w.max);
    return sums;
}

void load_sums(const TraceSums &sums, Shared &shared) {
    struct {
        const std::vector<__int128> *units;
        size_t next = 0;
        void sum(FixedSum &s) { s = FixedSum::from_units(units->at(next++)); }
        void count(uint64_t &n) { n = uint64_t(units->at(next++)); }
    } in;
    in.units = &sums.units;
    each_sum(shared, in);
    size_t extremes = 0;
    for (const PathTally &t : shared.paths)
        extremes += t.weights.size();
    if (in.next != sums.units.size() || sums.lowest.size() != extremes || sums.highest.size() != extremes)
        throw std::invalid_argument("trace: the sums do not belong to this scene and plan");
    size_t next = 0;
    for (PathTally &t : shared.paths)
        for (WeightTally &w : t.weights)
            w.min = sums.lowest[next], w.max = sums.highest[next++];
}

/// Every batch of rays of `setup` traced into `shared`.
void trace_all(const kelvane::PluginManager &manager, const Setup &setup, Shared &shared) {
    shared.batch_locks = std::vector<std::mutex>(setup.scene.sources.size() * setup.plan.batches);
    shared.source_locks = std::vector<std::mutex>(setup.scene.sources.size());
    run_workers(manager, setup, blocks_of(setup), shared);
}

} // namespace

TraceSums trace_sums(const kelvane::PluginManager &manager, const RoomScene &scene, const TraceSettings &settings) {
    TracePlan plan = plan_trace(scene, settings);
    Setup setup = setup_of(scene, settings, plan);
    Shared shared = empty_shared(setup);
    trace_all(manager, setup, shared);
    return sums_of(shared);
}

TraceResult finish_trace(const RoomScene &scene, const TraceSettings &settings, const TraceSums &sums) {
    TracePlan plan = plan_trace(scene, settings);
    Setup setup = setup_of(scene, settings, plan);
    Shared shared = empty_shared(setup);
    load_sums(sums, shared);
    return result_of(setup, shared);
}

TraceResult trace(const kelvane::PluginManager &manager, const RoomScene &scene, const TraceSettings &settings) {
    TracePlan plan = plan_trace(scene, settings);
    Setup setup = setup_of(scene, settings, plan);
    Shared shared = empty_shared(setup);
    trace_all(manager, setup, shared);
    return result_of(setup, shared);
}

} // namespace room
