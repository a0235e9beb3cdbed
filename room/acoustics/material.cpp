#include "room/acoustics/material.h"

#include <optional>
#include <stdexcept>

#include "model/parameters/parameter_ranges.h"

namespace room {
namespace {

void check_bands(const BandValues &values, const BandSet &bands, const std::string &where, const char *parameter) {
    if (values.size() != bands.size())
        throw std::invalid_argument(where + ": " + parameter + ": expected " + std::to_string(bands.size()) +
                                    " values, one per band of " + bands.describe() + ", got " +
                                    std::to_string(values.size()));
    for (size_t band = 0; band < bands.size(); ++band)
        model::check_parameter(where + ": " + parameter + " at " + bands.name(band), parameter, values[band]);
}

} // namespace

void check_given_values(const std::vector<double> &values, const char *key, const std::string &name) {
    std::optional<BandSet> given = BandSet::of_list(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        model::check_parameter(given ? name + " at " + given->name(i) : name, key, values[i]);
}

Material Material::uniform(const BandSet &bands, double absorption, double scattering, double lobe_width) {
    return {"", all_bands(absorption, bands), all_bands(scattering, bands), all_bands(lobe_width, bands)};
}

void check_material(const Material &material, const BandSet &bands, const std::string &where) {
    check_bands(material.absorption, bands, where, model::absorption_key);
    check_bands(material.scattering, bands, where, model::scattering_key);
    check_bands(material.specular_lobe_width, bands, where, model::specular_lobe_width_key);
}

} // namespace room
