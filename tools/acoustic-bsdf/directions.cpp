#include "directions.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "scene_parameters.h"

namespace tool {

Direction unit_direction(const std::array<double, 3> &v, const std::string &what, bool &normalised) {
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!std::isfinite(length) || length == 0)
        throw std::invalid_argument(what + ": expected a direction of non-zero, finite length");
    normalised = std::fabs(length - 1) > 1e-6;
    return {float(v[0] / length), float(v[1] / length), float(v[2] / length)};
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
