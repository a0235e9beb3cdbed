#include "room/output/impulse_response.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sndfile.h>
#include <stdexcept>
#include <string>

#include "room/output/atomic_file.h"
#include "room/tracing/random.h"

namespace room {
namespace {

constexpr double max_reflection_density = 10000; // per second: beyond this the ear hears noise

/// A band-pass biquad `octaves` wide around `centre` (Bristow-Johnson's audio EQ cookbook).
struct BandPass {
    double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    BandPass(double centre, double octaves, double sample_rate) {
        double w0 = 2 * M_PI * centre / sample_rate;
        double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
        double a0 = 1 + alpha;
        b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    }
    double operator()(double x) {
        double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

std::vector<double> dirac_sequence(size_t length, double sample_rate, double volume, double c, size_t arrival,
                                   RayRandom &random) {
    std::vector<double> sequence(length, 0.0);
    if (arrival < length)
        sequence[arrival] = 1.0;
    for (size_t n = arrival + 1; n < length; ++n) {
        double t = double(n) / sample_rate;
        double density = std::min(4 * M_PI * c * c * c * t * t / volume, max_reflection_density);
        if (random.next_double() < density / sample_rate)
            sequence[n] = random.next_double() < 0.5 ? -1.0 : 1.0;
    }
    return sequence;
}

/// The band's sequence, filtered, then scaled bin by bin to the echogram's energy.
std::vector<double> band_signal(const BandEchogram &band, double centre, double octaves, size_t per_bin,
                                double sample_rate, double volume, double c, RayRandom &random) {
    size_t length = band.echogram.size() * per_bin;
    size_t arrival = 0;
    while (arrival < band.echogram.size() && !(band.echogram[arrival] > 0))
        ++arrival;
    std::vector<double> signal = dirac_sequence(length, sample_rate, volume, c, arrival * per_bin, random);
    BandPass first(centre, octaves, sample_rate), second(centre, octaves, sample_rate);
    for (double &x : signal)
        x = second(first(x));
    for (size_t bin = 0; bin < band.echogram.size(); ++bin) {
        double noise = 0;
        for (size_t n = bin * per_bin; n < (bin + 1) * per_bin; ++n)
            noise += signal[n] * signal[n];
        double scale = noise > 0 ? std::sqrt(band.echogram[bin] / noise) : 0.0;
        for (size_t n = bin * per_bin; n < (bin + 1) * per_bin; ++n)
            signal[n] *= scale;
    }
    return signal;
}

/// The bands overlap a little in frequency; one common factor per bin gives each bin the sum of the
/// bands' energies exactly.
void restore_bin_energies(std::vector<double> &signal, const PairTrace &pair, size_t per_bin) {
    for (size_t bin = 0; bin * per_bin < signal.size(); ++bin) {
        double wanted = 0, have = 0;
        for (const BandEchogram &band : pair.bands)
            wanted += band.echogram[bin];
        for (size_t n = bin * per_bin; n < (bin + 1) * per_bin; ++n)
            have += signal[n] * signal[n];
        double scale = have > 0 ? std::sqrt(wanted / have) : 0.0;
        for (size_t n = bin * per_bin; n < (bin + 1) * per_bin; ++n)
            signal[n] *= scale;
    }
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

} // namespace

double absolute_gain() { return std::sqrt(4 * M_PI * 10.0 * 10.0); }

PairResponses synthesise_impulse_responses(const PairTrace &pair, const BandSet &bands, double bin_width,
                                           double volume, double c, uint64_t seed, WavLevel level, bool per_band,
                                           double sample_rate) {
    size_t per_bin = size_t(std::lround(bin_width * sample_rate));
    size_t length = pair.bands.empty() ? 0 : pair.bands[0].echogram.size() * per_bin;
    double octaves = bands.width() == BandSet::Width::octave ? 1.0 : 1.0 / 3.0;
    std::vector<double> sum(length, 0.0);
    std::vector<std::vector<double>> band_signals;
    for (size_t b = 0; b < pair.bands.size(); ++b) {
        RayRandom random(seed, 1000 + b, 0);
        std::vector<double> signal =
            band_signal(pair.bands[b], bands.exact_centre(b), octaves, per_bin, sample_rate, volume, c, random);
        for (size_t n = 0; n < length; ++n)
            sum[n] += signal[n];
        if (per_band)
            band_signals.push_back(std::move(signal));
    }
    restore_bin_energies(sum, pair, per_bin);
    double peak = 0;
    for (double x : sum)
        peak = std::max(peak, std::fabs(x));
    double gain = level == WavLevel::absolute ? absolute_gain() : peak > 0 ? 0.9 / peak : 1.0;
    auto response = [&](const std::vector<double> &signal) {
        ImpulseResponse r;
        r.sample_rate = sample_rate;
        r.gain = gain;
        r.level = level;
        r.samples.reserve(signal.size());
        for (double x : signal)
            r.samples.push_back(float(x * gain));
        return r;
    };
    PairResponses responses{response(sum), {}};
    for (const std::vector<double> &signal : band_signals)
        responses.bands.push_back(response(signal));
    return responses;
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
