#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "balanced_test.h"
#include "kelvane/bsdf.h"
#include "null_bsdf.h"

namespace {

using Float = float;
using Spectrum = kelvane::Color<float, 3>;
using Types = kelvane::VariantTypes<Float, Spectrum>;

/// A model whose only operation is eval: a constant value for directions above the surface.
class ConstantBSDF final : public kelvane::BSDF<Float, Spectrum> {
public:
    explicit ConstantBSDF(const kelvane::Properties &props) : BSDF(props) {}
    std::string_view class_name() const override { return "ConstantBSDF"; }
    Spectrum eval(const kelvane::BSDFContext &, const Types::SurfaceInteraction3f &si, const Types::Vector3f &wo,
                  bool) const override {
        return si.wi.z() > 0.f && wo.z() > 0.f ? Spectrum(0.1f, 0.2f, 0.3f) : Spectrum(0.f);
    }
};

using BSDFDefaults = BalancedTest;

TEST_F(BSDFDefaults, UnimplementedOperationsNameTheClass) {
    kelvane::Properties props;
    NullBSDF<Float, Spectrum> bsdf(props);
    kelvane::BSDFContext ctx;
    Types::SurfaceInteraction3f si;
    Types::Vector3f wo(0.f, 0.f, 1.f);
    struct Case {
        const char *error;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"NullBSDF::sample is not implemented", [&] { bsdf.sample(ctx, si, 0.5f, {0.5f, 0.5f}); }},
        {"NullBSDF::eval is not implemented", [&] { bsdf.eval(ctx, si, wo); }},
        {"NullBSDF::pdf is not implemented", [&] { bsdf.pdf(ctx, si, wo); }},
        {"NullBSDF::eval is not implemented", [&] { bsdf.eval_pdf(ctx, si, wo); }},
        {"NullBSDF: no attribute \"roughness\"", [&] { bsdf.eval_attribute_1("roughness", si); }},
    };
    for (const Case &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error, expected " << c.error;
        } catch (const std::exception &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST_F(BSDFDefaults, DescribeAPlainOpaqueSurface) {
    kelvane::Properties props;
    props.set_id("floor");
    ConstantBSDF bsdf(props);
    Types::SurfaceInteraction3f si;
    si.wi = {0.f, 0.6f, -0.8f}; // below the surface: the reflectance must not depend on it

    EXPECT_EQ(bsdf.id(), "floor");
    EXPECT_EQ(bsdf.type(), kelvane::ObjectType::BSDF);
    EXPECT_EQ(bsdf.variant_name(), "scalar_rgb");
    EXPECT_TRUE(bsdf.component_flags.empty());
    EXPECT_EQ(bsdf.combined_flags, 0u);
    EXPECT_EQ(channels(bsdf.eval_null_transmission(si)), (std::vector<std::vector<float>>{{0.f}, {0.f}, {0.f}}));
    EXPECT_FALSE(bsdf.has_attribute("roughness"));

    Spectrum albedo = bsdf.eval_diffuse_reflectance(si);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(albedo[c], 0.1f * (c + 1) * 3.1415927f) << "channel " << c;

    Types::Frame3f frame = bsdf.sh_frame(si);
    EXPECT_EQ(channels(frame.n), (std::vector<std::vector<float>>{{0.f}, {0.f}, {1.f}}));
}

} // namespace
