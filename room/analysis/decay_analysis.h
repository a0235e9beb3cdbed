/*
 * Room-acoustic parameters of an energy echogram (1 ms bins), as ISO 3382-1
 * defines them: the Schroeder backward integral, decay times from
 * least-squares lines over its ranges, clarity and definition.
 */
#pragma once

#include <cstddef>
#include <vector>

namespace room {

/// Schroeder's backward integral in dB, 0 at `start`: L(t) = 10 log10(∫_t^∞ E / ∫_start^∞ E). One value per
/// bin from `start` on; −inf once no energy is left.
std::vector<double> schroeder_decay(const std::vector<double> &echogram, size_t start);

struct DecayFit {
    double time = 0;      ///< T60 from the slope, s; NaN when the curve does not reach the range
    double slope = 0;     ///< dB/s
    double intercept = 0; ///< dB at t = 0
    double from_time = 0, to_time = 0;
};

/// The line fitted to the decay between `from_db` and `to_db` (e.g. −5 and −35 for T30).
DecayFit fit_decay(const std::vector<double> &decay, double bin_width, double from_db, double to_db);

/// The first bin that holds energy (the direct sound), or the size when there is none.
size_t arrival_bin(const std::vector<double> &echogram);

struct DecayParameters {
    double edt, t20, t30;
    DecayFit edt_fit, t20_fit, t30_fit;
    double c80; ///< dB
    double d50; ///< share
    size_t arrival;
    std::vector<double> decay; ///< from the arrival on
};

DecayParameters analyse_decay(const std::vector<double> &echogram, double bin_width);

} // namespace room
