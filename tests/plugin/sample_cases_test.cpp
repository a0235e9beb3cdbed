// The record and the weight of `sample` on the cases that decide its paths,
// in every variant: no lobe, invalid incidence, lobe choice at its edges,
// the diffuse mapping's ends, a specular direction below the surface.
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "lanes.h"
#include "kelvane/texture.h"
#include "plugin_fixture.h"
#include "recording_callback.h"
#include "reference_model.h"
#include "reference_sampling.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
const Direction oblique{0.5f, 0.f, 0.8660254f};

enum class Lobe { none, specular, diffuse };

struct Case {
    const char *name;
    uint32_t component = 0xFFFFFFFFu, flags = 0xFFFFFFFFu;
    Direction wi = oblique;
    float sample1 = 0.5f;
    std::array<float, 2> sample2{0.3f, 0.7f};
    double scattering = 0.3;
    bool active = true;
    Lobe lobe = Lobe::none;
    std::optional<Lobe> scalar_lobe = std::nullopt; ///< where the scalar variants, which ignore the mask, differ
    std::optional<Direction> wo = std::nullopt; ///< exactly, where given
    bool zero_weight = false;                  ///< though a lobe was taken
};

const Case cases[] = {
    {.name = "component_2", .component = 2},
    {.name = "flags_without_either_lobe", .flags = 0x1},
    {.name = "wi_in_the_surface", .wi = {1.f, 0.f, 0.f}},
    {.name = "wi_below", .wi = {0.6f, 0.f, -0.8f}},
    {.name = "wi_nan", .wi = {0.f, 0.f, nan}},
    {.name = "specular_only_whatever_the_scattering", .component = 0, .sample1 = 0.1f, .scattering = 1.0,
     .lobe = Lobe::specular, .zero_weight = true},
    {.name = "diffuse_only_whatever_the_scattering", .component = 1, .sample1 = 0.9f, .scattering = 0.0,
     .lobe = Lobe::diffuse, .zero_weight = true},
    {.name = "specular_flag_alone", .flags = 0x8, .sample1 = 0.1f, .lobe = Lobe::specular},
    {.name = "scattering_0_positive_sample1", .sample1 = 1e-7f, .scattering = 0.0, .lobe = Lobe::specular},
    {.name = "scattering_0_sample1_0", .sample1 = 0.f, .scattering = 0.0, .lobe = Lobe::diffuse},
    {.name = "scattering_below_0", .sample1 = 1e-7f, .scattering = -0.5, .lobe = Lobe::specular},
    {.name = "scattering_1_sample1_1", .sample1 = 1.f, .scattering = 1.0, .lobe = Lobe::diffuse},
    {.name = "scattering_above_1", .sample1 = 0.999f, .scattering = 1.5, .lobe = Lobe::diffuse},
    {.name = "sample1_equal_to_scattering", .sample1 = 0.3f, .scattering = 0.3, .lobe = Lobe::diffuse},
    {.name = "sample1_just_above_scattering", .sample1 = std::nextafter(0.3f, 1.f), .scattering = 0.3,
     .lobe = Lobe::specular},
    {.name = "sample1_nan", .sample1 = nan},
    {.name = "diffuse_centre", .component = 1, .sample2 = {0.5f, 0.5f}, .lobe = Lobe::diffuse,
     .wo = Direction{0.f, 0.f, 1.f}},
    {.name = "diffuse_rim", .component = 1, .sample2 = {1.f, 0.5f}, .lobe = Lobe::diffuse,
     .wo = Direction{1.f, 0.f, 0.f}, .zero_weight = true},
    {.name = "caller_mask_false", .active = false, .scalar_lobe = Lobe::specular},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SampleCases : public LeakCheck, public ::testing::WithParamInterface<Case> {};

bool specular_enabled(const Case &c) {
    return (c.flags == 0xFFFFFFFFu || (c.flags & 0x8)) && (c.component == 0xFFFFFFFFu || c.component == 0);
}
bool diffuse_enabled(const Case &c) {
    return (c.flags == 0xFFFFFFFFu || (c.flags & 0x2)) && (c.component == 0xFFFFFFFFu || c.component == 1);
}

struct Sampled {
    SampleResult result;
    size_t absorption_evals, scattering_evals; ///< by the textures, during the call
};

Sampled sample_one(const char *variant, const Case &c) {
    kelvane::Properties props("AcousticBSDF");
    props.set_float("scattering", c.scattering);
    props.set_float("specular_lobe_width", 0.2);
    auto bsdf = create(variant, props);
    RecordingCallback textures;
    bsdf->traverse(&textures);
    kelvane::BSDFContext ctx;
    ctx.component = c.component;
    ctx.enabled_flags = c.flags;
    return with_variant(variant, [&](auto tag) {
        using Tag = decltype(tag);
        using Texture = kelvane::Texture<typename Tag::Float, typename Tag::Spectrum>;
        auto *absorption = static_cast<const Texture *>(textures.reports[0].address);
        auto *scattering = static_cast<const Texture *>(textures.reports[1].address);
        SampleResult r = sample_lanes(bsdf.get(), ctx, {c.wi}, {c.sample1}, {c.sample2}, {c.active});
        return Sampled{r, absorption->eval_count(), scattering->eval_count()};
    });
}

TEST_P(SampleCases, RecordAndWeightInEveryVariant) {
    const Case &c = GetParam();
    // The weight is eval / pdf of the direction drawn, from the published formulas in double.
    ReferenceModel model{.absorption = 0.5, .scattering = c.scattering, .width = 0.2};
    model.specular_lobe = specular_enabled(c);
    model.diffuse_lobe = diffuse_enabled(c);
    for (const char *variant : all_variants) {
        bool scalar = std::string(variant).rfind("scalar", 0) == 0;
        Lobe lobe = scalar && c.scalar_lobe ? *c.scalar_lobe : c.lobe;
        SCOPED_TRACE(variant);
        Sampled sampled = sample_one(variant, c);
        const SampleResult &r = sampled.result;
        EXPECT_EQ(r.eta[0], 0.f);
        uint32_t flags = lobe == Lobe::specular ? 8 : lobe == Lobe::diffuse ? 2 : 0;
        EXPECT_EQ(r.flags[0], flags);
        EXPECT_EQ(r.lobe[0], lobe == Lobe::diffuse ? 1u : 0u);
        Vector wi{c.wi[0], c.wi[1], c.wi[2]}, wo{r.wo[0][0], r.wo[0][1], r.wo[0][2]};
        for (float w : r.weight[0]) {
            EXPECT_TRUE(std::isfinite(w));
            if (lobe == Lobe::none || c.zero_weight)
                EXPECT_EQ(w, 0.f);
            else {
                EXPECT_NE(w, 0.f); // eval mixes by the unclamped scattering value
                double expected = model.value(wi, wo) / model.density(wi, wo);
                EXPECT_NEAR(w, expected, 1e-5 * std::fabs(expected));
            }
        }
        if (lobe == Lobe::none) {
            EXPECT_EQ(r.wo[0], (Direction{0.f, 0.f, 0.f}));
            EXPECT_EQ(r.pdf[0], 0.f);
        } else {
            EXPECT_NEAR(std::hypot(r.wo[0][0], r.wo[0][1], r.wo[0][2]), 1.f, 1e-6f);
        }
        if (c.wo) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(r.wo[0][k], (*c.wo)[k], 1e-7f) << "component " << k;
        }
        if (c.wo && c.zero_weight) {
            EXPECT_EQ(r.pdf[0], 0.f);
        }
        // No lobe in the context, or (scalar) no valid incidence: nothing is evaluated, not even a texture.
        bool early_exit = !(model.specular_lobe || model.diffuse_lobe) || (scalar && !(c.wi[2] > 0));
        if (early_exit) {
            EXPECT_EQ(sampled.absorption_evals, 0u);
            EXPECT_EQ(sampled.scattering_evals, 0u);
        } else
            EXPECT_GT(sampled.scattering_evals, 0u) << "the lobe is chosen by the scattering texture";
    }
}

INSTANTIATE_TEST_SUITE_P(, SampleCases, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

/// sample2 on a grid of n × n cell centres, for one incident direction.
struct Grid {
    std::vector<Direction> wi;
    std::vector<float> sample1;
    std::vector<std::array<float, 2>> sample2;
};
Grid grid(const Direction &incident, int n) {
    Grid g;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            g.wi.push_back(incident);
            g.sample1.push_back(0.5f);
            g.sample2.push_back({(i + 0.5f) / n, (j + 0.5f) / n});
        }
    return g;
}

Vector expected_direction(uint32_t component, const Direction &wi, double width, std::array<float, 2> u) {
    std::array<double, 2> u64{u[0], u[1]};
    return component == 1 ? ReferenceSampling::cosine_hemisphere(u64)
                          : ReferenceSampling::specular_direction({wi[0], wi[1], wi[2]}, width, u64);
}

// Float rounding moves the drawn directions by up to 5e-7 (the three Newton steps leave less than
// that of the slope unsolved); a slope taken one step short misses by up to 5e-4.
constexpr float specular_tolerance = 5e-6f, diffuse_tolerance = 1e-6f;

// The directions drawn for fixed numbers are those of the mappings written again in double:
// the concentric disk for the diffuse lobe, visible normals at oblique incidence for the specular one.
TEST_F(SampleCases, DrawnDirectionsFollowTheirMappingsInEveryVariant) {
    struct Drawing {
        uint32_t component;
        double theta_deg, phi_deg, width;
    } drawings[] = {{1, 30, 0, 0.2}, {0, 30, 0, 0.6}, {0, 60, 40, 0.3}, {0, 75, 200, 0.1}, {0, 45, 300, 1.0}};
    for (const Drawing &d : drawings) {
        double t = d.theta_deg * ReferenceModel::pi / 180, p = d.phi_deg * ReferenceModel::pi / 180;
        Direction incident{float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))};
        Grid g = grid(incident, 12);
        kelvane::BSDFContext ctx;
        ctx.component = d.component;
        float tolerance = d.component == 1 ? diffuse_tolerance : specular_tolerance;
        for (const char *variant : all_variants) {
            SCOPED_TRACE(::testing::Message() << variant << ", component " << d.component << ", wi "
                                              << d.theta_deg << "/" << d.phi_deg << ", width " << d.width);
            kelvane::Properties props("AcousticBSDF");
            props.set_float("specular_lobe_width", d.width);
            auto bsdf = create(variant, props);
            SampleResult r = sample_lanes(bsdf.get(), ctx, g.wi, g.sample1, g.sample2);
            size_t missed = 0;
            for (size_t i = 0; i < g.wi.size(); ++i) {
                Vector expected = expected_direction(d.component, incident, d.width, g.sample2[i]);
                for (int k = 0; k < 3; ++k)
                    missed += !(std::fabs(r.wo[i][k] - expected[k]) <= tolerance);
            }
            EXPECT_EQ(missed, 0u);
        }
    }
}

// A rough lobe reflects some of its normals below the surface:
// density and weight 0, the rest of the record kept.
TEST_F(SampleCases, SpecularDirectionBelowTheSurfaceKeepsItsRecord) {
    Grid g = grid(oblique, 16);
    kelvane::Properties props("AcousticBSDF");
    props.set_float("specular_lobe_width", 1.0);
    kelvane::BSDFContext ctx;
    ctx.component = 0;
    size_t below = 0;
    for (const char *variant : all_variants) {
        SCOPED_TRACE(variant);
        auto bsdf = create(variant, props);
        SampleResult r = sample_lanes(bsdf.get(), ctx, g.wi, g.sample1, g.sample2);
        for (size_t i = 0; i < g.wi.size(); ++i) {
            EXPECT_EQ(r.flags[i], 8u);
            EXPECT_EQ(r.lobe[i], 0u);
            EXPECT_EQ(r.eta[i], 0.f);
            Vector expected = expected_direction(0, oblique, 1.0, g.sample2[i]);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(r.wo[i][k], expected[k], specular_tolerance) << "lane " << i;
            if (expected[2] < -1e-4) {
                below += 1;
                EXPECT_EQ(r.pdf[i], 0.f) << "lane " << i;
                EXPECT_EQ(r.weight[i][0], 0.f) << "lane " << i;
                EXPECT_NEAR(std::hypot(r.wo[i][0], r.wo[i][1], r.wo[i][2]), 1.f, 1e-5f);
            }
        }
    }
    EXPECT_GT(below, 0u) << "some lanes must reflect below the surface";
}

// Scalar and array variants draw the same directions lane by lane, for each
// single lobe, with invalid lanes among the valid ones.
TEST_F(SampleCases, ScalarAndArrayVariantsDrawTheSameDirectionsPerLobe) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    std::vector<Direction> wi;
    std::vector<float> sample1;
    std::vector<std::array<float, 2>> sample2;
    for (int i = 0; i < 1000; ++i) {
        float cos_t = i % 50 == 0 ? -0.3f : u(rng), phi = 6.2831853f * u(rng);
        float sin_t = std::sqrt(1 - cos_t * cos_t);
        wi.push_back({sin_t * std::cos(phi), sin_t * std::sin(phi), cos_t});
        sample1.push_back(u(rng));
        sample2.push_back({u(rng), u(rng)});
    }
    for (uint32_t component : {0u, 1u})
        for (double width : {0.05, 0.6}) {
            SCOPED_TRACE(::testing::Message() << "component " << component << " width " << width);
            kelvane::Properties props("AcousticBSDF");
            props.set_float("specular_lobe_width", width);
            kelvane::BSDFContext ctx;
            ctx.component = component;
            SampleResult reference;
            for (const char *variant : {"scalar_acoustic", "llvm_ad_acoustic", "cuda_ad_acoustic"}) {
                auto bsdf = create(variant, props);
                SampleResult r = sample_lanes(bsdf.get(), ctx, wi, sample1, sample2);
                if (reference.wo.empty()) {
                    reference = r;
                    continue;
                }
                size_t mismatched = 0;
                for (size_t i = 0; i < wi.size(); ++i) {
                    mismatched += r.flags[i] != reference.flags[i] || r.lobe[i] != reference.lobe[i];
                    for (int k = 0; k < 3; ++k)
                        mismatched += std::fabs(r.wo[i][k] - reference.wo[i][k]) > 1e-4f;
                    double w = reference.weight[i][0];
                    mismatched += std::fabs(r.weight[i][0] - w) > 2e-4 * std::fabs(w) + 1e-30;
                }
                EXPECT_EQ(mismatched, 0u) << variant;
            }
        }
}

} // namespace
} // namespace plugin_test
