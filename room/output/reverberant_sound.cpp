#include "room/output/reverberant_sound.h"

#include <algorithm>
#include <cmath>

#include "signal/real_fft.h"

namespace room {
namespace {

constexpr double max_reflection_density = 10000; // per second: beyond this the ear hears noise
constexpr int steering_passes = 4;

/// Impulses of random sign from sample `first` on, as many per second as a room's reflections.
std::vector<double> reflection_impulses(size_t length, size_t first, double sample_rate, double volume, double c,
                                        RayRandom &random) {
    std::vector<double> impulses(length, 0.0);
    for (size_t n = first; n < length; ++n) {
        double t = double(n) / sample_rate;
        double density = std::min(4 * M_PI * c * c * c * t * t / volume, max_reflection_density);
        if (random.next_double() < density / sample_rate)
            impulses[n] = random.next_double() < 0.5 ? -1.0 : 1.0;
    }
    return impulses;
}

/// Scales the impulses of each bin after the direct one so that their energy is the bin's; a bin with
/// energy but no impulse gets one at its middle, so that no energy is lost where reflections are sparse.
void weight_to_echogram(std::vector<double> &impulses, const ReverberantBand &band, RayRandom &random) {
    for (size_t bin = 0; bin < band.echogram.size(); ++bin) {
        size_t first = band.edge(bin), last = band.edge(bin + 1);
        double wanted = bin > band.direct_bin ? band.echogram[bin] : 0.0, have = 0;
        for (size_t n = first; n < last; ++n)
            have += impulses[n] * impulses[n];
        if (have == 0 && wanted > 0) {
            impulses[(first + last) / 2] = random.next_double() < 0.5 ? -1.0 : 1.0;
            have = 1;
        }
        double scale = have > 0 ? std::sqrt(wanted / have) : 0.0;
        for (size_t n = first; n < last; ++n)
            impulses[n] *= scale;
    }
}

/// An impulse d samples after `start` would lose the first (advance − d) samples of its filtered sound to
/// the cut at `start`; it is raised by that energy.
void raise_for_the_cut(std::vector<double> &impulses, size_t start, const SynthesisFilter &filter) {
    double lost = 0;
    for (size_t d = filter.advance; d-- > 0;) {
        if (filter.advance - d - 1 < filter.energy.size())
            lost += filter.energy[filter.advance - d - 1];
        if (start + d < impulses.size())
            impulses[start + d] /= std::sqrt(std::max(1 - lost, 1e-3));
    }
}

/// Σ_n x_n² e(t − t_n + advance): the sound's expected energy envelope, its signs taken at random.
std::vector<double> expected_envelope(const std::vector<double> &impulses, const SynthesisFilter &filter) {
    size_t size = smooth_size(impulses.size() + filter.energy.size());
    RealFft fft(size);
    std::vector<double> squares(impulses.size());
    for (size_t n = 0; n < impulses.size(); ++n)
        squares[n] = impulses[n] * impulses[n];
    std::vector<std::complex<double>> a = fft.forward(squares), b = fft.forward(filter.energy);
    for (size_t k = 0; k < a.size(); ++k)
        a[k] *= b[k];
    std::vector<double> envelope = fft.inverse(a);
    envelope.erase(envelope.begin(), envelope.begin() + long(filter.advance));
    envelope.resize(impulses.size());
    return envelope;
}

/// The centred moving average over 2 half + 1 samples (fewer at the ends).
std::vector<double> moving_average(const std::vector<double> &x, size_t half) {
    std::vector<double> sums(x.size() + 1, 0.0), out(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        sums[n + 1] = sums[n] + x[n];
    for (size_t n = 0; n < x.size(); ++n) {
        size_t from = n > half ? n - half : 0, to = std::min(x.size(), n + half + 1);
        out[n] = (sums[to] - sums[from]) / double(to - from);
    }
    return out;
}

/// Three moving averages of 2σ + 1 samples: close to a Gaussian of standard deviation σ, whose spectrum,
/// unlike one average's, has no side lobes to make the steering overshoot.
std::vector<double> gaussian_smoothing(const std::vector<double> &x, size_t sigma) {
    return moving_average(moving_average(moving_average(x, sigma), sigma), sigma);
}

/// Steers the impulses' weights so that the filtered sound's envelope, smoothed, is `target`.
void steer_envelope(std::vector<double> &impulses, const SynthesisFilter &filter, const std::vector<double> &target,
                    size_t sigma) {
    for (int pass = 0; pass < steering_passes; ++pass) {
        std::vector<double> sound = filter(impulses);
        for (double &x : sound)
            x *= x;
        std::vector<double> envelope = gaussian_smoothing(sound, sigma);
        for (size_t n = 0; n < impulses.size(); ++n)
            if (impulses[n] != 0 && envelope[n] > 0)
                impulses[n] *= std::sqrt(target[n] / envelope[n]);
    }
}

} // namespace

std::vector<double> weighted_impulses(const ReverberantBand &band, const SynthesisFilter &filter,
                                      double sample_rate, double volume, double c, RayRandom &random) {
    size_t length = band.edge(band.echogram.size()), start = band.edge(band.direct_bin);
    if (start >= length)
        return std::vector<double>(length, 0.0);
    std::vector<double> impulses =
        reflection_impulses(length, band.edge(band.direct_bin + 1), sample_rate, volume, c, random);
    weight_to_echogram(impulses, band, random);
    raise_for_the_cut(impulses, start, filter);
    return impulses;
}

void steer_impulses(std::vector<double> &impulses, const ReverberantBand &band, const SynthesisFilter &filter,
                    double sample_rate) {
    size_t sigma = size_t(std::lround(sample_rate / band.bandwidth));
    steer_envelope(impulses, filter, gaussian_smoothing(expected_envelope(impulses, filter), sigma), sigma);
}

std::vector<double> reverberant_impulses(const ReverberantBand &band, const SynthesisFilter &filter,
                                         double sample_rate, double volume, double c, RayRandom &random) {
    std::vector<double> impulses = weighted_impulses(band, filter, sample_rate, volume, c, random);
    steer_impulses(impulses, band, filter, sample_rate);
    return impulses;
}

std::vector<double> sound_of_impulses(const std::vector<double> &impulses, const ReverberantBand &band,
                                      const SynthesisFilter &filter) {
    std::vector<double> sound = filter(impulses);
    std::fill(sound.begin(), sound.begin() + long(std::min(sound.size(), band.edge(band.direct_bin))), 0.0);
    return sound;
}

std::vector<double> reverberant_sound(const ReverberantBand &band, const SynthesisFilter &filter,
                                      double sample_rate, double volume, double c, RayRandom &random) {
    return sound_of_impulses(reverberant_impulses(band, filter, sample_rate, volume, c, random), band, filter);
}

} // namespace room
