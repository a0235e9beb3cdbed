/*
 * Turns "x,y,z" text into a single-precision unit vector. parse_direction reads the three numbers,
 * unit_direction validates and scales them, and a note goes to stderr when the length was off.
 */
#include "directions.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "scene_parameters.h"

namespace tool {

Direction unit_direction(const std::array<double, 3> &v, const std::string &what, bool &normalised) {
    // Scaled by the largest component first, so that squares neither overflow (1e200) nor vanish (1e-200).
    double largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    // NaN is tested per component because comparisons with it are false: the maximum of 1, NaN and
    // 2 comes out as 2.
    if (!std::isfinite(largest) || largest == 0 || std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]))
        throw std::invalid_argument(what + ": expected a direction of non-zero, finite length");
    double x = v[0] / largest, y = v[1] / largest, z = v[2] / largest;
    double scaled_length = std::sqrt(x * x + y * y + z * z);
    // The input's own length is compared with 1. For 0.5,0,0.866 it is about 0.99998, which is
    // outside the tolerance and gives the note.
    normalised = std::fabs(largest * scaled_length - 1) > 1e-6;
    return {float(x / scaled_length), float(y / scaled_length), float(z / scaled_length)};
}

Direction parse_direction(const std::string &text, const std::string &what) {
    std::vector<double> numbers = parse_numbers(text, 3, what);
    bool normalised = false;
    Direction d = unit_direction({numbers[0], numbers[1], numbers[2]}, what + " \"" + text + "\"", normalised);
    if (normalised)
        std::cerr << "acoustic-bsdf: note: " << what << " " << text << " is not unit length; using (" << d[0] << ", "
                  << d[1] << ", " << d[2] << ")\n";
    return d;
}

} // namespace tool
