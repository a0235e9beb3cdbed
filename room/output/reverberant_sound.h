/*
 * The reverberant sound of one band, all that follows the direct sound: a
 * Poisson sequence of impulses of random sign whose density grows with time
 * as a room's reflections do, μ(t) = 4π c³ t² / V (capped), weighted in each
 * time bin so that the impulses' energy there is the echogram's, then put
 * into the band by its synthesis filter (Vorländer, Auralization, 2008,
 * ch. 11). Weighting before filtering keeps the sound inside its band: the
 * filter smooths the weights' steps too.
 *
 * Band-limited noise fluctuates about its expected envelope (the impulses'
 * energies spread by the filter's), by about 1/√(B t) over a time t: enough
 * to move a single response's EDT at 125 Hz by several per cent, and, as the
 * decay analysis takes logarithms, its mean too. So the impulses' weights
 * are steered, a few times over, by the ratio of that expectation to the
 * sound's own envelope, both smoothed over 1/B. The sound stays the filter's
 * output, inside the band, and its energy over any stretch longer than 1/B
 * is the echogram's there.
 *
 * Nothing precedes the direct sound: the advanced filter starts a
 * reflection's sound before the reflection, so the sound is cut at the
 * direct sound, and the reflections whose sound the cut shortens are raised
 * by the energy it takes from them.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "room/output/synthesis_filter.h"
#include "room/tracing/random.h"

namespace room {

/// The first sample of each time bin: a bin need not hold a whole number of samples (1 ms at 44.1 kHz).
struct BinEdges {
    double samples_per_bin;
    size_t operator()(size_t bin) const { return size_t(std::llround(double(bin) * samples_per_bin)); }
};

struct ReverberantBand {
    const std::vector<double> &echogram; ///< energy per bin; the direct bin's belongs to the direct sound
    size_t direct_bin;                   ///< the bin of the direct sound: nothing sounds before it
    BinEdges edge;
    double bandwidth;                    ///< Hz
};

/// The impulses weighted to the echogram, before they are steered.
std::vector<double> weighted_impulses(const ReverberantBand &band, const SynthesisFilter &filter,
                                      double sample_rate, double volume, double speed_of_sound,
                                      RayRandom &random);

/// Steers `impulses` (any share of a band's weighted impulses) so that their sound's envelope is its
/// expected one.
void steer_impulses(std::vector<double> &impulses, const ReverberantBand &band, const SynthesisFilter &filter,
                    double sample_rate);

/// weighted_impulses, steered: the impulses whose sound (sound_of_impulses) is the band's reverberant sound; as many
/// samples as the echogram's bins hold.
std::vector<double> reverberant_impulses(const ReverberantBand &band, const SynthesisFilter &filter,
                                         double sample_rate, double volume, double speed_of_sound,
                                         RayRandom &random);

/// The band's sound of `impulses`, or of any share of them: filtered, nothing before the direct sound.
std::vector<double> sound_of_impulses(const std::vector<double> &impulses, const ReverberantBand &band,
                                      const SynthesisFilter &filter);

/// sound_of_impulses(reverberant_impulses(…)): as many samples as the echogram's bins hold.
std::vector<double> reverberant_sound(const ReverberantBand &band, const SynthesisFilter &filter,
                                      double sample_rate, double volume, double speed_of_sound,
                                      RayRandom &random);

} // namespace room
