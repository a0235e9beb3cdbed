#include "room/acoustics/material.h"

#include <sstream>

#include "model/parameter_ranges.h"

namespace room {
namespace {

void check_bands(const BandValues &values, const std::string &where, const char *parameter) {
    for (size_t band = 0; band < band_count; ++band) {
        std::ostringstream name;
        name << where << ": " << parameter << " at " << band_centres[band] << " Hz";
        model::check_parameter(name.str(), parameter, values[band]);
    }
}

} // namespace

void check_material(const Material &material, const std::string &where) {
    check_bands(material.absorption, where, model::absorption_key);
    check_bands(material.scattering, where, model::scattering_key);
    check_bands(material.specular_lobe_width, where, model::specular_lobe_width_key);
}

} // namespace room
