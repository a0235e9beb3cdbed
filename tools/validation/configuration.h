/*
 * A configuration of the sampling check: a variant, the model's parameters
 * and the incident direction, with the number of samples to draw.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvane/bsdf_context.h"
#include "kelvane/properties.h"

namespace validation {

struct Configuration {
    std::string variant;
    double width = 0.1;          ///< specular_lobe_width
    double scattering = 0.3;
    double incidence_deg = 30;   ///< angle of wi to the normal, in the xz plane
    int component = -1;          ///< -1 both lobes, 0 specular, 1 diffuse
    uint64_t samples = 1000000;
    bool chi_square = true;      ///< false: lobes too narrow for bins, weight and albedo only

    static constexpr double absorption = 0.2;

    kelvane::Properties properties() const;
    kelvane::BSDFContext context() const;
    std::array<double, 3> incident() const;
    /// Seed of the random numbers: the same for every variant.
    uint64_t seed() const;
    std::string label() const;
};

/// The whole grid of the check for the given variants.
std::vector<Configuration> full_grid(const std::vector<std::string> &variants, uint64_t samples = 1000000);
/// A representative part of it that runs in seconds.
std::vector<Configuration> quick_grid(const std::vector<std::string> &variants, uint64_t samples = 200000);

} // namespace validation
