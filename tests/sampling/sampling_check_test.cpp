// Sampling against the density, over a representative part of the grid of
// the `check` command, in a scalar and an array variant.
#include <cmath>

#include "plugin_fixture.h"
#include "sampling_check.h"

namespace validation {
namespace {

using plugin_test::create;

struct Part {
    double width, scattering, incidence;
    int component;
};

// Broad and narrow lobes, mixed and single, normal to grazing; widths below
// 0.05 only by their weights.
const Part parts[] = {{0.05, 0.3, 0, -1}, {0.1, 0.0, 60, -1}, {0.2, 0.3, 30, 0}, {0.5, 0.3, 0, -1},
                      {1.0, 0.3, 30, -1}, {0.1, 1.0, 60, -1}, {0.1, 0.3, 85, 1}, {0.05, 0.0, 85, 0},
                      {0.001, 0.3, 85, -1}, {0.01, 0.3, 60, 0}};
const char *variants[] = {"scalar_acoustic", "llvm_ad_rgb"};

std::vector<Configuration> subset() {
    std::vector<Configuration> grid;
    for (const char *variant : variants)
        for (Part p : parts)
            grid.push_back({variant, p.width, p.scattering, p.incidence, p.component, 200000, p.width >= 0.05});
    return grid;
}

class SamplingCheck : public plugin_test::LeakCheck {};

TEST_F(SamplingCheck, SampleFollowsPdfAndWeightsAreValueOverDensity) {
    std::vector<Configuration> grid = subset();
    int tests = 0;
    for (const Configuration &c : grid)
        tests += statistical_tests(c);
    double level = sidak_level(0.01, tests);
    for (const Configuration &c : grid) {
        SCOPED_TRACE(c.variant + " " + c.label());
        auto bsdf = create(c.variant, c.properties());
        CheckResult r = check_configuration(bsdf.get(), c, level);
        for (const ShapeTest &t : r.shapes)
            EXPECT_GT(t.result.p_value, level) << t.grid << " chi2 " << t.result.statistic << " dof " << t.result.dof;
        EXPECT_EQ(r.shapes.size(), c.chi_square ? (c.component == 1 || c.scattering >= 1 ? 1u : 2u) : 0u);
        EXPECT_TRUE(r.mass_passed()) << "below " << r.below_observed << " expected " << r.below_expected;
        EXPECT_LE(r.weight_error, 1e-5);
        EXPECT_GT(r.weights_checked, c.samples / 2);
        EXPECT_NEAR(r.albedo_mc, r.albedo_quadrature, r.albedo_error);
    }
}

/// Smith's masking term of the Beckmann distribution, exactly.
double smith_masking(double alpha, double theta) {
    double a = 1 / (alpha * std::tan(theta));
    return 2 / (1 + std::erf(a) + std::exp(-a * a) / (a * std::sqrt(3.14159265358979323846)));
}

double rational_masking(double alpha, double theta) {
    double a = 1 / (alpha * std::tan(theta));
    return a >= 1.6 ? 1 : (3.535 * a + 2.181 * a * a) / (1 + 2.276 * a + 2.577 * a * a);
}

// At grazing incidence the density's rational masking term exceeds the
// exact one that visible-normal sampling follows, by a constant factor for
// one incident direction; the mean weight is the albedo over that factor.
TEST_F(SamplingCheck, MeanWeightAtGrazingIncidenceIsTheAlbedoOverTheMaskingRatio) {
    Configuration c{"scalar_acoustic", 0.5, 0.3, 85, 0, 1000000, true};
    auto bsdf = create(c.variant, c.properties());
    CheckResult r = check_configuration(bsdf.get(), c, 1e-4);
    double theta = 85 * 3.14159265358979323846 / 180;
    double ratio = rational_masking(0.5, theta) / smith_masking(0.5, theta);
    EXPECT_GT(ratio, 1.002);
    EXPECT_NEAR(r.albedo_mc, r.albedo_quadrature / ratio, r.albedo_error);
    EXPECT_TRUE(r.shape_passed());
    EXPECT_TRUE(r.mass_passed()) << "below " << r.below_observed << " expected " << r.below_expected;
    EXPECT_LE(r.weight_error, 1e-5);
}

} // namespace
} // namespace validation
