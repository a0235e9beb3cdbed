#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "model/microfacet/microfacet_distribution.h"
#include "zarn/jit.h"

namespace {

using Scalar = microfacet::MicrofacetDistribution<float, zarn::Array<float, 1>>;
using Float = zarn::DiffArray<JitBackend_LLVM, float>;
using Array = microfacet::MicrofacetDistribution<Float, zarn::Array<Float, 1>>;
using V3 = zarn::Array<float, 3>;

constexpr double pi = 3.14159265358979323846;

V3 spherical(double theta, double phi) {
    return V3(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)));
}

class Beckmann : public ::testing::Test {
protected:
    void SetUp() override { m_live = jit_stats().live_variables; }
    void TearDown() override { EXPECT_EQ(jit_stats().live_variables, m_live); }
    size_t m_live = 0;
};

TEST_F(Beckmann, RoughnessIsRaisedToTheFloor) {
    struct Case {
        float alpha, expected;
    } cases[] = {{0.f, 1e-4f}, {5e-5f, 1e-4f}, {-1.f, 1e-4f}, {1e-4f, 1e-4f}, {0.001f, 0.001f}, {0.5f, 0.5f}};
    for (auto c : cases) {
        Scalar d(0, c.alpha, true);
        EXPECT_EQ(d.roughness_u(), c.expected);
        EXPECT_EQ(d.roughness_v(), c.expected);
        Array a(0, Float(c.alpha), true);
        EXPECT_EQ(a.roughness_u().read(0), c.expected);
        EXPECT_EQ(a.roughness_v().read(0), c.expected);
    }
    Scalar nan(0, std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_TRUE(std::isnan(nan.roughness_u()));
    EXPECT_EQ(nan.eval(V3(0.f, 0.f, 1.f)), 0.f) << "the guard turns NaN into 0";
}

TEST_F(Beckmann, DensityAtTheNormalAndBelowTheSurface) {
    Scalar d(0, 0.001f, true);
    EXPECT_FLOAT_EQ(d.eval(V3(0.f, 0.f, 1.f)), float(1.0 / (pi * 1e-6)));
    EXPECT_EQ(d.eval(V3(0.f, 0.f, -1.f)), 0.f);
    EXPECT_EQ(d.eval(V3(1.f, 0.f, 0.f)), 0.f);
    EXPECT_EQ(d.eval(spherical(0.3, 0.0)), 0.f) << "far from the normal the narrow lobe is below the guard";
}

// Projected normal density integrates to one: the definition of D.
TEST_F(Beckmann, ProjectedDensityIntegratesToOne) {
    for (float alpha : {0.05f, 0.2f, 0.5f, 1.f}) {
        Scalar d(0, alpha, true);
        // theta substituted by t = tan(theta) / alpha to follow the lobe
        const int nt = 4000, nphi = 16;
        double total = 0;
        for (int i = 0; i < nt; ++i) {
            double t = (i + 0.5) * (8.0 / nt), theta = std::atan(alpha * t);
            double dtheta = alpha / (1 + alpha * alpha * t * t) * (8.0 / nt);
            for (int j = 0; j < nphi; ++j) {
                double phi = (j + 0.5) * 2 * pi / nphi;
                total += d.eval(spherical(theta, phi)) * std::cos(theta) * std::sin(theta) * dtheta * (2 * pi / nphi);
            }
        }
        EXPECT_NEAR(total, 1.0, 2e-4) << "alpha " << alpha;
    }
}

TEST_F(Beckmann, MaskingCases) {
    Scalar d(0, 0.3f, true);
    V3 normal(0.f, 0.f, 1.f);
    EXPECT_EQ(d.masking(normal, normal), 1.f);
    EXPECT_EQ(d.masking(normal, spherical(0.4, 1.0)), 1.f);
    EXPECT_EQ(d.masking(V3(1.f, 0.f, 0.f), normal), 0.f) << "in the surface plane";
    EXPECT_EQ(d.masking(spherical(1.2, 0.0), spherical(1.5, pi)), 0.f) << "behind the facet";
    // a = 1 / (alpha tan theta): at or above 1.6 exactly one; just below, the fraction, slightly above one
    double theta_cut = std::atan(1.0 / (0.3 * 1.6));
    EXPECT_EQ(d.masking(spherical(theta_cut - 1e-3, 0.0), normal), 1.f);
    float below = d.masking(spherical(theta_cut + 1e-3, 0.0), normal);
    EXPECT_GT(below, 1.f);
    EXPECT_LT(below, 1.001f);
}

// The rational form stays within 0.31% of the exact Smith term (0.32% allows
// for single-precision rounding).
TEST_F(Beckmann, MaskingFollowsTheSmithTerm) {
    Scalar d(0, 0.5f, true);
    for (double theta = 0.05; theta < 1.55; theta += 0.01) {
        double a = 1.0 / (0.5 * std::tan(theta));
        double exact = 2.0 / (1.0 + std::erf(a) + std::exp(-a * a) / (a * std::sqrt(pi)));
        EXPECT_NEAR(d.masking(spherical(theta, 0.7), V3(0.f, 0.f, 1.f)), exact, 0.0032 * exact) << theta;
    }
}

TEST_F(Beckmann, NormalIncidenceSampling) {
    Scalar d(0, 0.2f, true);
    V3 up(0.f, 0.f, 1.f);
    V3 m = d.sample(up, zarn::Array<float, 2>(0.5f, 0.5f));
    EXPECT_NEAR(m.x(), 0.f, 1e-6f);
    EXPECT_NEAR(m.y(), 0.f, 1e-6f);
    EXPECT_NEAR(m.z(), 1.f, 1e-6f);

    auto [s, c] = Scalar::azimuth_sincos(up);
    EXPECT_EQ(s, 0.f);
    EXPECT_EQ(c, 1.f);

    for (float ux : {0.f, 1e-7f, 0.1f, 0.7f, 1.f}) {
        for (float uy : {0.f, 0.3f, 0.9999999f, 1.f}) {
            V3 n = d.sample(up, zarn::Array<float, 2>(ux, uy));
            float cx = std::clamp(ux, 1e-6f, 0.999999f), cy = std::clamp(uy, 1e-6f, 0.999999f);
            float sx = zarn::erfinv(2.f * cx - 1.f), sy = zarn::erfinv(2.f * cy - 1.f);
            V3 expected = zarn::normalize(V3(-0.2f * sx, -0.2f * sy, 1.f));
            // At the clamps, one rounding of x near +-1 moves erfinv(x) by ~1e-3
            bool clamped = cx != ux || cy != uy;
            for (int k = 0; k < 3; ++k) {
                ASSERT_TRUE(std::isfinite(n[k])) << ux << " " << uy;
                EXPECT_NEAR(n[k], expected[k], clamped ? 2e-3f : 2e-4f) << ux << " " << uy;
            }
        }
    }
}

TEST_F(Beckmann, ArraysAgreeWithScalarsLaneByLane) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u01(0.f, 1.f);
    const size_t n = 2000;
    std::vector<float> vx(n), vy(n), vz(n), mx(n), my(n), mz(n), ux(n), uy(n);
    for (size_t i = 0; i < n; ++i) {
        V3 v = spherical(std::acos(u01(rng)), 2 * pi * u01(rng));
        V3 m = spherical(0.6 * std::acos(u01(rng)), 2 * pi * u01(rng));
        vx[i] = v.x(), vy[i] = v.y(), vz[i] = v.z(), mx[i] = m.x(), my[i] = m.y(), mz[i] = m.z();
        ux[i] = u01(rng), uy[i] = u01(rng);
    }
    for (float alpha : {0.05f, 0.3f, 1.f}) {
        Scalar s(0, alpha, true);
        Array a(0, Float(alpha), true);
        zarn::Array<Float, 3> v(Float::from_vector(vx), Float::from_vector(vy), Float::from_vector(vz));
        zarn::Array<Float, 3> m(Float::from_vector(mx), Float::from_vector(my), Float::from_vector(mz));
        zarn::Array<Float, 2> u(Float::from_vector(ux), Float::from_vector(uy));
        std::vector<float> D = a.eval(m).to_vector(), G = a.masking(v, m).to_vector();
        auto sampled = a.sample(v, u);
        std::vector<float> sx = sampled.x().to_vector(), sz = sampled.z().to_vector();
        for (size_t i = 0; i < n; ++i) {
            V3 vi(vx[i], vy[i], vz[i]), mi(mx[i], my[i], mz[i]);
            float d_ref = s.eval(mi), g_ref = s.masking(vi, mi);
            V3 m_ref = s.sample(vi, zarn::Array<float, 2>(ux[i], uy[i]));
            ASSERT_NEAR(D[i], d_ref, 1e-5f * std::fabs(d_ref) + 1e-30f) << i;
            ASSERT_NEAR(G[i], g_ref, 1e-5f) << i;
            ASSERT_NEAR(sx[i], m_ref.x(), 1e-4f) << i;
            ASSERT_NEAR(sz[i], m_ref.z(), 1e-4f) << i;
        }
    }
}

} // namespace
