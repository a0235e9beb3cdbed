// The model's gradients over many lanes, from one fused backward pass per
// quantity: the same bits from the interpreter and from native code, on any
// number of threads (sums over lanes combine in a fixed order).
#include <cmath>
#include <cstring>

#include "kelvane/parameter_gradients.h"
#include "kelvane/random_lanes.h"
#include "lanes.h"
#include "plugin_fixture.h"
#include "restores_evaluator.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

class GradientAgreement : public test_support::RestoresEvaluator<LeakCheck>,
                          public ::testing::WithParamInterface<const char *> {};

/// The parameters' gradients of the sums of eval, pdf and sample (its weight
/// and direction), and the lanes' gradients with respect to wi.x.
template <typename Tag> std::vector<float> gradients(const char *variant, const kelvane::LaneInputs &in) {
    using Float = typename Tag::Float;
    auto object = create(variant, model_properties(0.3, 0.4, 0.2));
    auto *bsdf = static_cast<const typename Tag::BSDF *>(object.get());
    kelvane::ParameterGradients<Float> parameters(object.get());
    kelvane::SurfaceInteraction<Float, typename Tag::Spectrum> si;
    zarn::Array<Float, 3> wo;
    for (int k = 0; k < 3; ++k) {
        si.wi[k] = Float::from_vector(in.wi[k]);
        wo[k] = Float::from_vector(in.wo[k]);
    }
    si.wi[0].enable_grad();
    kelvane::BSDFContext ctx;
    std::vector<float> out;
    for (int quantity = 0; quantity < 3; ++quantity) {
        Float total(0.f);
        if (quantity == 0) {
            auto value = bsdf->eval(ctx, si, wo, true);
            for (size_t c = 0; c < Tag::Spectrum::Size; ++c)
                total = total + zarn::sum(value[c]);
        } else if (quantity == 1) {
            total = zarn::sum(bsdf->pdf(ctx, si, wo, true));
        } else {
            auto [record, weight] = bsdf->sample(
                ctx, si, Float::from_vector(in.u[0]),
                zarn::Array<Float, 2>(Float::from_vector(in.u[1]), Float::from_vector(in.u[2])), true);
            for (size_t c = 0; c < Tag::Spectrum::Size; ++c)
                total = total + zarn::sum(weight[c]);
            for (int k = 0; k < 3; ++k)
                total = total + zarn::sum(record.wo[k]);
        }
        ad_backward(total.index());
        for (float g : parameters.gradients())
            out.push_back(g);
        std::vector<float> lanes = si.wi[0].grad().to_vector();
        out.insert(out.end(), lanes.begin(), lanes.end());
        parameters.clear();
        si.wi[0].clear_grad();
    }
    return out;
}

std::vector<float> gradients(const char *variant, JitEvaluator evaluator, size_t threads) {
    jit_set_evaluator(evaluator);
    jit_set_thread_count(threads);
    // Enough lanes that long kernels are compiled, not interpreted, with a
    // part of a chunk of the sums and a partial last vector.
    kelvane::LaneInputs in = kelvane::random_lanes(128 * 1024 + 1001, 5);
    return with_variant(variant, [&](auto tag) {
        if constexpr (decltype(tag)::is_array)
            return gradients<decltype(tag)>(variant, in);
        else
            return std::vector<float>{};
    });
}

size_t differing(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += std::memcmp(&a[i], &b[i], 4) != 0;
    return n;
}

TEST_P(GradientAgreement, BitForBitAcrossEvaluatorsAndThreadCounts) {
    std::vector<float> reference = gradients(GetParam(), JitEvaluator_Interpreter, 1);
    for (size_t k = 0; k < 3; ++k) // eval's
        EXPECT_TRUE(std::isfinite(reference[k]) && reference[k] != 0) << "parameter " << k;
    EXPECT_EQ(differing(gradients(GetParam(), JitEvaluator_Interpreter, 7), reference), 0u) << "interpreter, 7 threads";
    if (!jit_has_evaluator(JitEvaluator_LLVM))
        return;
    for (size_t threads : {1, 4, 15})
        EXPECT_EQ(differing(gradients(GetParam(), JitEvaluator_LLVM, threads), reference), 0u)
            << "native code, " << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(Differentiable, GradientAgreement, ::testing::Values("llvm_ad_acoustic", "llvm_ad_rgb"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace plugin_test
