#include "room/output/impulse_response.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sndfile.h>
#include <stdexcept>
#include <string>
#include <thread>

#include "room/analysis/decay_analysis.h"
#include "room/analysis/frequency_bands.h"
#include "files/atomic_file.h"
#include "room/output/direct_sound.h"
#include "room/output/response_parts.h"
#include "room/output/reverberant_sound.h"
#include "room/output/synthesis_filter.h"
#include "room/tracing/random.h"

namespace room {
namespace {

/// The first bin that holds energy in any band: the direct sound's, or the first reflection's when the
/// direct path is blocked. The echograms' length when there is none.
size_t direct_bin(const PairTrace &pair) {
    size_t first = pair.bands.empty() ? 0 : pair.bands[0].echogram.size();
    for (const BandEchogram &band : pair.bands)
        first = std::min(first, arrival_bin(band.echogram));
    return first;
}

double echogram_energy(const PairTrace &pair) {
    double sum = 0;
    for (const BandEchogram &band : pair.bands)
        sum += std::accumulate(band.echogram.begin(), band.echogram.end(), 0.0);
    return sum;
}

double energy(const std::vector<double> &signal) {
    double sum = 0;
    for (double x : signal)
        sum += x * x;
    return sum;
}

/// The image sources' arrivals; without them, the first bin's energy as one pulse at its start.
std::vector<Arrival> arrivals_of(const PairTrace &pair, size_t first, BinEdges edge, double sample_rate) {
    std::vector<Arrival> arrivals;
    for (const EarlyArrival &early : pair.early)
        arrivals.push_back({early.time * sample_rate, early.energy, early.direction});
    if (!pair.early.empty())
        return arrivals;
    std::vector<double> energies;
    Vec3 mean; // of the directions the bin's sound came from: its first-order harmonics
    for (const BandEchogram &band : pair.bands) {
        energies.push_back(first < band.echogram.size() ? band.echogram[first] : 0.0);
        size_t count = band.echogram.empty() ? 0 : band.harmonics.size() / band.echogram.size();
        if (count >= 4 && first < band.echogram.size())
            mean = mean + Vec3{band.harmonics[first * count + 3], band.harmonics[first * count + 1],
                               band.harmonics[first * count + 2]};
    }
    return {{double(edge(first)), energies, length(mean) > 0 ? normalize(mean) : Vec3{1, 0, 0}}};
}

/// Band b's echogram less what the image sources' arrivals put in it: what the noise has to carry.
std::vector<double> reverberant_echogram(const PairTrace &pair, size_t b, double bin_width) {
    std::vector<double> rest = pair.bands[b].echogram;
    for (const EarlyArrival &early : pair.early) {
        size_t bin = size_t(early.time / bin_width);
        if (bin < rest.size())
            rest[bin] = std::max(0.0, rest[bin] - early.energy[b]);
    }
    return rest;
}

/// The g ≥ 0 for which g r + d holds the energy `wanted`: the root of g² |r|² + 2 g r·d + |d|² = wanted.
double energy_factor(const std::vector<double> &r, const std::vector<double> &d, double wanted) {
    double rr = energy(r), rd = 0;
    for (size_t n = 0; n < r.size(); ++n)
        rd += r[n] * d[n];
    if (!(rr > 0))
        return 1;
    double discriminant = rd * rd - rr * (energy(d) - wanted);
    return std::max(0.0, (-rd + std::sqrt(std::max(discriminant, 0.0))) / rr);
}

/// What one band's sound is made of.
struct BandParts {
    const BandEchogram &band;
    const std::vector<double> &reverberant; ///< the echogram less the arrivals'
    const std::vector<double> &pulses;      ///< the band's parts of the arrivals' pulses, placed
};

/// A file in memory for libsndfile's virtual input and output.
struct MemoryFile {
    std::string bytes;
    sf_count_t position = 0;
};

SF_VIRTUAL_IO memory_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *user) { return sf_count_t(static_cast<MemoryFile *>(user)->bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void *user) {
        auto *file = static_cast<MemoryFile *>(user);
        sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? sf_count_t(file->bytes.size()) : 0;
        file->position = std::max<sf_count_t>(0, base + offset);
        return file->position;
    };
    io.read = [](void *out, sf_count_t count, void *user) {
        auto *file = static_cast<MemoryFile *>(user);
        sf_count_t available = std::max<sf_count_t>(0, sf_count_t(file->bytes.size()) - file->position);
        sf_count_t n = std::min(count, available);
        std::copy_n(file->bytes.data() + file->position, n, static_cast<char *>(out));
        file->position += n;
        return n;
    };
    io.write = [](const void *in, sf_count_t count, void *user) {
        auto *file = static_cast<MemoryFile *>(user);
        if (file->bytes.size() < size_t(file->position + count))
            file->bytes.resize(size_t(file->position + count));
        std::copy_n(static_cast<const char *>(in), count, file->bytes.data() + file->position);
        file->position += count;
        return count;
    };
    io.tell = [](void *user) { return static_cast<MemoryFile *>(user)->position; };
    return io;
}

} // namespace

std::string sample_rate_range() {
    char text[64];
    std::snprintf(text, sizeof text, "a sample rate in Hz from %g to %g", lowest_sample_rate, highest_sample_rate);
    return text;
}

void check_sample_rate(double rate, const std::string &name) {
    if (!(rate >= lowest_sample_rate && rate <= highest_sample_rate)) {
        char got[32];
        std::snprintf(got, sizeof got, "%g", rate);
        throw std::invalid_argument(name + ": expected " + sample_rate_range() + ", got " + got);
    }
}

double absolute_gain(size_t bands) { return std::sqrt(4 * M_PI * 10.0 * 10.0 / double(std::max<size_t>(bands, 1))); }

ResponseParts synthesise_parts(const PairTrace &pair, const BandSet &bands, double bin_width, double volume,
                               double c, uint64_t seed, const PartsWanted &kept, double sample_rate) {
    if (pair.bands.size() != bands.size())
        throw std::invalid_argument("expected an echogram for each of the " + std::to_string(bands.size()) +
                                    " bands, got " + std::to_string(pair.bands.size()));
    ResponseParts parts;
    parts.sample_rate = sample_rate;
    parts.edge = BinEdges{bin_width * sample_rate};
    parts.length = parts.edge(pair.bands[0].echogram.size());
    parts.first = direct_bin(pair);
    std::vector<FrequencyBand> ranges;
    for (const FrequencyBand &band : analysis_bands(bands)) {
        ranges.push_back(synthesised_band(band, sample_rate));
        parts.filters.push_back(synthesis_filter(ranges.back(), sample_rate));
        parts.bandwidths.push_back(ranges.back().upper - ranges.back().lower);
    }
    parts.arrivals = arrivals_of(pair, parts.first, parts.edge, sample_rate);
    std::vector<std::vector<double>> energies;
    std::vector<double> times;
    for (const Arrival &arrival : parts.arrivals) {
        energies.push_back(arrival.energies);
        times.push_back(arrival.at);
    }
    std::vector<std::vector<double>> placed = placed_arrivals(energies, times, parts.filters, sample_rate, parts.length,
                                                              std::max(1u, std::thread::hardware_concurrency()));
    parts.total.assign(parts.length, 0.0);
    for (size_t b = 0; b < pair.bands.size(); ++b) {
        RayRandom random(seed, 1000 + b, 0);
        parts.reverberant.push_back(reverberant_echogram(pair, b, bin_width));
        BandParts band{pair.bands[b], parts.reverberant[b], placed[b]};
        ReverberantBand reverberant{band.reverberant, parts.first, parts.edge, ranges[b].upper - ranges[b].lower};
        std::vector<double> impulses = weighted_impulses(reverberant, parts.filters[b], sample_rate, volume, c, random);
        std::vector<double> steered = impulses;
        steer_impulses(steered, reverberant, parts.filters[b], sample_rate);
        std::vector<double> signal = sound_of_impulses(steered, reverberant, parts.filters[b]);
        double wanted = std::accumulate(band.band.echogram.begin(), band.band.echogram.end(), 0.0);
        // The noise's energy is the echogram's only on average, and so is its interference with the pulses;
        // one factor on the reverberant sound gives the band its echogram's energy, leaving the pulses as
        // they are, so that the bands' parts still sum to them.
        parts.factors.push_back(energy_factor(signal, band.pulses, wanted));
        for (size_t n = 0; n < parts.length; ++n)
            signal[n] = parts.factors[b] * signal[n] + band.pulses[n];
        for (size_t n = 0; n < parts.length; ++n)
            parts.total[n] += signal[n];
        if (kept.bands)
            parts.bands.push_back(std::move(signal));
        if (kept.impulses)
            parts.impulses.push_back(std::move(impulses));
    }
    // Before the first arrival the bands' parts of its pulse cancel, to rounding.
    size_t onset = size_t(std::floor(parts.arrivals[0].at));
    parts.silent = std::min(parts.length, size_t(double(onset) / parts.edge.samples_per_bin) == parts.first
                                              ? onset : parts.edge(parts.first));
    std::fill(parts.total.begin(), parts.total.begin() + long(parts.silent), 0.0);
    // The bands' sounds are not quite orthogonal, so their energies add up to the total's only nearly; one
    // common factor gives the total the echograms' energy, as the strength G needs.
    double have = energy(parts.total);
    parts.common = have > 0 ? std::sqrt(echogram_energy(pair) / have) : 1.0;
    return parts;
}

double response_gain(const std::vector<std::vector<double>> &channels, double common, WavLevel level,
                     size_t bands) {
    double peak = 0;
    for (const std::vector<double> &channel : channels)
        for (double x : channel)
            peak = std::max(peak, std::fabs(x * common));
    return level == WavLevel::absolute ? absolute_gain(bands) : peak > 0 ? 0.9 / peak : 1.0;
}

ImpulseResponse scaled_response(const std::vector<std::vector<double>> &channels, double scale, double gain,
                                WavLevel level, double sample_rate) {
    ImpulseResponse r;
    r.sample_rate = sample_rate;
    r.gain = gain;
    r.level = level;
    r.channels = channels.size();
    size_t frames = channels.empty() ? 0 : channels[0].size();
    r.samples.resize(frames * r.channels);
    for (size_t c = 0; c < r.channels; ++c)
        for (size_t n = 0; n < frames; ++n)
            r.samples[n * r.channels + c] = float(channels[c][n] * scale);
    return r;
}

RunResponses synthesise_run_responses(const std::vector<PairTrace> &pairs, const BandSet &bands, double bin_width,
                                      double volume, double c, uint64_t seed, WavLevel level, bool per_band,
                                      double sample_rate) {
    check_sample_rate(sample_rate, "sample rate");
    std::vector<ResponseParts> parts;
    double peak = 0; // of every file's signal at the echograms' energy
    for (const PairTrace &pair : pairs) {
        parts.push_back(pair.bands.empty() ? ResponseParts{}
                                           : synthesise_parts(pair, bands, bin_width, volume, c, seed,
                                                              {per_band, false}, sample_rate));
        const ResponseParts &p = parts.back();
        auto louder = [&](const std::vector<double> &signal) {
            for (double x : signal)
                peak = std::max(peak, std::fabs(x * p.common));
        };
        louder(p.total);
        std::for_each(p.bands.begin(), p.bands.end(), louder);
    }
    RunResponses run;
    run.level = level;
    run.gain = level == WavLevel::absolute ? absolute_gain(bands.size()) : peak > 0 ? 0.9 / peak : 1.0;
    run.peak = peak * run.gain;
    for (const ResponseParts &p : parts) {
        PairResponses responses;
        if (!p.total.empty()) {
            responses.total = scaled_response({p.total}, p.common * run.gain, run.gain, level, sample_rate);
            for (const std::vector<double> &signal : p.bands)
                responses.bands.push_back(scaled_response({signal}, p.common * run.gain, run.gain, level, sample_rate));
        }
        run.pairs.push_back(std::move(responses));
    }
    return run;
}

RunResponses at_one_gain(std::vector<PairResponses> pairs, WavLevel level) {
    auto every = [&](auto visit) {
        for (PairResponses &pair : pairs) {
            visit(pair.total);
            std::for_each(pair.bands.begin(), pair.bands.end(), visit);
        }
    };
    double gain = INFINITY;
    every([&](ImpulseResponse &r) { gain = std::min(gain, r.gain); });
    RunResponses run;
    run.level = level;
    run.gain = std::isfinite(gain) ? gain : 1.0;
    every([&](ImpulseResponse &r) {
        for (float &x : r.samples) {
            x = float(double(x) * run.gain / r.gain);
            run.peak = std::max(run.peak, std::fabs(double(x)));
        }
        r.gain = run.gain;
    });
    run.pairs = std::move(pairs);
    return run;
}

PairResponses synthesise_impulse_responses(const PairTrace &pair, const BandSet &bands, double bin_width,
                                           double volume, double c, uint64_t seed, WavLevel level, bool per_band,
                                           double sample_rate) {
    RunResponses run = synthesise_run_responses({pair}, bands, bin_width, volume, c, seed, level, per_band,
                                                sample_rate);
    return std::move(run.pairs[0]);
}

ImpulseResponse synthesise_impulse_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                            double volume, double c, uint64_t seed, double sample_rate) {
    return synthesise_impulse_responses(pair, bands, bin_width, volume, c, seed, WavLevel::normalised, false,
                                        sample_rate)
        .total;
}

std::string wav_bytes(const ImpulseResponse &response) {
    SF_INFO info{};
    info.samplerate = int(response.sample_rate);
    info.channels = int(response.channels);
    info.format = SF_FORMAT_WAV | (response.level == WavLevel::absolute ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    MemoryFile memory;
    SF_VIRTUAL_IO io = memory_io();
    SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file)
        throw std::runtime_error(std::string("cannot encode the impulse response: ") + sf_strerror(nullptr));
    // Frames of interleaved channels, as many samples as the file's frames times its channels.
    sf_count_t written = sf_write_float(file, response.samples.data(), sf_count_t(response.samples.size()));
    if (sf_close(file) != 0 || written != sf_count_t(response.samples.size()))
        throw std::runtime_error("cannot encode the impulse response");
    return std::move(memory.bytes);
}

void write_wav(const std::string &path, const ImpulseResponse &response) {
    write_file_atomically(path, wav_bytes(response));
}

} // namespace room
