/*
 * The sampling check of one configuration: `sample` against `pdf` by
 * chi-square tests of the drawn directions, the share drawn below the
 * surface against the density's missing mass, the returned weight against
 * eval / pdf, and the Monte Carlo albedo against quadrature.
 */
#pragma once

#include <optional>

#include "chi_square.h"
#include "configuration.h"
#include "kelvane/object.h"

namespace validation {

/// Tolerances that do not come from the significance level.
struct Thresholds {
    double weight_relative = 1e-5;
    /// The density's rational masking term scales the specular density by up
    /// to 0.31%, so its total and the drawn share below the surface differ.
    double mass_absolute = 3.5e-3;
};

struct ShapeTest {
    const char *grid;  ///< "wo" or "h"
    ChiSquare result;
};

struct CheckResult {
    Configuration config;
    std::vector<ShapeTest> shapes;     ///< empty when no chi-square applies
    double below_observed = 0, below_expected = 0, below_allowed = 0;
    double weight_error = 0;           ///< largest relative |weight - eval / pdf|
    uint64_t weights_checked = 0;
    double albedo_mc = 0, albedo_error = 0, albedo_quadrature = 0;
    double level = 0;                  ///< significance of each statistical test

    bool shape_passed() const;
    bool mass_passed() const;
    bool weight_passed(const Thresholds &t = {}) const;
    bool albedo_passed() const;
    bool passed(const Thresholds &t = {}) const;
    /// The shape test with the smallest p-value, if any.
    const ShapeTest *worst_shape() const;
};

/// Statistical tests a configuration runs (for the significance correction).
int statistical_tests(const Configuration &config);

/// Runs the check on an instance built from config.properties() in config.variant.
/// `level`: significance of each statistical test.
CheckResult check_configuration(const kelvane::Object *bsdf, const Configuration &config, double level);

} // namespace validation
