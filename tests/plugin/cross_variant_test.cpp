// The array variants compute what the scalar ones do, lane by lane.
#include <cmath>
#include <random>

#include "lanes.h"
#include "plugin_fixture.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

constexpr double pi = 3.14159265358979323846;

struct RandomLanes {
    std::vector<Direction> wi, wo;
    std::vector<float> sample1;
    std::vector<std::array<float, 2>> sample2;
};

RandomLanes random_lanes(size_t n, uint32_t seed, double lobe_width) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    auto direction = [&](double max_theta) {
        double t = max_theta * u(rng), p = 2 * pi * u(rng);
        return Direction{float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))};
    };
    RandomLanes lanes;
    for (size_t i = 0; i < n; ++i) {
        Direction wi = direction(1.5);
        lanes.wi.push_back(wi);
        // Half of the outgoing directions near the mirror direction, where the lobe is
        if (i % 2) {
            Direction spread = direction(3 * lobe_width);
            Direction mirror{-wi[0], -wi[1], wi[2]};
            lanes.wo.push_back({mirror[0] + spread[0], mirror[1] + spread[1], mirror[2]});
        } else {
            lanes.wo.push_back(direction(pi / 2));
        }
        lanes.sample1.push_back(float(u(rng)));
        lanes.sample2.push_back({float(u(rng)), float(u(rng))});
    }
    return lanes;
}

// Different roundings (fused and unfused sums, 1/sqrt against rsqrt) grow
// through exp(-tan^2 / alpha^2) for narrow lobes: relative tolerance 2e-4.
constexpr double tolerance = 2e-4;

bool close(double a, double b, double scale) { return std::fabs(a - b) <= tolerance * std::fabs(scale) + 1e-30; }

class CrossVariant : public LeakCheck, public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(CrossVariant, EvalPdfAndSampleAgreeLaneByLane) {
    auto [scalar, array] = GetParam();
    struct Params {
        double absorption, scattering, width;
    } sets[] = {{0.5, 0.5, 0.001}, {0.1, 0.3, 0.05}, {0.7, 0.9, 0.4}, {0.0, 0.0, 1.0}};
    for (Params p : sets) {
        SCOPED_TRACE(::testing::Message() << "width " << p.width << " scattering " << p.scattering);
        kelvane::Properties props = model_properties(p.absorption, p.scattering, p.width);
        auto a = create(scalar, props), b = create(array, props);
        RandomLanes lanes = random_lanes(3000, 11, p.width);
        kelvane::BSDFContext ctx;
        EvalResult ra = eval_lanes(a.get(), ctx, lanes.wi, lanes.wo);
        EvalResult rb = eval_lanes(b.get(), ctx, lanes.wi, lanes.wo);
        size_t bad = 0;
        for (size_t i = 0; i < lanes.wi.size(); ++i) {
            bad += !close(ra.pdf[i], rb.pdf[i], ra.pdf[i]);
            for (size_t c = 0; c < ra.value[i].size(); ++c)
                bad += !close(ra.value[i][c], rb.value[i][c], ra.value[i][c]);
        }
        EXPECT_EQ(bad, 0u);

        SampleResult sa = sample_lanes(a.get(), ctx, lanes.wi, lanes.sample1, lanes.sample2);
        SampleResult sb = sample_lanes(b.get(), ctx, lanes.wi, lanes.sample1, lanes.sample2);
        size_t mismatched = 0;
        for (size_t i = 0; i < lanes.wi.size(); ++i) {
            mismatched += sa.lobe[i] != sb.lobe[i] || sa.flags[i] != sb.flags[i];
            for (int k = 0; k < 3; ++k)
                mismatched += std::fabs(sa.wo[i][k] - sb.wo[i][k]) > 1e-4f;
            mismatched += !close(sa.weight[i][0], sb.weight[i][0], sa.weight[i][0]);
        }
        EXPECT_EQ(mismatched, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, CrossVariant,
                         ::testing::Values(std::pair{"scalar_acoustic", "llvm_ad_acoustic"},
                                           std::pair{"scalar_acoustic", "cuda_ad_acoustic"},
                                           std::pair{"scalar_rgb", "llvm_ad_rgb"},
                                           std::pair{"scalar_rgb", "cuda_ad_rgb"}));

} // namespace
} // namespace plugin_test
