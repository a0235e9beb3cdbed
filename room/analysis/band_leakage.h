/*
 * Whether a band's decay time can be trusted beside a neighbour that decays
 * more slowly. A band filter's skirt passes a little of the neighbour's
 * sound: the share of it that the band's filter passes over the
 * neighbour's band (∫ |H_band|² there against the neighbour's own ∫ |H|²).
 * Where the neighbour rings on after the band's own sound has died, that
 * leak bends the band's Schroeder curve up and its T20 or T30 reads long;
 * where it is most of the band's late sound, the band measures its
 * neighbour. The rule, at the end of the range a figure is fitted over (−25
 * dB for T20, −35 dB for T30): the leak, decaying at the neighbour's rate
 * from the neighbour's energy, makes at least half of the band's Schroeder
 * energy there (the band then measures its neighbour, whatever their
 * times), or at least a tenth while the neighbour's T (T30, else T20) is
 * more than 1.5 times the band's.
 */
#pragma once

#include <string>
#include <vector>

#include "room/analysis/frequency_bands.h"

namespace room {

/// The share of the energy of `neighbour` (as its own filter passes it) that `band`'s filter passes.
double leaked_share(const FrequencyBand &band, const FrequencyBand &neighbour);

/// What a band's decay is, for the rule: its energy from the arrival on, its decay time (s, NaN when
/// unknown) and, for the band judged, when its Schroeder curve reaches the end of the figure's range (s from
/// the arrival).
struct BandDecay {
    FrequencyBand band;
    double energy = 0;
    double time = 0;
    double range_end_time = 0;
};

/// Why `own`'s figure fitted down to `range_end_db` (25 or 35) cannot be trusted because of one of
/// `neighbours`: "may read long: the 1.25 kHz band (T 3.1 s, 2.1 times this one) leaks through this band's
/// filter, making 24 % of this band's decay at -35 dB", or "measures its neighbour: ..." from half on;
/// empty when none does.
std::string leakage_warning(const BandDecay &own, const std::vector<BandDecay> &neighbours, double range_end_db);

} // namespace room
