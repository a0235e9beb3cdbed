#include "room/acoustics/material.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "model/parameters.h"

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
    check_unit_range(material.absorption, where, model::absorption_key);
    check_unit_range(material.scattering, where, model::scattering_key);
    check_unit_range(material.specular_lobe_width, where, model::specular_lobe_width_key);
}

} // namespace room
