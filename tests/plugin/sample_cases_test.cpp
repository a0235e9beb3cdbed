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
    {.name = "caller_mask_false", .active = false},
};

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
        if (!c.active && scalar)
            continue; // the scalar variants do not read the caller's mask
        SCOPED_TRACE(variant);
        Sampled sampled = sample_one(variant, c);
        const SampleResult &r = sampled.result;
        EXPECT_EQ(r.eta[0], 0.f);
        uint32_t flags = c.lobe == Lobe::specular ? 8 : c.lobe == Lobe::diffuse ? 2 : 0;
        EXPECT_EQ(r.flags[0], flags);
        EXPECT_EQ(r.lobe[0], c.lobe == Lobe::diffuse ? 1u : 0u);
        Vector wi{c.wi[0], c.wi[1], c.wi[2]}, wo{r.wo[0][0], r.wo[0][1], r.wo[0][2]};
        for (float w : r.weight[0]) {
            EXPECT_TRUE(std::isfinite(w));
            if (c.lobe == Lobe::none || c.zero_weight)
                EXPECT_EQ(w, 0.f);
            else {
                EXPECT_NE(w, 0.f); // eval mixes by the unclamped scattering value
                double expected = model.value(wi, wo) / model.density(wi, wo);
                EXPECT_NEAR(w, expected, 1e-5 * std::fabs(expected));
            }
        }
        if (c.lobe == Lobe::none) {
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

// A rough lobe reflects some of its normals below the surface:
// density and weight 0, the rest of the record kept.
TEST_F(SampleCases, SpecularDirectionBelowTheSurfaceKeepsItsRecord) {
    const Direction incident = oblique;
    std::vector<Direction> wi;
    std::vector<float> sample1;
    std::vector<std::array<float, 2>> sample2;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            wi.push_back(incident);
            sample1.push_back(0.5f);
            sample2.push_back({(i + 0.5f) / 16, (j + 0.5f) / 16});
        }
    kelvane::Properties props("AcousticBSDF");
    props.set_float("specular_lobe_width", 1.0);
    kelvane::BSDFContext ctx;
    ctx.component = 0;
    size_t below_in_scalar = 0;
    SampleResult reference;
    for (const char *variant : all_variants) {
        SCOPED_TRACE(variant);
        auto bsdf = create(variant, props);
        SampleResult r = sample_lanes(bsdf.get(), ctx, wi, sample1, sample2);
        if (reference.wo.empty())
            reference = r;
        for (size_t i = 0; i < wi.size(); ++i) {
            EXPECT_EQ(r.flags[i], 8u);
            EXPECT_EQ(r.lobe[i], 0u);
            EXPECT_EQ(r.eta[i], 0.f);
            EXPECT_NEAR(r.wo[i][2], reference.wo[i][2], 1e-4f) << "lane " << i;
            if (reference.wo[i][2] < -1e-4f) {
                below_in_scalar += r.wo[i] == reference.wo[i];
                EXPECT_EQ(r.pdf[i], 0.f) << "lane " << i;
                EXPECT_EQ(r.weight[i][0], 0.f) << "lane " << i;
                EXPECT_NEAR(std::hypot(r.wo[i][0], r.wo[i][1], r.wo[i][2]), 1.f, 1e-5f);
            }
        }
    }
    EXPECT_GT(below_in_scalar, 0u) << "some lanes must reflect below the surface";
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
