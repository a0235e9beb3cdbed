#include "room/acoustics/material.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace room {
namespace {

void check_unit_range(const BandValues &values, const std::string &where, const char *parameter) {
    for (size_t band = 0; band < band_count; ++band) {
        double v = values[band];
        if (!(v >= 0.0 && v <= 1.0)) {
            std::ostringstream message;
            message << where << ": " << parameter << " at " << band_centres[band]
                    << " Hz: expected a number in [0, 1], got " << v;
            throw std::invalid_argument(message.str());
        }
    }
}

} // namespace

void check_material(const Material &material, const std::string &where) {
    check_unit_range(material.absorption, where, "absorption");
    check_unit_range(material.scattering, where, "scattering");
    check_unit_range(material.specular_lobe_width, where, "specular_lobe_width");
}

} // namespace room
