/*
 * Room-acoustic parameters of an energy echogram, as ISO 3382-1 defines
 * them: the Schroeder backward integral, decay times from least-squares
 * lines over its ranges, clarity, definition and centre time. One
 * computation for every echogram: a simulated one (1 ms bins, all of it
 * response) and a measured band's squared signal (one bin a sample, with a
 * noise floor cut off and replaced by the decay's extrapolation).
 */
#pragma once

#include <cstddef>
#include <vector>

namespace room {

/// Schroeder's backward integral in dB, 0 at `start`: L(t) = 10 log10(∫_t^∞ E / ∫_start^∞ E). One value per
/// bin from `start` on; −inf once no energy is left.
std::vector<double> schroeder_decay(const std::vector<double> &echogram, size_t start);

/// The same over the bins [start, end), with `tail_energy` more after `end`.
std::vector<double> schroeder_decay(const std::vector<double> &echogram, size_t start, size_t end,
                                    double tail_energy);

struct DecayFit {
    double time = 0;        ///< T60 from the slope, s; NaN when the curve does not reach the range
    double slope = 0;       ///< dB/s
    double intercept = 0;   ///< dB at t = 0
    double correlation = 0; ///< Pearson's r of the fitted points: −1 for a straight decay
    double from_time = 0, to_time = 0;
    size_t first = 0, last = 0; ///< the fitted points: decay[first, last)
};

/// The line fitted to the decay between `from_db` and `to_db` (e.g. −5 and −35 for T30).
DecayFit fit_decay(const std::vector<double> &decay, double bin_width, double from_db, double to_db);

/// The first bin that holds energy (the direct sound), or the size when there is none.
size_t arrival_bin(const std::vector<double> &echogram);

/// Which bins of an echogram are the response, and what follows them.
struct DecayWindow {
    size_t arrival = 0;     ///< time zero: the direct sound
    size_t first = 0;       ///< first bin of the energy sums, ≤ arrival (a band filter spreads sound before it)
    size_t end = 0;         ///< one past the last bin kept; what follows is noise
    double tail_level = 0;  ///< energy per bin of the decay extrapolated past `end`, at `end`
    double tail_rate = 0;   ///< the extrapolation's energy decay rate, 1/s
};

/// The whole echogram from its first energy on, nothing after it.
DecayWindow whole_echogram(const std::vector<double> &echogram);

struct DecayParameters {
    double edt, t20, t30;
    DecayFit edt_fit, t20_fit, t30_fit;
    double c50, c80; ///< dB
    double d50;      ///< share
    double ts;       ///< centre time, s after the arrival
    size_t arrival;
    std::vector<double> decay; ///< from the arrival on
};

DecayParameters analyse_decay(const std::vector<double> &echogram, double bin_width);
DecayParameters analyse_decay(const std::vector<double> &echogram, double bin_width, const DecayWindow &window);

} // namespace room
