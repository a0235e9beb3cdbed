#include "room/analysis/band_filter_bank.h"

#include <cmath>

#include "signal/real_fft.h"

namespace room {

size_t filter_padding(const FrequencyBand &band, double sample_rate) {
    return size_t(std::ceil(std::log(1e6) / band_filter_decay_rate(band) * sample_rate));
}

double filter_spread(const FrequencyBand &band) {
    // The energy of the ringing falls as e^(−2 rate |t|)
    return std::log(1000.0) / (2 * band_filter_decay_rate(band));
}

BandFilterBank::BandFilterBank(const std::vector<double> &signal, double sample_rate, const FrequencyBand &lowest)
    : m_length(signal.size()), m_size(smooth_size(signal.size() + filter_padding(lowest, sample_rate))),
      m_sample_rate(sample_rate), m_spectrum(RealFft(m_size).forward(signal)) {}

std::vector<double> BandFilterBank::band_signal(const FrequencyBand &band) const {
    double bin_hz = m_sample_rate / double(m_size);
    std::vector<std::complex<double>> filtered(m_spectrum.size());
    for (size_t k = 0; k < m_spectrum.size(); ++k)
        filtered[k] = m_spectrum[k] * band_gain(band, double(k) * bin_hz);
    std::vector<double> time = RealFft(m_size).inverse(filtered);
    time.resize(m_length);
    return time;
}

std::vector<double> BandFilterBank::band_energy(const FrequencyBand &band) const {
    std::vector<double> energy = band_signal(band);
    for (double &x : energy)
        x *= x;
    return energy;
}

} // namespace room
