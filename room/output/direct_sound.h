/*
 * The direct sound of every band, or any early arrival's: one minimum-phase pulse, which starts at
 * once as a loudspeaker's sound does, whose power spectrum is
 * Σ_b E_b |H_b(f)|², E_b the band's direct energy and H_b its synthesis
 * filter (unit energy): the pulse holds each band's energy, spread over
 * frequency as the band's reverberant sound is. Of all phases for that
 * magnitude the minimum one (from the real cepstrum; Oppenheim & Schafer,
 * Discrete-Time Signal Processing, ch. 13) delays the bands least: within a
 * millisecond in the middle bands, a few below the lowest band's centre,
 * where the spectrum falls.
 *
 * Band b's part is the pulse times the band's share of its power at each
 * frequency, E_b |H_b|² / Σ E |H|²: the parts sum to the pulse. Where
 * neighbouring bands overlap their parts overlap too, and ring a little
 * before the arrival, which the sum cancels.
 *
 * An arrival between two samples is the pulse delayed by the fraction of
 * a sample (a linear phase), so that every image source keeps its exact
 * time.
 */
#pragma once

#include <cstddef>
#include <vector>

#include "room/output/synthesis_filter.h"

namespace room {

struct DirectSound {
    size_t lead = 0;                        ///< samples of each part before the arrival
    std::vector<std::vector<double>> parts; ///< per band; sample `lead` is the arrival
};

/// `energies` per band, with their filters, arriving `delay` samples (0 ≤ delay < 1) after sample `lead`.
DirectSound direct_sound(const std::vector<double> &energies, const std::vector<SynthesisFilter> &filters,
                         double sample_rate, double delay = 0);

/// Per band, the parts of many arrivals' pulses, each placed at its time (in samples, a fraction too), in
/// `length` samples; `energies` and `times` one per arrival, made on up to `threads` threads.
std::vector<std::vector<double>> placed_arrivals(const std::vector<std::vector<double>> &energies,
                                                 const std::vector<double> &times,
                                                 const std::vector<SynthesisFilter> &filters, double sample_rate,
                                                 size_t length, unsigned threads);

/// One arrival's whole pulse (its bands' parts summed), from sample `start` of the response (before 0 for
/// an arrival within a pulse's lead of the start).
struct ArrivalPulse {
    long start = 0;
    std::vector<double> samples;
};

/// The pulse of each arrival (as placed_arrivals makes them), made on up to `threads` threads.
std::vector<ArrivalPulse> arrival_pulses(const std::vector<std::vector<double>> &energies,
                                         const std::vector<double> &times,
                                         const std::vector<SynthesisFilter> &filters, double sample_rate,
                                         unsigned threads);

} // namespace room
