#include <cmath>
#include <random>

#include "kelvane/texture.h"
#include "lanes.h"
#include "plugin_fixture.h"
#include "recording_callback.h"
#include "reference_model.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

constexpr double pi = 3.14159265358979323846;
const double D_default = 1.0 / (pi * 1e-6); // normal density at the normal, width 0.001

Direction at_angle(double theta_deg, double phi_deg = 0) {
    double t = theta_deg * pi / 180, p = phi_deg * pi / 180;
    return {float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))};
}
// Half a turn about the normal. Negating the floats makes x and y of wi + wo cancel to exactly 0,
// so the half vector is the normal itself; with a lobe 0.001 wide a small error there would
// already lower the density.
Direction mirror_of(Direction d) { return {-d[0], -d[1], d[2]}; }

// Component 0 selects the specular lobe and 1 the diffuse one; 0xFFFFFFFF keeps both and 2 matches
// neither. The flags filter on top of that, so a lobe has to pass both to count.
kelvane::BSDFContext context(uint32_t component, uint32_t flags = 0xFFFFFFFFu) {
    kelvane::BSDFContext ctx;
    ctx.component = component;
    ctx.enabled_flags = flags;
    return ctx;
}

class EvalPdf : public LeakCheck, public ::testing::WithParamInterface<const char *> {
protected:
    /// Also counts the evaluations of the instance's textures, into texture_evals.
    EvalResult eval(const kelvane::Properties &props, const kelvane::BSDFContext &ctx, std::vector<Direction> wi,
                    std::vector<Direction> wo, std::vector<bool> active = {}) {
        auto bsdf = create(GetParam(), props);
        RecordingCallback cb;
        bsdf->traverse(&cb);
        return with_variant(GetParam(), [&](auto tag) {
            using Tag = decltype(tag);
            using Texture = kelvane::Texture<typename Tag::Float, typename Tag::Spectrum>;
            EvalResult r = eval_lanes(bsdf.get(), ctx, wi, wo, active);
            texture_evals = 0;
            for (const Reported &reported : cb.reports)
                if (reported.kind == "object")
                    texture_evals += static_cast<const Texture *>(reported.address)->eval_count();
            return r;
        });
    }
    EvalResult eval(const kelvane::BSDFContext &ctx, std::vector<Direction> wi, std::vector<Direction> wo,
                    std::vector<bool> active = {}) {
        return eval(kelvane::Properties("AcousticBSDF"), ctx, wi, wo, active);
    }
    bool scalar() const { return std::string(GetParam()).rfind("scalar", 0) == 0; }
    size_t texture_evals = 0;
    static kelvane::Properties textures(double absorption, double scattering) {
        kelvane::Properties props("AcousticBSDF");
        props.set_float("absorption", absorption);
        props.set_float("scattering", scattering);
        return props;
    }
};

void expect_all_channels(const std::vector<float> &value, double expected, double rel = 1e-6) {
    for (float v : value)
        EXPECT_NEAR(v, expected, rel * std::fabs(expected) + 1e-12);
}

// Absorption and scattering are both 0.5. At the mirror direction the specular lobe gives D / (4
// cos_i): D / 4 at normal incidence and D / 2 at 60 degrees, where cos_i is 0.5. The diffuse lobe
// gives cos_o / π. The value has a further factor 0.5 for 1 − absorption, which the density lacks.
TEST_P(EvalPdf, WorkedValuesWithDefaults) {
    Direction up = at_angle(0), wi60 = at_angle(60);
    EvalResult r = eval(context(0xFFFFFFFFu), {up, wi60}, {up, mirror_of(wi60)});
    expect_all_channels(r.value[0], 0.5 * (0.5 * D_default / 4 + 0.5 / pi));
    EXPECT_NEAR(r.pdf[0], 0.5 / pi + 0.5 * D_default / 4, 1e-6 * D_default);
    expect_all_channels(r.value[1], 0.5 * (0.5 * D_default / 2 + 0.5 * 0.5 / pi));
    EXPECT_NEAR(r.pdf[1], 0.5 * 0.5 / pi + 0.5 * D_default / 2, 1e-6 * D_default);
}

TEST_P(EvalPdf, ContextsWithoutLobesEvaluateNothing) {
    for (auto ctx : {context(2), context(0xFFFFFFFFu, 0x1), context(0xFFFFFFFFu, 0x8000)}) {
        EvalResult r = eval(ctx, {at_angle(0)}, {at_angle(0)});
        expect_all_channels(r.value[0], 0.0);
        EXPECT_EQ(r.pdf[0], 0.f);
        EXPECT_EQ(texture_evals, 0u);
    }
}

TEST_P(EvalPdf, SingleLobeContexts) {
    Direction wi = at_angle(30), wo = at_angle(50, 40);
    double cos_o = wo[2];
    // Only the diffuse lobe: no distribution, and pdf ignores scattering
    EvalResult diffuse = eval(textures(0.2, 0.3), context(1), {wi}, {wo});
    // Scattering 0.3 still scales the value although the diffuse lobe is alone, while the density
    // is the bare cos_o / π: with cos 50° ≈ 0.643, about 0.049 against 0.205.
    expect_all_channels(diffuse.value[0], 0.8 * 0.3 * cos_o / pi, 1e-5);
    EXPECT_NEAR(diffuse.pdf[0], cos_o / pi, 1e-6);
    // Only the specular lobe, away from the mirror direction: exactly zero
    EvalResult specular = eval(context(0), {wi}, {wo});
    expect_all_channels(specular.value[0], 0.0, 0.0);
    EXPECT_EQ(specular.pdf[0], 0.f);
    // Only the specular lobe, at the mirror direction: D G1 / (4 cos_i)
    EvalResult mirror = eval(context(0, 0x8), {wi}, {mirror_of(wi)});
    EXPECT_NEAR(mirror.pdf[0], D_default / (4 * std::cos(pi / 6)), 1e-5 * D_default);
}

TEST_P(EvalPdf, DirectionsAtOrBelowTheSurfaceGiveZero) {
    Direction up = at_angle(0), grazing = {1.f, 0.f, 0.f}, below = {0.f, 0.6f, -0.8f};
    EvalResult r = eval(context(0xFFFFFFFFu), {grazing, below, up, up}, {up, up, grazing, below});
    for (size_t i = 0; i < 4; ++i) {
        expect_all_channels(r.value[i], 0.0, 0.0);
        EXPECT_EQ(r.pdf[i], 0.f) << i;
    }
    // The scalar variants return before they look at a texture; the array ones evaluate every lane.
    if (scalar()) {
        EXPECT_EQ(texture_evals, 0u);
    }
}

TEST_P(EvalPdf, TheCallersMask) {
    Direction wi = at_angle(20), wo = at_angle(35, 90);
    EvalResult on = eval(context(0xFFFFFFFFu), {wi}, {wo}, {true});
    EvalResult off = eval(context(0xFFFFFFFFu), {wi}, {wo}, {false});
    ASSERT_GT(on.value[0][0], 0.f);
    // Scalar eval does not read the mask; every pdf does.
    EXPECT_EQ(off.value[0][0], scalar() ? on.value[0][0] : 0.f);
    EXPECT_EQ(off.pdf[0], 0.f);
}

TEST_P(EvalPdf, TextureValuesAreUsedUnclampedInEvalAndClampedInPdf) {
    Direction wi = at_angle(40), wo = at_angle(40, 180); // the mirror direction
    Direction off_mirror = at_angle(10, 30);
    // With absorption and scattering 0, lane 0 yields the bare specular value and density. The
    // cases below use them as references, so they test the mixing and not the lobe's formula.
    EvalResult full = eval(textures(0.0, 0.0), context(0xFFFFFFFFu), {wi, wi}, {wo, off_mirror});
    double specular = full.value[0][0], diffuse_o = off_mirror[2] / pi, diffuse_m = wo[2] / pi;
    double spec_pdf = full.pdf[0];

    struct Case {
        double absorption, scattering;
    } cases[] = {{1.0, 0.5}, {1.5, 0.5}, {0.2, 2.0}, {0.2, -1.0}};
    for (Case c : cases) {
        SCOPED_TRACE(::testing::Message() << "absorption " << c.absorption << " scattering " << c.scattering);
        EvalResult r = eval(textures(c.absorption, c.scattering), context(0xFFFFFFFFu), {wi, wi}, {wo, off_mirror});
        // With scattering 2, lane 1 has the value 0.8 · 2 · cos 10° / π ≈ 0.50, while the density
        // takes the clamped 1 and gives cos 10° / π ≈ 0.31. Absorption 1.5 makes 1 − a negative,
        // and the value turns negative with it.
        double a = c.absorption, s = c.scattering, s_clamped = std::clamp(s, 0.0, 1.0);
        expect_all_channels(r.value[0], (1 - a) * ((1 - s) * specular + s * diffuse_m), 2e-5);
        expect_all_channels(r.value[1], (1 - a) * s * diffuse_o, 2e-5);
        EXPECT_NEAR(r.pdf[0], (1 - s_clamped) * spec_pdf + s_clamped * diffuse_m, 2e-5 * spec_pdf);
        EXPECT_NEAR(r.pdf[1], s_clamped * diffuse_o, 1e-6);
    }
}

TEST_P(EvalPdf, RgbChannelsDifferInEvalButOnlyTheFirstMixesThePdf) {
    if (std::string(GetParam()).find("rgb") == std::string::npos)
        GTEST_SKIP() << "one channel";
    kelvane::Properties props("AcousticBSDF");
    props.set_color("scattering", {0.2, 0.9, 0.9});
    props.set_color("absorption", {0.1, 0.1, 0.6});
    Direction wi = at_angle(25), wo = at_angle(60, 10);
    EvalResult r = eval(props, context(0xFFFFFFFFu), {wi}, {wo});
    double diffuse = wo[2] / pi; // specular is 0 this far from the mirror direction
    EXPECT_NEAR(r.value[0][0], 0.9 * 0.2 * diffuse, 1e-6);
    EXPECT_NEAR(r.value[0][1], 0.9 * 0.9 * diffuse, 1e-6);
    EXPECT_NEAR(r.value[0][2], 0.4 * 0.9 * diffuse, 1e-6);
    EXPECT_NEAR(r.pdf[0], 0.2 * diffuse, 1e-6);
}

// Away from the mirror direction the half vector tilts and both masking terms count. Rough lobes,
// grazing directions: G1(wi) falls to 0.47 and G1(wo) to 0.27 here (most cases well below 1), so a
// value that left out either masking term, or a density that took G1(wo) in, misses by far more
// than float rounding (2e-5 allowed).
TEST_P(EvalPdf, OffTheMirrorDirectionFollowsBeckmannAndSmith) {
    struct Pair {
        double theta_i, phi_i, theta_o, phi_o;
    };
    const Pair pairs[] = {{30, 0, 75, 150}, {60, 0, 40, 100}, {80, 20, 70, 250}, {45, 90, 85, 200}};
    for (double width : {0.3, 0.5, 0.7, 1.0})
        for (const Pair &p : pairs) {
            SCOPED_TRACE(::testing::Message() << "width " << width << ", wi " << p.theta_i << "/" << p.phi_i
                                              << ", wo " << p.theta_o << "/" << p.phi_o);
            Direction wi = at_angle(p.theta_i, p.phi_i), wo = at_angle(p.theta_o, p.phi_o);
            kelvane::Properties props = textures(0.2, 0.3);
            props.set_float("specular_lobe_width", width);
            ReferenceModel both{.absorption = 0.2, .scattering = 0.3, .width = width};
            ReferenceModel specular = both;
            specular.diffuse_lobe = false;
            // The model gets the rounded float directions that the plugin sees, not the exact
            // angles, so rounding of the inputs does not use up the tolerance.
            Vector i{wi[0], wi[1], wi[2]}, o{wo[0], wo[1], wo[2]};
            for (const auto &[ctx, model] : {std::pair{context(0), specular}, std::pair{context(0xFFFFFFFFu), both}}) {
                EvalResult r = eval(props, ctx, {wi}, {wo});
                expect_all_channels(r.value[0], model.value(i, o), 2e-5);
                EXPECT_NEAR(r.pdf[0], model.density(i, o), 2e-5 * model.density(i, o));
            }
        }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, EvalPdf, ::testing::ValuesIn(all_variants));

} // namespace
} // namespace plugin_test
