/*
 * The materials of a room's surfaces from a small JSON file: one object per
 * mesh group (or shoebox wall), "default" for the rest, e.g.
 *   {"floor": {"absorption": [0.02, 0.03, 0.05, 0.1, 0.2, 0.3], "scattering": 0.4},
 *    "default": {"absorption": 0.1, "scattering": 1, "specular_lobe_width": 0.001}}
 * A value is one number for all six bands or a list of six.
 */
#pragma once

#include <string>
#include <vector>

#include "room/acoustics/material.h"

namespace room {

/// One material per slot name, in order. Throws std::invalid_argument naming the file and the entry.
std::vector<Material> load_materials(const std::string &path, const std::vector<std::string> &slots);
std::vector<Material> parse_materials(const std::string &text, const std::string &where,
                                      const std::vector<std::string> &slots);

/// The text of a materials file that parse_materials reads back as `materials`: an object per material,
/// six values per band for each parameter.
std::string materials_text(const std::vector<Material> &materials);

} // namespace room
