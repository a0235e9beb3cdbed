// Gradients of the parameters over a batch that holds degenerate lanes
// (grazing or zero directions, lanes the caller switched off) must be those
// of its valid lanes alone: finite, and not NaN from the dropped lanes.
#include <cmath>

#include "kelvane/parameter_gradients.h"
#include "lanes.h"
#include "plugin_fixture.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

/// What is summed over the lanes: sample's is its weight plus the components
/// of the direction it draws, which move with the lobe width.
enum class Quantity { eval, pdf, sample };

struct Lane {
    Direction wi, wo; ///< wo is ignored by sample, which draws its own
    float u0, u1, u2; ///< the samples of sample
    bool active;
};

// Ordinary lanes: different angles and both lobes' choices.
const Lane valid_lanes[] = {
    {{0.5f, 0.f, 0.8660254f}, {-0.4f, 0.1f, 0.9110434f}, 0.9f, 0.3f, 0.6f, true},
    {{-0.2f, 0.3f, 0.9327379f}, {0.6f, -0.2f, 0.7745967f}, 0.2f, 0.7f, 0.1f, true},
    {{0.f, 0.6f, 0.8f}, {0.1f, -0.5f, 0.8602325f}, 0.7f, 0.45f, 0.8f, true},
};

// Lanes whose terms divide by zero or take rsqrt(0); each drops out by a
// mask (sample draws its own wo, so only its wi can make a lane degenerate).
const Lane degenerate_lanes[] = {
    {{1.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 0.9f, 0.3f, 0.6f, true},    // wi in the surface plane
    {{0.f, 0.f, 1.f}, {1.f, 0.f, 0.f}, 0.9f, 0.3f, 0.6f, true},    // wo in the surface plane
    {{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 0.9f, 0.3f, 0.6f, true},    // zero padding
    {{0.6f, 0.f, -0.8f}, {0.f, 0.f, 1.f}, 0.2f, 0.3f, 0.6f, true}, // wi below the surface
    {{0.5f, 0.f, 0.8660254f}, {0.f, 0.f, 0.f}, 0.2f, 0.3f, 0.6f, false}, // switched off
};

/// d(sum over lanes of the quantity) / d(absorption, scattering, lobe width).
template <typename Tag> std::vector<float> gradients(const char *variant, Quantity q, const std::vector<Lane> &lanes) {
    using Float = typename Tag::Float;
    auto object = create(variant, model_properties(0.2, 0.4, 0.3));
    kelvane::ParameterGradients<Float> parameters(object.get());

    std::vector<Direction> wi, wo;
    std::vector<float> u0, u1, u2;
    std::vector<bool> active;
    for (const Lane &lane : lanes) {
        wi.push_back(lane.wi), wo.push_back(lane.wo);
        u0.push_back(lane.u0), u1.push_back(lane.u1), u2.push_back(lane.u2);
        active.push_back(lane.active);
    }
    kelvane::SurfaceInteraction<Float, typename Tag::Spectrum> si;
    si.wi = directions_of<Float>(wi);
    auto wo_arrays = directions_of<Float>(wo);
    auto mask = mask_of<Float>(active);
    auto *bsdf = static_cast<const typename Tag::BSDF *>(object.get());
    kelvane::BSDFContext ctx;

    Float total(0.f);
    if (q == Quantity::pdf) {
        total = zarn::sum(bsdf->pdf(ctx, si, wo_arrays, mask));
    } else {
        typename Tag::Spectrum value;
        if (q == Quantity::eval) {
            value = bsdf->eval(ctx, si, wo_arrays, mask);
        } else {
            auto [record, weight] = bsdf->sample(
                ctx, si, Float::from_vector(u0), zarn::Array<Float, 2>(Float::from_vector(u1), Float::from_vector(u2)),
                mask);
            value = weight;
            for (size_t k = 0; k < 3; ++k)
                total = total + zarn::sum(record.wo[k]);
        }
        for (size_t c = 0; c < Tag::Spectrum::Size; ++c)
            total = total + zarn::sum(value[c]);
    }
    ad_backward(total.index());
    return parameters.gradients();
}

std::vector<float> gradients(const char *variant, Quantity q, const std::vector<Lane> &lanes) {
    return with_variant(variant, [&](auto tag) {
        if constexpr (decltype(tag)::is_array)
            return gradients<decltype(tag)>(variant, q, lanes);
        else
            return std::vector<float>{};
    });
}

const char *quantity_name(Quantity q) {
    return q == Quantity::eval ? "eval" : q == Quantity::pdf ? "pdf" : "sample";
}

std::string case_name(const char *variant, Quantity q) {
    return std::string(variant) + (q == Quantity::eval ? "_eval" : q == Quantity::pdf ? "_pdf" : "_sample");
}

class DegenerateLanes : public LeakCheck,
                        public ::testing::WithParamInterface<std::tuple<const char *, Quantity>> {};

TEST_P(DegenerateLanes, AddNothingToTheParametersGradients) {
    auto [variant, q] = GetParam();
    std::vector<Lane> valid(std::begin(valid_lanes), std::end(valid_lanes));
    std::vector<float> expected = gradients(variant, q, valid);
    for (const Lane &degenerate : degenerate_lanes) {
        if (q == Quantity::sample && degenerate.active && degenerate.wi[2] > 0)
            continue;
        // The degenerate lane first, between and last.
        for (size_t at : {size_t(0), size_t(2), valid.size()}) {
            std::vector<Lane> batch = valid;
            batch.insert(batch.begin() + at, degenerate);
            std::vector<float> got = gradients(variant, q, batch);
            ASSERT_EQ(got.size(), expected.size());
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_NEAR(got[k], expected[k], 1e-6 * std::fabs(expected[k]))
                    << quantity_name(q) << ", parameter " << k << ", degenerate lane wi = (" << degenerate.wi[0]
                    << ", " << degenerate.wi[1] << ", " << degenerate.wi[2] << ") at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Differentiable, DegenerateLanes,
                         ::testing::Combine(::testing::Values("llvm_ad_acoustic", "cuda_ad_acoustic", "llvm_ad_rgb",
                                                              "cuda_ad_rgb"),
                                            ::testing::Values(Quantity::eval, Quantity::pdf, Quantity::sample)),
                         [](const auto &info) { return case_name(std::get<0>(info.param), std::get<1>(info.param)); });

class NormalIncidence : public LeakCheck, public ::testing::WithParamInterface<const char *> {};

// Normal incidence is valid for sample, but its azimuth takes rsqrt(0) and
// its slope sampling the cotangent of 0: the gradient must be finite and
// continue that of incidence 1e-5 radians off the normal.
TEST_P(NormalIncidence, SampleHasTheGradientOfItsNeighbourhood) {
    // One draw of each lobe.
    auto lanes_at = [](double theta) {
        Direction wi = {float(std::sin(theta)), 0.f, float(std::cos(theta))};
        return std::vector<Lane>{{wi, {}, 0.9f, 0.3f, 0.6f, true}, {wi, {}, 0.2f, 0.7f, 0.35f, true}};
    };
    std::vector<float> normal = gradients(GetParam(), Quantity::sample, lanes_at(0));
    std::vector<float> near = gradients(GetParam(), Quantity::sample, lanes_at(1e-5));
    for (size_t k = 0; k < normal.size(); ++k) {
        EXPECT_TRUE(std::isfinite(normal[k])) << "parameter " << k;
        // The gradient moves by about 1.2 per radian here; 1e-5 of float noise.
        EXPECT_NEAR(normal[k], near[k], 2e-4 * std::fabs(near[k]) + 1e-5) << "parameter " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Differentiable, NormalIncidence,
                         ::testing::Values("llvm_ad_acoustic", "cuda_ad_acoustic", "llvm_ad_rgb", "cuda_ad_rgb"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace plugin_test
