// Sampling against the density, over a representative part of the grid of
// the `check` command, in a scalar and an array variant.
#include <cmath>
#include <ostream>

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
        EXPECT_NEAR(r.albedo_mc, r.albedo_expected, r.albedo_error);
    }
}

// Where the draws follow the density exactly (no specular lobe drawn, normal
// incidence, or a lobe so narrow that both masking terms are 1), the albedo
// the draws estimate is the integral of eval.
struct Plain {
    const char *name;
    Configuration config;
    double albedo; ///< known in closed form, or 0
};

void PrintTo(const Plain &p, std::ostream *os) { *os << p.config.variant << " " << p.config.label(); }

class ExpectedAlbedo : public plugin_test::LeakCheck, public ::testing::WithParamInterface<Plain> {};

TEST_P(ExpectedAlbedo, IsThePlainAlbedoWhereTheMaskingTermsAgree) {
    const Configuration &c = GetParam().config;
    auto bsdf = create(c.variant, c.properties());
    AlbedoQuadrature q = albedo_quadrature(bsdf.get(), c);
    // The model's masking term is read from its single-precision density
    EXPECT_NEAR(q.masking_ratio, 1.0, 1e-6);
    EXPECT_NEAR(q.expected, q.plain, 1e-6 * q.plain);
    if (GetParam().albedo > 0) {
        EXPECT_NEAR(q.plain, GetParam().albedo, 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ExpectedAlbedo,
    ::testing::Values(Plain{"diffuse_only_grazing", {"scalar_acoustic", 0.5, 0.3, 85, 1, 0, true}, 0.8 * 0.3},
                      Plain{"scattering_one_grazing", {"llvm_ad_rgb", 1.0, 1.0, 85, -1, 0, true}, 0.8},
                      Plain{"normal_incidence_rough", {"scalar_acoustic", 1.0, 0.3, 0, -1, 0, true}, 0},
                      Plain{"narrow_lobe_60", {"llvm_ad_rgb", 0.1, 0.0, 60, 0, 0, true}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

double rational_masking(double alpha, double theta) {
    double a = 1 / (alpha * std::tan(theta));
    return a >= 1.6 ? 1 : (3.535 * a + 2.181 * a * a) / (1 + 2.276 * a + 2.577 * a * a);
}

// Rough lobes at grazing incidence: the density's rational masking term
// differs from the exact one that visible-normal sampling follows, so the
// mean weight estimates the expected albedo and rejects the plain one.
struct Grazing {
    const char *name;
    Configuration config;
};

void PrintTo(const Grazing &g, std::ostream *os) { *os << g.config.variant << " " << g.config.label(); }

class GrazingAlbedo : public plugin_test::LeakCheck, public ::testing::WithParamInterface<Grazing> {};

TEST_P(GrazingAlbedo, MeanWeightIsTheExpectedAlbedoNotThePlainOne) {
    const Configuration &c = GetParam().config;
    auto bsdf = create(c.variant, c.properties());
    CheckResult r = check_configuration(bsdf.get(), c, 1e-4);
    EXPECT_TRUE(r.passed()) << "mc " << r.albedo_mc << " expected " << r.albedo_expected << " +- " << r.albedo_error;
    EXPECT_GT(std::fabs(r.albedo_mc - r.albedo_plain), r.albedo_error) << "the plain albedo is rejected";

    // A specular-only lobe is off by the ratio of the masking terms; a mix
    // by less, and in the same direction
    double theta = c.incidence_deg * 3.14159265358979323846 / 180;
    double specular_bias = rational_masking(c.width, theta) / smith_masking(c.width, theta) - 1;
    EXPECT_GT(std::fabs(specular_bias), 2e-3);
    if (c.component == 0) {
        EXPECT_NEAR(r.energy_bias(), specular_bias, 1e-6);
    } else {
        EXPECT_GT(r.energy_bias() / specular_bias, 0.0);
        EXPECT_LT(r.energy_bias() / specular_bias, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , GrazingAlbedo,
    ::testing::Values(Grazing{"specular_85", {"llvm_ad_acoustic", 0.5, 0.3, 85, 0, 1000000, true}},
                      Grazing{"mixed_60", {"llvm_ad_rgb", 1.0, 0.3, 60, -1, 1000000, true}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace validation
