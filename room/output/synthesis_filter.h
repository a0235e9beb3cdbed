/*
 * The filter that puts a band's synthesised sound into its band: a causal
 * Butterworth band-pass of order 6 between the band's edges, whose skirts
 * fall 36 dB per octave (two octaves away a band's sound is 70 dB down),
 * scaled to unit energy and advanced by the centroid of its impulse
 * response's energy, so that the band energy of an impulse is centred on
 * the impulse; the causal filter alone would delay it (by 17 ms at 125 Hz).
 */
#pragma once

#include <cstddef>
#include <vector>

#include "room/analysis/frequency_bands.h"
#include "room/output/butterworth_band_pass.h"

namespace room {

inline constexpr int synthesis_filter_order = 6;

struct SynthesisFilter {
    ButterworthBandPass band_pass;
    double gain;                ///< 1 / √(energy of the band-pass's impulse response)
    size_t advance;             ///< samples: the centroid of that energy
    std::vector<double> energy; ///< the squared impulse response times gain², from its first sample: sums to 1

    /// The band's sound of `impulses`: filtered, scaled and advanced, as many samples.
    std::vector<double> operator()(const std::vector<double> &impulses) const;
};

SynthesisFilter synthesis_filter(const FrequencyBand &band, double sample_rate);

} // namespace room
