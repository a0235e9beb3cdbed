/*
 * Octave and third-octave bands (IEC 61260-1, base-ten: G = 10^(3/10),
 * exact mid-band frequencies 1000 G^(x/b) Hz) and the magnitude of the
 * filter that selects each: a Butterworth band-pass of order 3, whose
 * attenuation 10 log10(1 + ((Ω − 1/Ω) / (G^(1/2b) − G^(−1/2b)))^6),
 * Ω = f / f_m, is 3 dB at the band edges and meets the class-1 limits of
 * both the 2014 and the 1995 edition for octaves and thirds.
 */
#pragma once

#include <string>
#include <vector>

#include "room/acoustics/bands.h"

namespace room {

struct FrequencyBand {
    double nominal;        ///< Hz, the band's name
    double centre;         ///< exact mid-band frequency, Hz
    double lower, upper;   ///< band edges, Hz
    int bands_per_octave;  ///< b: 1 or 3
};

inline constexpr int band_filter_order = 3;

/// The bands of `set`, with their edges and filters' width.
std::vector<FrequencyBand> analysis_bands(const BandSet &set);

/// The band filter's gain (0 to 1) at `frequency` Hz.
double band_gain(const FrequencyBand &band, double frequency);

/// The filter's amplitude decay rate, 1/s: its impulse response falls as e^(−rate |t|).
double band_filter_decay_rate(const FrequencyBand &band);

/// The reverberation time of the filter's own ringing, s: 60 dB of its energy's decay.
double band_filter_decay_time(const FrequencyBand &band);

} // namespace room
