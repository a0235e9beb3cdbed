/*
 * The six octave bands of the simulator, and a value per band.
 */
#pragma once

#include <array>
#include <cstddef>

namespace room {

inline constexpr size_t band_count = 6;
inline constexpr std::array<double, band_count> band_centres = {125, 250, 500, 1000, 2000, 4000};

using BandValues = std::array<double, band_count>;

inline BandValues all_bands(double value) {
    BandValues values;
    values.fill(value);
    return values;
}

} // namespace room
