/*
 * Material: the surface parameters of the reflection model, one value per
 * band of the scene.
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

    /// The same values in every band of `bands`.
    static Material uniform(const BandSet &bands, double absorption, double scattering,
                            double lobe_width = model::default_specular_lobe_width);
};

/// Throws std::invalid_argument naming `where` and the parameter unless every parameter has one value per
/// band of `bands`, absorption and scattering in [0, 1] and the lobe width positive and at most 1.
void check_material(const Material &material, const BandSet &bands, const std::string &where);

} // namespace room
