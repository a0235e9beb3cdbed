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
#include "room/tracing/source_emission.h"
#include "room/tracing/interruption.h"

namespace room {
namespace {

constexpr double roulette_threshold = 1e-6; // −60 dB
constexpr double roulette_survival = 0.1;
constexpr uint64_t rays_per_block = 512;
// The size of trace_ray's fixed array of band weights; setup_of refuses a scene with more bands.
constexpr size_t most_bands = 32;

/// Bands whose materials are the same everywhere share their rays; air and directivity act per band.
std::vector<std::vector<size_t>> band_groups(const std::vector<Material> &materials, size_t bands) {
    // Exact equality, so that sharing rays changes no band's result. It also carries over from
    // band to band, which is why comparing with a group's first band is enough.
    auto same = [&](size_t a, size_t b) {
        return std::all_of(materials.begin(), materials.end(), [&](const Material &m) {
            return m.absorption[a] == m.absorption[b] && m.scattering[a] == m.scattering[b] &&
                   m.specular_lobe_width[a] == m.specular_lobe_width[b];
        });
    };
    std::vector<std::vector<size_t>> groups;
    // If bands 0 and 2 are equal and 1 differs, the groups are {0, 2} and {1}. The first band of a
    // group later stands for all of it, in stream_of and in the scattering.
    for (size_t band = 0; band < bands; ++band) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return same(g[0], band); });
        if (group == groups.end())
            groups.push_back({band});
        else
            group->push_back(band);
    }
    return groups;
}

/// The random stream of a group: a hash of its materials, so that bands of equal materials see the same rays
/// in any band set (an octave and its third octaves), and bands of different ones independent rays.
uint64_t stream_of(const std::vector<Material> &materials, size_t band) {
    uint64_t hash = 0x9e3779b97f4a7c15ull;
    // Each value is mixed into the hash so far, so the order of the materials counts as well as
    // their values. The unsigned product wraps by definition.
    auto mix = [&](double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        hash = (hash ^ bits) * 0xbf58476d1ce4e5b9ull;
        hash ^= hash >> 31;
    };
    for (const Material &m : materials)
        mix(m.absorption[band]), mix(m.scattering[band]), mix(m.specular_lobe_width[band]);
    return hash;
}

/// Rays of one source, of one batch, for one group of bands.
struct Block {
    size_t group, source, batch;
    // Ray numbers from first up to but not including last, counted over all the source's rays
    // rather than within the batch.
    uint64_t first, last;
};

// Running sums from which statistics_of forms the mean free path, its variance and the bounce
// weights.
struct PathTally {
    FixedSum path_sum, path_square_sum, weight_sum;
    uint64_t paths = 0, bounces = 0, lost = 0;
    // An empty tally starts at +inf and −inf, so merging it changes no extreme. max_weight is
    // initialised from min_weight and has to be declared after it.
    double min_weight = std::numeric_limits<double>::infinity(), max_weight = -min_weight;

    PathTally &operator+=(const PathTally &b) {
        path_sum += b.path_sum, path_square_sum += b.path_square_sum, weight_sum += b.weight_sum;
        paths += b.paths, bounces += b.bounces, lost += b.lost;
        min_weight = std::min(min_weight, b.min_weight), max_weight = std::max(max_weight, b.max_weight);
        return *this;
    }
};

/// One receiver's bins in one band, while a worker traces a block.
struct BinTally {
    std::vector<FixedSum> energy;
    std::vector<FixedSum> harmonics; ///< per bin, the spatial order's harmonics, when asked for
    std::vector<uint64_t> hits;
    FixedSum direct;
    uint64_t direct_hits = 0;
    // Untouched, low lies above high, so flush's loops over the range do nothing.
    size_t low = std::numeric_limits<size_t>::max(), high = 0; ///< the bins touched
};

/// A worker's sums for the (group, source, batch) of its current block, until it moves on.
struct WorkerTally {
    // Points into the block list of run_workers, which outlives the tally; null until the first
    // block is taken.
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
    std::vector<std::vector<size_t>> groups;
    std::vector<uint64_t> streams;         ///< per group
    std::vector<SourceEmission<>> emissions; ///< source-major, group-minor
    BandValues air;
    double max_length;
    EchogramBins<double> bins;
    std::vector<double> radii_squared; ///< per receiver
    size_t harmonics; ///< per bin: 0 without a spatial order
};

// What the workers add to. The pairs' hits and direct sums and the path tallies are guarded by the
// source's lock, the batches' energies by the batch's own.
struct Shared {
    std::vector<PairSums> pairs;          ///< (source, receiver, band)
    std::vector<PathTally> paths;         ///< (source, group)
    std::vector<std::mutex> batch_locks;  ///< (source, batch): the batches' energies
    std::vector<std::mutex> source_locks; ///< per source: what its batches share
};

void detect(const Setup &setup, const std::vector<size_t> &bands, const double *band_weight, size_t receiver,
            double path_length, double weight, bool direct, Vec3 arrival, WorkerTally &tally) {
    size_t bin = setup.bins.bin(path_length);
    if (!(bin < setup.bins.count))
        return;
    const size_t band_count = setup.scene.bands.size();
    std::array<double, harmonic_count(most_ambisonic_order)> harmonics{};
    if (setup.harmonics)
        harmonics = real_spherical_harmonics(arrival);
    for (size_t k = 0; k < bands.size(); ++k) {
        size_t band = bands[k];
        double energy = weight * band_weight[k] * air_factor(setup.air[band], path_length);
        BinTally &t = tally.bins[receiver * band_count + band];
        t.energy[bin].add(energy);
        ++t.hits[bin];
        for (size_t h = 0; h < setup.harmonics; ++h)
            t.harmonics[bin * setup.harmonics + h].add(energy * harmonics[h]);
        t.low = std::min(t.low, bin), t.high = std::max(t.high, bin);
        if (direct) {
            t.direct.add(energy);
            ++t.direct_hits;
        }
    }
}

void trace_ray(const Setup &setup, const SurfaceModels &models, const Block &block, uint64_t ray, WorkerTally &tally) {
    const std::vector<size_t> &bands = setup.groups[block.group];
    const RoomScene &scene = setup.scene;
    PathTally &stats = tally.paths;
    RayRandom random(setup.settings.seed, setup.streams[block.group], ray);
    std::array<double, most_bands> band_weight;
    Vec3 position = scene.sources[block.source].position;
    Vec3 direction = setup.emissions[block.source * setup.groups.size() + block.group].draw(random, band_weight.data());
    double weight = 1, travelled = 0;
    size_t reflections = 0;
    bool only_specular = true;
    for (bool from_source = true;; from_source = false) {
        std::optional<Hit> hit = scene.shape->intersect(position, direction);
        if (!hit) {
            ++stats.lost;
            return;
        }
        double segment = heard_length(hit->distance, travelled, setup.max_length);
        bool heard = !given_by_image_sources(only_specular, reflections, setup.settings.image_source_order);
        for (size_t r = 0; r < scene.receivers.size() && heard; ++r) {
            ReceiverCrossing<double> c = receiver_crossing(position, direction, segment, scene.receivers[r].position,
                                                           setup.radii_squared[r]);
            if (c.crosses)
                detect(setup, bands, band_weight.data(), r, travelled + c.at, weight, from_source, -direction, tally);
        }
        // The path that crosses the end counts too: leaving out the one segment that covers a given time
        // would leave out a length-biased one (the inspection paradox), about γ²/N of the mean for N paths.
        if (!from_source) {
            stats.path_sum.add(hit->distance);
            stats.path_square_sum.add(hit->distance * hit->distance);
            ++stats.paths;
        }
        travelled += hit->distance;
        if (travelled >= setup.max_length)
            return;

        LocalFrame<Vec3> frame(hit->normal);
        Bounce bounce = models.scatter(hit->material, bands[0], frame.to_local(-direction), random.next_float(),
                                       random.next_float(), random.next_float());
        ++stats.bounces, ++reflections;
        only_specular = only_specular && bounce.lobe == specular_lobe;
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

// Batches of one group and source follow each other, and so do the blocks of one batch, so a
// worker often keeps its key from block to block and flushes less.
std::vector<Block> blocks_of(const Setup &setup) {
    std::vector<Block> blocks;
    const uint64_t rays = setup.settings.rays, batches = setup.plan.batches;
    for (size_t group = 0; group < setup.groups.size(); ++group)
        for (size_t source = 0; source < setup.scene.sources.size(); ++source)
            for (size_t batch = setup.settings.part; batch < batches; batch += setup.settings.parts) {
                // Multiplying before dividing spreads the remainder: 100 rays in 16 batches start
                // at 0, 6, 12, 18, 25, with no gap or overlap. The loop above steps by the number
                // of shares, so share 1 of 4 takes batches 1, 5, 9 and 13.
                uint64_t end = (batch + 1) * rays / batches;
                // 12500 rays make 24 full blocks and a last one of 212.
                for (uint64_t first = batch * rays / batches; first < end; first += rays_per_block)
                    blocks.push_back({group, source, batch, first, std::min(first + rays_per_block, end)});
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
            for (size_t band : setup.groups[key.group])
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
    shared.paths[key.source * setup.groups.size() + key.group] += tally.paths;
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
            for (size_t i; (i = next.fetch_add(1)) < blocks.size() && !failed;) {
                const Block &block = blocks[i];
                if (tally.key && (tally.key->group != block.group || tally.key->source != block.source ||
                                  tally.key->batch != block.batch))
                    flush(setup, tally, shared);
                tally.key = &block;
                for (uint64_t ray = block.first; ray < block.last; ++ray) {
                    throw_if_interrupted(); // a relaxed load: nothing beside a ray's bounces
                    trace_ray(setup, *models[worker], block, ray, tally);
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

PathStatistics statistics_of(const PathTally &t) {
    PathStatistics s;
    s.free_paths = t.paths;
    if (t.paths > 0) {
        double mean = t.path_sum.value() / double(t.paths);
        // Free paths of 2 and 4 m have the mean 3 and the mean square 10, so the relative variance
        // is (10 − 9) / 9 ≈ 0.11.
        double mean_square = t.path_square_sum.value() / double(t.paths);
        s.mean_free_path = mean;
        s.free_path_relative_variance = (mean_square - mean * mean) / (mean * mean);
    }
    s.bounces = t.bounces;
    s.mean_bounce_weight = t.bounces > 0 ? t.weight_sum.value() / double(t.bounces) : 0;
    // Without bounces the tally still holds its infinities, which are reported as 0.
    s.min_bounce_weight = t.bounces > 0 ? t.min_weight : 0;
    s.max_bounce_weight = t.bounces > 0 ? t.max_weight : 0;
    s.lost_rays = t.lost;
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
        for (size_t g = 0; g < setup.groups.size(); ++g)
            for (size_t band : setup.groups[g])
                result.paths[s][band] = statistics_of(shared.paths[s * setup.groups.size() + g]);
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
        // The sums are rebuilt from each source's mean and variance, so that sources weigh by
        // their number of paths. Two paths with mean 3 and relative variance 1/9 give back 2 · 9 ·
        // 10/9 = 20, which is 2² + 4².
        path_sum += n * p.mean_free_path;
        square_sum += n * p.mean_free_path * p.mean_free_path * (1 + p.free_path_relative_variance);
        weight_sum += double(p.bounces) * p.mean_bounce_weight;
        pooled.free_paths += p.free_paths, pooled.bounces += p.bounces, pooled.lost_rays += p.lost_rays;
        // A source without bounces reports 0 for its extremes, which would wrongly become the
        // pooled minimum.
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
                band_groups(scene.materials, scene.bands.size()),
                {},
                {},
                scene.air_coefficients(),
                plan.max_time * scene.speed_of_sound,
                {scene.speed_of_sound, settings.bin_width, plan.bins},
                {},
                settings.spatial_order ? harmonic_count(settings.spatial_order) : 0};
    for (double radius : plan.receiver_radii)
        setup.radii_squared.push_back(radius * radius);
    for (const std::vector<size_t> &group : setup.groups)
        setup.streams.push_back(stream_of(scene.materials, group[0]));
    for (const Source &source : scene.sources)
        for (const std::vector<size_t> &group : setup.groups)
            setup.emissions.emplace_back(source, group);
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
    shared.paths.resize(scene.sources.size() * setup.groups.size());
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
    for (PathTally &t : shared.paths) {
        visit.sum(t.path_sum), visit.sum(t.path_square_sum), visit.sum(t.weight_sum);
        visit.count(t.paths), visit.count(t.bounces), visit.count(t.lost);
    }
}

TraceSums sums_of(Shared &shared) {
    struct {
        std::vector<__int128> *units;
        void sum(FixedSum &s) { units->push_back(s.units()); }
        // Counts are widened to 128 bits without loss, so that they share one list with the sums.
        void count(uint64_t &n) { units->push_back(__int128(n)); }
    } out;
    TraceSums sums;
    out.units = &sums.units;
    each_sum(shared, out);
    // Extremes are doubles that combine by minimum and maximum rather than by adding, so they are
    // kept apart from the units.
    for (const PathTally &t : shared.paths)
        sums.lowest.push_back(t.min_weight), sums.highest.push_back(t.max_weight);
    return sums;
}

void load_sums(const TraceSums &sums, Shared &shared) {
    struct {
        const std::vector<__int128> *units;
        size_t next = 0;
        // Too few units make at() throw std::out_of_range during the walk; too many are found by
        // the comparison after it.
        void sum(FixedSum &s) { s = FixedSum::from_units(units->at(next++)); }
        void count(uint64_t &n) { n = uint64_t(units->at(next++)); }
    } in;
    in.units = &sums.units;
    each_sum(shared, in);
    if (in.next != sums.units.size() || sums.lowest.size() != shared.paths.size() ||
        sums.highest.size() != shared.paths.size())
        throw std::invalid_argument("trace: the sums do not belong to this scene and plan");
    for (size_t i = 0; i < shared.paths.size(); ++i)
        shared.paths[i].min_weight = sums.lowest[i], shared.paths[i].max_weight = sums.highest[i];
}

/// Every batch of rays of `setup` traced into `shared`.
void trace_all(const kelvane::PluginManager &manager, const Setup &setup, Shared &shared) {
    // Mutexes can be neither copied nor moved, so the vectors are made at full size and replaced
    // whole, before any worker starts.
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

// Traces nothing, and so needs no plugin manager. Scene and settings have to give the same bins,
// batches and groups as when the sums were made, and the ray count enters the scale.
TraceResult finish_trace(const RoomScene &scene, const TraceSettings &settings, const TraceSums &sums) {
    TracePlan plan = plan_trace(scene, settings);
    Setup setup = setup_of(scene, settings, plan);
    Shared shared = empty_shared(setup);
    load_sums(sums, shared);
    return result_of(setup, shared);
}

// Equals trace_sums followed by finish_trace for a run that covers all batches, without the detour
// through the list of units.
TraceResult trace(const kelvane::PluginManager &manager, const RoomScene &scene, const TraceSettings &settings) {
    TracePlan plan = plan_trace(scene, settings);
    Setup setup = setup_of(scene, settings, plan);
    Shared shared = empty_shared(setup);
    trace_all(manager, setup, shared);
    return result_of(setup, shared);
}

} // namespace room
