/*
 * Material: the surface parameters of the reflection model, per octave band.
 */
#pragma once

#include <string>

#include "model/parameters.h"
#include "room/acoustics/bands.h"

namespace room {

struct Material {
    std::string name;
    BandValues absorption = all_bands(0.1);
    BandValues scattering = all_bands(1.0);
    BandValues specular_lobe_width = all_bands(model::default_specular_lobe_width);
};

/// Throws std::invalid_argument naming `where`, the parameter and the band when a value is not
/// physical (model/parameter_ranges.h).
void check_material(const Material &material, const std::string &where);

} // namespace room
