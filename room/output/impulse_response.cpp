#include "room/output/impulse_response.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sndfile.h>
#include <stdexcept>
#include <string>

#include "room/analysis/decay_analysis.h"
#include "room/analysis/frequency_bands.h"
#include "files/atomic_file.h"
#include "room/output/direct_sound.h"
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

std::vector<double> direct_energies(const PairTrace &pair, size_t first) {
    std::vector<double> energies;
    for (const BandEchogram &band : pair.bands)
        energies.push_back(first < band.echogram.size() ? band.echogram[first] : 0.0);
    return energies;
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

/// The band's part of the direct sound, placed at the arrival, as many samples as the response.
std::vector<double> placed_part(const DirectSound &direct, size_t b, size_t arrival, size_t length) {
    std::vector<double> placed(length, 0.0);
    const std::vector<double> &part = direct.parts[b];
    for (size_t i = 0; i < part.size(); ++i)
        if (arrival + i >= direct.lead && arrival + i - direct.lead < length)
            placed[arrival + i - direct.lead] = part[i];
    return placed;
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

/// The band's sound: its reverberant sound and its part of the direct sound. The noise's energy is the
/// echogram's only on average, and so is its interference with the direct sound; one factor on the
/// reverberant sound gives the band its echogram's energy, leaving the direct part as it is, so that the
/// bands' parts still sum to the pulse.
std::vector<double> band_sound(const BandEchogram &band, const FrequencyBand &range, const SynthesisFilter &filter,
                               const DirectSound &direct, size_t b, size_t first, BinEdges edge, double sample_rate,
                               double volume, double c, RayRandom &random) {
    ReverberantBand reverberant{band.echogram, first, edge, range.upper - range.lower};
    std::vector<double> sound = reverberant_sound(reverberant, filter, sample_rate, volume, c, random);
    std::vector<double> part = placed_part(direct, b, edge(first), sound.size());
    double factor = energy_factor(sound, part, std::accumulate(band.echogram.begin(), band.echogram.end(), 0.0));
    for (size_t n = 0; n < sound.size(); ++n)
        sound[n] = factor * sound[n] + part[n];
    return sound;
}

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


/// A pair's response and its bands' as signals whose squares sum to the echograms' energy.
struct PairSignals {
    std::vector<double> total;
    std::vector<std::vector<double>> bands;
    std::vector<const std::vector<double> *> all() const {
        std::vector<const std::vector<double> *> every{&total};
        for (const std::vector<double> &band : bands)
            every.push_back(&band);
        return every;
    }
};

PairSignals pair_signals(const PairTrace &pair, const BandSet &bands, double bin_width, double volume, double c,
                         uint64_t seed, bool per_band, double sample_rate) {
    if (pair.bands.empty())
        return {};
    if (pair.bands.size() != bands.size())
        throw std::invalid_argument("expected an echogram for each of the " + std::to_string(bands.size()) +
                                    " bands, got " + std::to_string(pair.bands.size()));
    BinEdges edge{bin_width * sample_rate};
    size_t length = edge(pair.bands[0].echogram.size()), first = direct_bin(pair);
    std::vector<FrequencyBand> ranges;
    std::vector<SynthesisFilter> filters;
    for (const FrequencyBand &band : analysis_bands(bands)) {
        ranges.push_back(synthesised_band(band, sample_rate));
        filters.push_back(synthesis_filter(ranges.back(), sample_rate));
    }
    DirectSound direct = direct_sound(direct_energies(pair, first), filters, sample_rate);
    PairSignals signals{std::vector<double>(length, 0.0), {}};
    for (size_t b = 0; b < pair.bands.size(); ++b) {
        RayRandom random(seed, 1000 + b, 0);
        std::vector<double> signal = band_sound(pair.bands[b], ranges[b], filters[b], direct, b, first, edge,
                                                sample_rate, volume, c, random);
        for (size_t n = 0; n < length; ++n)
            signals.total[n] += signal[n];
        if (per_band)
            signals.bands.push_back(std::move(signal));
    }
    // Before the arrival the bands' parts of the direct sound cancel, to rounding.
    std::fill(signals.total.begin(), signals.total.begin() + long(std::min(length, edge(first))), 0.0);
    // The bands' sounds are not quite orthogonal, so their energies add up to the total's only nearly; one
    // common factor gives the total the echograms' energy, as the strength G needs.
    double have = energy(signals.total), common = have > 0 ? std::sqrt(echogram_energy(pair) / have) : 1.0;
    auto scale = [common](std::vector<double> &signal) {
        for (double &x : signal)
            x *= common;
    };
    scale(signals.total);
    std::for_each(signals.bands.begin(), signals.bands.end(), scale);
    return signals;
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

RunResponses synthesise_run_responses(const std::vector<PairTrace> &pairs, const BandSet &bands, double bin_width,
                                      double volume, double c, uint64_t seed, WavLevel level, bool per_band,
                                      double sample_rate) {
    check_sample_rate(sample_rate, "sample rate");
    std::vector<PairSignals> signals;
    double peak = 0; // of the absolute signals, over every file
    for (const PairTrace &pair : pairs) {
        signals.push_back(pair_signals(pair, bands, bin_width, volume, c, seed, per_band, sample_rate));
        for (const std::vector<double> *signal : signals.back().all())
            for (double x : *signal)
                peak = std::max(peak, std::fabs(x));
    }
    RunResponses run;
    run.level = level;
    run.gain = level == WavLevel::absolute ? absolute_gain(bands.size()) : peak > 0 ? 0.9 / peak : 1.0;
    run.peak = peak * run.gain;
    auto response = [&](const std::vector<double> &signal) {
        ImpulseResponse r;
        r.sample_rate = sample_rate;
        r.gain = run.gain;
        r.level = level;
        r.samples.reserve(signal.size());
        for (double x : signal)
            r.samples.push_back(float(x * run.gain));
        return r;
    };
    for (const PairSignals &pair : signals) {
        run.pairs.push_back({response(pair.total), {}});
        for (const std::vector<double> &band : pair.bands)
            run.pairs.back().bands.push_back(response(band));
    }
    return run;
}

PairResponses synthesise_impulse_responses(const PairTrace &pair, const BandSet &bands, double bin_width,
                                           double volume, double c, uint64_t seed, WavLevel level, bool per_band,
                                           double sample_rate) {
    RunResponses run = synthesise_run_responses({pair}, bands, bin_width, volume, c, seed, level, per_band,
                                                sample_rate);
    return run.pairs.empty() ? PairResponses{} : std::move(run.pairs[0]);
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
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (response.level == WavLevel::absolute ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    MemoryFile memory;
    SF_VIRTUAL_IO io = memory_io();
    SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file)
        throw std::runtime_error(std::string("cannot encode the impulse response: ") + sf_strerror(nullptr));
    sf_count_t written = sf_write_float(file, response.samples.data(), sf_count_t(response.samples.size()));
    if (sf_close(file) != 0 || written != sf_count_t(response.samples.size()))
        throw std::runtime_error("cannot encode the impulse response");
    return std::move(memory.bytes);
}

void write_wav(const std::string &path, const ImpulseResponse &response) {
    write_file_atomically(path, wav_bytes(response));
}

} // namespace room
