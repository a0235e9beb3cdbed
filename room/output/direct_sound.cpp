#include "room/output/direct_sound.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

#include "room/tracing/share_tasks.h"
#include "signal/real_fft.h"

namespace room {
namespace {

/// Per band, |H_b|² / energy of h_b at the transform's bins: the band's power spectrum for unit energy.
std::vector<std::vector<double>> unit_band_powers(const std::vector<SynthesisFilter> &filters, double sample_rate,
                                                  size_t size) {
    std::vector<std::vector<double>> powers;
    for (const SynthesisFilter &filter : filters) {
        std::vector<double> power(size / 2 + 1);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = filter.gain * filter.gain *
                       std::norm(filter.band_pass.response(double(k) * sample_rate / double(size)));
        powers.push_back(std::move(power));
    }
    return powers;
}

/// The phase of the minimum-phase spectrum of magnitude √power: log|X| folded onto positive quefrencies.
std::vector<std::complex<double>> minimum_phase(const std::vector<double> &power, const RealFft &fft) {
    double floor = 1e-14 * *std::max_element(power.begin(), power.end());
    std::vector<std::complex<double>> log_magnitude(power.size());
    for (size_t k = 0; k < power.size(); ++k)
        log_magnitude[k] = 0.5 * std::log(std::max(power[k], floor));
    std::vector<double> cepstrum = fft.inverse(log_magnitude);
    size_t size = fft.size();
    for (size_t n = 1; n < (size + 1) / 2; ++n)
        cepstrum[n] *= 2;
    std::fill(cepstrum.begin() + long(size / 2 + 1), cepstrum.end(), 0.0);
    std::vector<std::complex<double>> folded = fft.forward(cepstrum), phase(power.size());
    for (size_t k = 0; k < phase.size(); ++k)
        phase[k] = std::polar(1.0, folded[k].imag());
    return phase;
}

/// The pulse of one arrival, from the bands' unit powers at the transform's bins.
DirectSound pulse(const std::vector<double> &energies, double delay, const std::vector<std::vector<double>> &unit,
                  size_t longest, const RealFft &fft) {
    std::vector<double> total(fft.size() / 2 + 1, 0.0);
    for (size_t b = 0; b < unit.size(); ++b)
        for (size_t k = 0; k < total.size(); ++k)
            total[k] += energies[b] * unit[b][k];
    // The parts keep as long before the arrival and after it as the longest filter rings.
    DirectSound direct;
    direct.lead = longest;
    if (!(*std::max_element(total.begin(), total.end()) > 0)) {
        direct.parts.assign(unit.size(), std::vector<double>(2 * longest, 0.0));
        return direct;
    }
    std::vector<std::complex<double>> phase = minimum_phase(total, fft);
    for (size_t k = 0; k < phase.size(); ++k)
        phase[k] *= std::polar(1.0, -2 * M_PI * double(k) * delay / double(fft.size()));
    for (size_t b = 0; b < unit.size(); ++b) {
        std::vector<std::complex<double>> spectrum(total.size());
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] = total[k] > 0 ? phase[k] * energies[b] * unit[b][k] / std::sqrt(total[k]) : 0.0;
        // Sample 0 of the transform is the arrival, its end the time before it
        std::vector<double> circular = fft.inverse(spectrum), part(circular.end() - long(longest), circular.end());
        part.insert(part.end(), circular.begin(), circular.begin() + long(longest));
        direct.parts.push_back(std::move(part));
    }
    return direct;
}

/// The transform's size for the filters, and the samples each part keeps on either side of its arrival.
struct PulseSize {
    size_t longest = 0, transform = 0;
    explicit PulseSize(const std::vector<SynthesisFilter> &filters) {
        for (const SynthesisFilter &filter : filters)
            longest = std::max(longest, filter.energy.size());
        // Long enough that the cepstrum of the bands' sharp skirts does not wrap round
        transform = smooth_size(8 * longest);
    }
};

} // namespace

std::vector<std::vector<double>> placed_arrivals(const std::vector<std::vector<double>> &energies,
                                                 const std::vector<double> &times,
                                                 const std::vector<SynthesisFilter> &filters, double sample_rate,
                                                 size_t length, unsigned threads) {
    constexpr size_t stripes = 8; // fixed, so that the sums' rounding does not depend on the threads
    PulseSize size(filters);
    std::vector<std::vector<double>> unit = unit_band_powers(filters, sample_rate, size.transform);
    std::vector<std::vector<std::vector<double>>> sums(
        std::min(stripes, energies.size()), std::vector<std::vector<double>>(filters.size(), std::vector<double>(length)));
    // One transform per worker: a transform's buffers serve one thread.
    std::vector<std::unique_ptr<RealFft>> transforms;
    unsigned workers = unsigned(std::min<size_t>(std::max(1u, threads), sums.size()));
    for (unsigned w = 0; w < workers; ++w)
        transforms.push_back(std::make_unique<RealFft>(size.transform));
    share_tasks(sums.size(), workers, [&](size_t stripe, unsigned worker) {
        for (size_t i = stripe; i < energies.size(); i += sums.size()) {
            size_t at = size_t(std::floor(times[i]));
            DirectSound sound = pulse(energies[i], times[i] - double(at), unit, size.longest, *transforms[worker]);
            for (size_t b = 0; b < filters.size(); ++b)
                for (size_t n = 0; n < sound.parts[b].size(); ++n)
                    if (at + n >= sound.lead && at + n - sound.lead < length)
                        sums[stripe][b][at + n - sound.lead] += sound.parts[b][n];
        }
    });
    std::vector<std::vector<double>> placed(filters.size(), std::vector<double>(length, 0.0));
    for (const auto &stripe : sums)
        for (size_t b = 0; b < filters.size(); ++b)
            for (size_t n = 0; n < length; ++n)
                placed[b][n] += stripe[b][n];
    return placed;
}

std::vector<ArrivalPulse> arrival_pulses(const std::vector<std::vector<double>> &energies,
                                         const std::vector<double> &times,
                                         const std::vector<SynthesisFilter> &filters, double sample_rate,
                                         unsigned threads) {
    PulseSize size(filters);
    std::vector<std::vector<double>> unit = unit_band_powers(filters, sample_rate, size.transform);
    std::vector<ArrivalPulse> pulses(energies.size());
    unsigned workers = unsigned(std::min<size_t>(std::max(1u, threads), std::max<size_t>(energies.size(), 1)));
    std::vector<std::unique_ptr<RealFft>> transforms;
    for (unsigned w = 0; w < workers; ++w)
        transforms.push_back(std::make_unique<RealFft>(size.transform));
    share_tasks(energies.size(), workers, [&](size_t i, unsigned worker) {
        long at = long(std::floor(times[i]));
        DirectSound sound = pulse(energies[i], times[i] - double(at), unit, size.longest, *transforms[worker]);
        pulses[i].start = at - long(sound.lead);
        pulses[i].samples.assign(sound.parts[0].size(), 0.0);
        for (const std::vector<double> &part : sound.parts)
            for (size_t n = 0; n < part.size(); ++n)
                pulses[i].samples[n] += part[n];
    });
    return pulses;
}

DirectSound direct_sound(const std::vector<double> &energies, const std::vector<SynthesisFilter> &filters,
                         double sample_rate, double delay) {
    PulseSize size(filters);
    RealFft fft(size.transform);
    return pulse(energies, delay, unit_band_powers(filters, sample_rate, size.transform), size.longest, fft);
}

} // namespace room
