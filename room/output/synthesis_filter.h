/*
 * The filter that puts a band's synthesised sound into its band: a causal
 * Butterworth band-pass of order 6 between the band's edges, whose skirts
 * fall 36 dB per octave (two octaves away a band's sound is 70 dB down),
 * scaled to unit energy and advanced by the centroid of its impulse
 * response's energy, so that the band energy of an impulse is centred on
 * the impulse; the causal filter alone would delay it (by 17 ms at 125 Hz).
 * A band that reaches past 0.45 of the sample rate is synthesised up to
 * there: its energy stays, in what the rate can carry, and the skirt keeps
 * clear of the Nyquist frequency, where the bilinear transform squeezes it.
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

/// The band as the sample rate can carry it: its upper edge at most 0.45 of the rate. Throws
/// std::invalid_argument naming the sample rate when the band lies wholly above that.
FrequencyBand synthesised_band(const FrequencyBand &band, double sample_rate);

/// The filter of a band that synthesised_band leaves as it is.
SynthesisFilter synthesis_filter(const FrequencyBand &band, double sample_rate);

} // namespace room
