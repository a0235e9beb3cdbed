#include "room/acoustics/material.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "model/parameters.h"

namespace room {
namespace {

void check_range(const BandValues &values, const BandSet &bands, const std::string &where, const char *parameter,
                 bool positive) {
    if (values.size() != bands.size())
        throw std::invalid_argument(where + ": " + parameter + ": expected " + std::to_string(bands.size()) +
                                    " values, one per band of " + bands.describe() + ", got " +
                                    std::to_string(values.size()));
    for (size_t band = 0; band < bands.size(); ++band) {
        double v = values[band];
        if (!(positive ? v > 0.0 && v <= 1.0 : v >= 0.0 && v <= 1.0)) {
            std::ostringstream message;
            message << where << ": " << parameter << " at " << bands.name(band) << ": expected a number in "
                    << (positive ? "(0, 1]" : "[0, 1]") << ", got " << v;
            throw std::invalid_argument(message.str());
        }
    }
}

} // namespace

Material Material::uniform(const BandSet &bands, double absorption, double scattering, double lobe_width) {
    return {"", all_bands(absorption, bands), all_bands(scattering, bands), all_bands(lobe_width, bands)};
}

void check_material(const Material &material, const BandSet &bands, const std::string &where) {
    check_range(material.absorption, bands, where, model::absorption_key, false);
    check_range(material.scattering, bands, where, model::scattering_key, false);
    check_range(material.specular_lobe_width, bands, where, model::specular_lobe_width_key, true);
}

} // namespace room
