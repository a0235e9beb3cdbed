/*
 * The materials of a room's surfaces from a small JSON file: one object per
 * mesh group (or shoebox wall), "default" for the rest, e.g.
 *   {"floor": {"absorption": [0.02, 0.03, 0.05, 0.1, 0.2, 0.3], "scattering": 0.4},
 *    "default": {"absorption": 0.1, "scattering": 1, "specular_lobe_width": 0.001}}
 * A value is one number for every band, or a list of six (octaves 125 Hz to
 * 4 kHz), eight (octaves 63 Hz to 8 kHz) or eighteen (third octaves 100 Hz to
 * 5 kHz), mapped onto the scene's bands as map_band_values says. A material of
 * the library (material_library.h) stands by its name, "carpet on concrete",
 * or as {"material": "carpet on concrete", "scattering": 0.3} with a field of
 * its own.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "room/acoustics/material.h"

namespace room {

/// What fills the slots that a file does not name, in place of a "default" entry of its own.
struct MaterialsFill {
    Material material;
    std::vector<std::string> filled; ///< the slots it filled
};

/// One material per slot name, in order. With `fill`, the file must have no "default". Throws
/// std::invalid_argument naming the file and the entry.
std::vector<Material> load_materials(const std::string &path, const std::vector<std::string> &slots,
                                     const BandSet &bands = BandSet::octaves(), MaterialsFill *fill = nullptr);
std::vector<Material> parse_materials(const std::string &text, const std::string &where,
                                      const std::vector<std::string> &slots, const BandSet &bands = BandSet::octaves(),
                                      MaterialsFill *fill = nullptr);
/// A per-band value as a JSON document gives it (here, or in a batch's job): a number, or a list of as
/// many as band_value_count allows. Throws std::invalid_argument "`where`: expected ..., got VALUE".
std::vector<double> given_band_values(const nlohmann::json &value, const std::string &where);

/// Whether the document (a materials file's JSON) gives octave values that `bands` takes by interpolation
/// (interpolates_octaves): a list of 6 or 8, or a material of the library, in a third-octave scene.
bool interpolates_octaves(const nlohmann::json &document, const BandSet &bands);

/// The file's text for `materials`, as a fit writes it: each by its name, every value a list of one
/// number per band (which reads back for the band sets the file knows), ending in a newline.
std::string materials_text(const std::vector<Material> &materials);

} // namespace room
