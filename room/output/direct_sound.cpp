#include "room/output/direct_sound.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "signal/real_fft.h"

namespace room {
namespace {

/// Per band, E_b |H_b|² at the transform's bins: the band's share of the pulse's power spectrum.
std::vector<std::vector<double>> band_powers(const std::vector<double> &energies,
                                             const std::vector<SynthesisFilter> &filters, double sample_rate,
                                             size_t size) {
    std::vector<std::vector<double>> powers;
    for (size_t b = 0; b < filters.size(); ++b) {
        std::vector<double> power(size / 2 + 1);
        double scale = energies[b] * filters[b].gain * filters[b].gain;
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = scale * std::norm(filters[b].band_pass.response(double(k) * sample_rate / double(size)));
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

} // namespace

DirectSound direct_sound(const std::vector<double> &energies, const std::vector<SynthesisFilter> &filters,
                         double sample_rate) {
    size_t longest = 0;
    for (const SynthesisFilter &filter : filters)
        longest = std::max(longest, filter.energy.size());
    // Long enough that the cepstrum of the bands' sharp skirts does not wrap round
    RealFft fft(smooth_size(8 * longest));
    std::vector<std::vector<double>> powers = band_powers(energies, filters, sample_rate, fft.size());
    std::vector<double> total(fft.size() / 2 + 1, 0.0);
    for (const std::vector<double> &power : powers)
        for (size_t k = 0; k < total.size(); ++k)
            total[k] += power[k];
    // The parts keep as long before the arrival and after it as the longest filter rings.
    DirectSound direct;
    direct.lead = longest;
    if (!(*std::max_element(total.begin(), total.end()) > 0)) {
        direct.parts.assign(filters.size(), std::vector<double>(2 * longest, 0.0));
        return direct;
    }
    std::vector<std::complex<double>> phase = minimum_phase(total, fft);
    for (const std::vector<double> &power : powers) {
        std::vector<std::complex<double>> spectrum(total.size());
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] = total[k] > 0 ? phase[k] * power[k] / std::sqrt(total[k]) : 0.0;
        // Sample 0 of the transform is the arrival, its end the time before it
        std::vector<double> circular = fft.inverse(spectrum), part(circular.end() - long(longest), circular.end());
        part.insert(part.end(), circular.begin(), circular.begin() + long(longest));
        direct.parts.push_back(std::move(part));
    }
    return direct;
}

} // namespace room
