// Derivatives of `sample` in an array variant, with respect to the lobe
// width and to sample2, against central differences of the scalar variant.
#include <cmath>
#include <random>

#include "lanes.h"
#include "plugin_fixture.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

using Float = LlvmFloat;
using Tag = VariantTag<Float, kelvane::Spectrum<Float, 1>>;

struct Lanes {
    std::vector<Direction> wi;
    std::vector<float> sample1, width;
    std::vector<std::array<float, 2>> sample2;
};

Lanes lanes(size_t n) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    Lanes l;
    for (size_t i = 0; i < n; ++i) {
        float theta = 0.1f + 1.1f * u(rng), phi = 6.2831853f * u(rng);
        l.wi.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        l.sample1.push_back(i % 2 ? 0.8f : 0.1f); // away from the lobe switch at 0.3
        l.sample2.push_back({0.15f + 0.7f * u(rng), 0.15f + 0.7f * u(rng)});
        l.width.push_back(0.15f + 0.45f * u(rng));
    }
    return l;
}

/// weight, wo.x, wo.y, wo.z of one scalar lane.
std::array<double, 4> scalar_outputs(float width, const Direction &wi, float sample1, std::array<float, 2> sample2) {
    kelvane::Properties props("AcousticBSDF");
    props.set_float("scattering", 0.3);
    props.set_float("specular_lobe_width", width);
    auto bsdf = create("scalar_acoustic", props);
    SampleResult r = sample_lanes(bsdf.get(), kelvane::BSDFContext{}, {wi}, {sample1}, {sample2});
    return {r.weight[0][0], r.wo[0][0], r.wo[0][1], r.wo[0][2]};
}

/// Central difference of output k along one input, with the step as the
/// floats actually differ; nullopt where halving the step changes it (a kink).
template <typename F> std::optional<double> central_difference(F &&f, float x, double step, int k) {
    auto at = [&](double h) {
        float lo = float(x - h), hi = float(x + h);
        return (f(hi)[k] - f(lo)[k]) / (double(hi) - double(lo));
    };
    double coarse = at(step), fine = at(step / 2);
    if (std::fabs(coarse - fine) > 1e-2 * std::max(1.0, std::fabs(fine)))
        return std::nullopt;
    return fine;
}

/// Lets objects hand out their variables for one scope.
struct ScopedTraversal {
    int old = jit_flag(JitFlag_EnableObjectTraversal);
    ScopedTraversal() { jit_set_flag(JitFlag_EnableObjectTraversal, 1); }
    ~ScopedTraversal() { jit_set_flag(JitFlag_EnableObjectTraversal, old); }
};

class SampleGradients : public LeakCheck {};

TEST_F(SampleGradients, WeightAndDirectionFollowWidthAndSample2) {
    const size_t n = 24;
    Lanes l = lanes(n);
    kelvane::Properties props("AcousticBSDF");
    props.set_float("scattering", 0.3);
    auto bsdf = create("llvm_ad_acoustic", props);
    const auto *model = static_cast<const Tag::BSDF *>(bsdf.get());

    // One width per lane, so that each lane has its own derivative
    Float width = Float::from_vector(l.width), u, v;
    width.enable_grad();
    {
        ScopedTraversal traversal;
        uint64_t last = 0;
        bsdf->visit_variables(&last, [](void *p, uint64_t i, const char *, const char *) { *(uint64_t *)p = i; });
        struct Swap {
            uint64_t old, replacement;
        } swap{last, width.index()};
        bsdf->update_variables(&swap, [](void *p, uint64_t i, const char *, const char *) {
            auto *s = static_cast<Swap *>(p);
            return i == s->old ? s->replacement : i;
        });
    }

    std::vector<float> ux, uy;
    for (auto s : l.sample2)
        ux.push_back(s[0]), uy.push_back(s[1]);
    size_t checked = 0;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(::testing::Message() << "output " << k);
        u = Float::from_vector(ux);
        v = Float::from_vector(uy);
        u.enable_grad();
        v.enable_grad();
        width.clear_grad();
        kelvane::SurfaceInteraction<Float, Tag::Spectrum> si;
        si.wi = directions_of<Float>(l.wi);
        auto [bs, weight] = model->sample(kelvane::BSDFContext{}, si, Float::from_vector(l.sample1),
                                          zarn::Array<Float, 2>(u, v), true);
        Float output = k == 0 ? weight[0] : bs.wo[k - 1];
        ad_backward(output.index());
        std::vector<float> d_width = width.grad().to_vector(), d_u = u.grad().to_vector(),
                           d_v = v.grad().to_vector();

        for (size_t i = 0; i < n; ++i) {
            auto by_width = [&](float w) { return scalar_outputs(w, l.wi[i], l.sample1[i], l.sample2[i]); };
            auto by_u = [&](float x) { return scalar_outputs(l.width[i], l.wi[i], l.sample1[i], {x, l.sample2[i][1]}); };
            auto by_v = [&](float y) { return scalar_outputs(l.width[i], l.wi[i], l.sample1[i], {l.sample2[i][0], y}); };
            struct Derivative {
                const char *name;
                float got;
                std::optional<double> want;
            } derivatives[] = {{"d/d width", d_width[i], central_difference(by_width, l.width[i], 2e-3, k)},
                               {"d/d sample2.x", d_u[i], central_difference(by_u, l.sample2[i][0], 2e-3, k)},
                               {"d/d sample2.y", d_v[i], central_difference(by_v, l.sample2[i][1], 2e-3, k)}};
            for (const Derivative &d : derivatives) {
                if (!d.want)
                    continue;
                ++checked;
                EXPECT_NEAR(d.got, *d.want, 2e-3 * std::max(1.0, std::fabs(*d.want)))
                    << d.name << ", lane " << i << (l.sample1[i] > 0.3f ? " (specular)" : " (diffuse)");
            }
        }
    }
    EXPECT_GT(checked, 4 * 3 * n * 9 / 10) << "most lanes are away from kinks";
}

} // namespace
} // namespace plugin_test
