/*
 * The options of a fit as a user names them: which bands of the scene
 * ("all" or nominal centres "500,1000"), which walls ("all" or names of the
 * room's materials) and which quantity ("absorption", "scattering" or
 * "both"). Errors name the option as the caller calls it (`option`, e.g.
 * "--band").
 */
#pragma once

#include <string>
#include <vector>

#include "room/acoustics/bands.h"
#include "room/fitting/material_fit.h"

namespace room::wavefront {

/// Indices into `set`, in the order given.
std::vector<size_t> parse_fit_bands(const std::string &text, const BandSet &set, const std::string &option);
/// Which of the materials `names` are fitted.
std::vector<bool> parse_fit_walls(const std::string &text, const std::vector<std::string> &names,
                                  const std::string &option);
FitQuantity parse_fit_quantity(const std::string &text, const std::string &option);

} // namespace room::wavefront
