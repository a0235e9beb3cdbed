/*
 * Material: the surface parameters of the reflection model, one value per
 * band of the scene.
 */
#pragma once

#include <string>
#include <vector>

#include "model/parameters/parameters.h"
#include "room/acoustics/bands.h"

namespace room {

/// A wall's values where nothing gives them: in a materials file's entry, and for every wall of a room
/// given without materials (the room command, a batch's job, the Python package).
inline constexpr double default_wall_absorption = 0.1;
inline constexpr double default_wall_scattering = 1.0;

struct Material {
    std::string name;
    BandValues absorption = all_bands(default_wall_absorption);
    BandValues scattering = all_bands(default_wall_scattering);
    BandValues specular_lobe_width = all_bands(model::default_specular_lobe_width);

    /// The same values in every band of `bands`.
    static Material uniform(const BandSet &bands, double absorption, double scattering,
                            double lobe_width = model::default_specular_lobe_width);
};

/// Throws std::invalid_argument "`name`: expected ..., got ..." (for a list "`name` at 160 Hz: ...") unless
/// every value of `values`, the parameter `key` as given (one number, or a list of 6, 8 or 18 that
/// BandSet::of_list names the bands of), is valid. Checked before the values are mapped onto other bands,
/// where an octave's mean of its thirds could hide one that is not.
void check_given_values(const std::vector<double> &values, const char *key, const std::string &name);

/// Throws std::invalid_argument naming `where`, the parameter and the band unless every parameter has
/// one value per band of `bands` and each value makes a physical surface (model/parameters/parameter_ranges.h).
void check_material(const Material &material, const BandSet &bands, const std::string &where);

} // namespace room
