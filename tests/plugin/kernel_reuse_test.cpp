// Instances that differ only in their values (absorption, scattering, lobe
// width) share the compiled kernels of the first: a value is an argument of
// the code, not part of it, so thousands of materials compile a few kernels
// rather than one each.
#include <cmath>

#include "lanes.h"
#include "plugin_fixture.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

const std::vector<Direction> wi = {{0.5f, 0.f, 0.8660254f}, {-0.2f, 0.3f, 0.9327379f}, {0.f, 0.6f, 0.8f}};
const std::vector<Direction> wo = {{-0.45f, 0.05f, 0.8916277f}, {0.6f, -0.2f, 0.7745967f}, {0.1f, -0.5f, 0.8602325f}};
const std::vector<float> sample1 = {0.9f, 0.2f, 0.6f};
const std::vector<std::array<float, 2>> sample2 = {{0.3f, 0.6f}, {0.7f, 0.1f}, {0.45f, 0.8f}};

/// Every value eval, pdf and sample return for the lanes above.
std::vector<float> results(const char *variant, double absorption, double scattering, double width) {
    auto object = create(variant, model_properties(absorption, scattering, width));
    kelvane::BSDFContext ctx;
    EvalResult e = eval_lanes(object.get(), ctx, wi, wo);
    SampleResult s = sample_lanes(object.get(), ctx, wi, sample1, sample2);
    std::vector<float> out = e.pdf;
    for (size_t i = 0; i < wi.size(); ++i) {
        out.insert(out.end(), e.value[i].begin(), e.value[i].end());
        out.insert(out.end(), s.weight[i].begin(), s.weight[i].end());
        out.insert(out.end(), s.wo[i].begin(), s.wo[i].end());
        out.push_back(s.pdf[i]);
    }
    return out;
}

class KernelReuse : public LeakCheck, public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(KernelReuse, InstancesThatDifferOnlyInValuesCompileNothing) {
    auto [array, scalar] = GetParam();
    results(array, 0.3, 0.4, 0.2);
    jit_stats_reset();
    for (int i = 0; i < 12; ++i) {
        double absorption = 0.07 * i, scattering = 1 - 0.08 * i, width = 0.01 + 0.05 * i;
        std::vector<float> got = results(array, absorption, scattering, width);
        std::vector<float> want = results(scalar, absorption, scattering, width);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], want[k], 2e-4 * std::fabs(want[k]) + 1e-6) << "instance " << i << ", result " << k;
    }
    // Only the native evaluator compiles: there the later instances ran the first one's code.
    if (jit_evaluator() == JitEvaluator_LLVM) {
        EXPECT_EQ(jit_stats().kernels_compiled, 0u);
        EXPECT_GT(jit_stats().kernel_cache_hits, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Differentiable, KernelReuse,
                         ::testing::Values(std::pair{"llvm_ad_acoustic", "scalar_acoustic"},
                                           std::pair{"cuda_ad_acoustic", "scalar_acoustic"},
                                           std::pair{"llvm_ad_rgb", "scalar_rgb"},
                                           std::pair{"cuda_ad_rgb", "scalar_rgb"}),
                         [](const auto &info) { return std::string(info.param.first); });

} // namespace
} // namespace plugin_test
