/*
 * Zero-phase band filtering in the frequency domain: the response is
 * transformed once, each band multiplies its spectrum by the band's real
 * gain and transforms back. No phase means no delay: a band's energy stays
 * where it was in time, spread evenly before and after by the filter's
 * ringing. The response is padded with zeros so that the ringing at either
 * end does not wrap round onto the other.
 */
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "room/analysis/frequency_bands.h"

namespace room {

class BandFilterBank {
public:
    /// `lowest` is the band whose filter rings longest; the padding is made for it.
    BandFilterBank(const std::vector<double> &signal, double sample_rate, const FrequencyBand &lowest);

    /// The band's signal, as many samples as the response.
    std::vector<double> band_signal(const FrequencyBand &band) const;

    /// Its square, sample by sample: the band's energy envelope.
    std::vector<double> band_energy(const FrequencyBand &band) const;

private:
    size_t m_length, m_size;
    double m_sample_rate;
    std::vector<std::complex<double>> m_spectrum;
};

/// Samples of zeros after a response so that `band`'s ringing, 120 dB down, stays inside them.
size_t filter_padding(const FrequencyBand &band, double sample_rate);

/// The time before and after an event within which `band`'s filter spreads all but 0.1 % of its energy, s.
double filter_spread(const FrequencyBand &band);

} // namespace room
