/*
 * How far down a simulated decay can be trusted. A traced echogram has no
 * background noise, but two limits of its own: the energy that arrives after
 * the trace ends is missing, which bends the Schroeder curve down near its
 * end, and the last receiver crossings are few, which makes its tail a
 * matter of chance. The missing energy continues a line fitted robustly to
 * the levels of the last fifth, so that one late crossing of much energy
 * does not stop the decay. The floor is the higher of the two levels, in dB on the
 * Schroeder curve (0 at the arrival); a parameter is reported only when its
 * evaluation range ends well above it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace room {

/// Receiver crossings below which the rest of an echogram is chance: the energy of 100 crossings of
/// like weight has a relative error of 10 %, 0.4 dB.
inline constexpr uint64_t fewest_crossings = 100;

struct SimulationFloor {
    /// The missing energy after the trace's end relative to all of it, dB: −inf when none is missing,
    /// 0 when the echogram does not decay by its end.
    double truncation_db = 0;
    /// The Schroeder level at which fewer than `fewest_crossings` crossings remain, dB.
    double crossings_db = 0;
    /// The decay of the echogram's last part, dB/s (negative); NaN when it does not decay, or where its
    /// crossings are too few to tell.
    double late_decay_db_per_second = 0;

    double level_db() const { return truncation_db > crossings_db ? truncation_db : crossings_db; }
};

/// The floor of the echogram from bin `arrival` on, whose bins had `hits` crossings.
SimulationFloor simulation_floor(const std::vector<double> &echogram, const std::vector<uint64_t> &hits,
                                 size_t arrival, double bin_width);

} // namespace room
