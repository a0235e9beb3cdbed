/*
 * The sampling check of one configuration: `sample` against `pdf` by
 * chi-square tests of the drawn directions, the share drawn below the
 * surface against the density's missing mass, the returned weight against
 * eval / pdf, and the Monte Carlo albedo against the albedo that the draws
 * estimate, by quadrature.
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
    double albedo_mc = 0, albedo_error = 0;
    double albedo_expected = 0;        ///< what the mean weight estimates (see AlbedoQuadrature)
    double albedo_plain = 0;           ///< the integral of eval
    double level = 0;                  ///< significance of each statistical test

    bool shape_passed() const;
    bool mass_passed() const;
    bool weight_passed(const Thresholds &t = {}) const;
    bool albedo_passed() const;
    bool passed(const Thresholds &t = {}) const;
    /// Relative excess of the integral of eval over what the draws estimate:
    /// the energy that the density's masking term adds or takes away.
    double energy_bias() const { return albedo_plain / albedo_expected - 1; }
    /// The shape test with the smallest p-value, if any.
    const ShapeTest *worst_shape() const;
};

/// The directional albedo of a configuration by quadrature, twice.
///
/// The sampler draws visible normals with the exact Smith masking term, which
/// normalises them, while pdf and eval use its rational approximation. So
/// the sampler's own density of the specular lobe is the model's times the
/// constant G1_exact(wi) / G1_model(wi), and the mean weight estimates
/// `expected` = integral of eval * p_true / pdf, not `plain` = integral of eval.
struct AlbedoQuadrature {
    double plain = 0, expected = 0;
    double masking_ratio = 1;  ///< G1_exact(wi) / G1_model(wi)
};

AlbedoQuadrature albedo_quadrature(const kelvane::Object *bsdf, const Configuration &config);

/// Smith's masking term of the Beckmann distribution of roughness alpha for
/// a direction at theta to the normal, exactly, in double precision.
double smith_masking(double alpha, double theta);

/// Statistical tests a configuration runs (for the significance correction).
int statistical_tests(const Configuration &config);

/// Runs the check on an instance built from config.properties() in config.variant.
/// `level`: significance of each statistical test.
CheckResult check_configuration(const kelvane::Object *bsdf, const Configuration &config, double level);

} // namespace validation
