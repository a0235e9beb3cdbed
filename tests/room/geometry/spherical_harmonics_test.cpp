#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "room/geometry/spherical_harmonics.h"

namespace {

/// P_n^m(t) without the Condon–Shortley phase, by the standard recurrences: P_m^m from P_{m−1}^{m−1}, then
/// upwards in degree, (n − m) P_n^m = t (2n − 1) P_{n−1}^m − (n + m − 1) P_{n−2}^m.
double legendre(int n, int m, double t) {
    double pmm = 1, s = std::sqrt(1 - t * t);
    for (int k = 1; k <= m; ++k)
        pmm *= (2 * k - 1) * s;
    if (n == m)
        return pmm;
    double previous = pmm, current = t * (2 * m + 1) * pmm;
    for (int l = m + 2; l <= n; ++l) {
        double next = (t * (2 * l - 1) * current - (l + m - 1) * previous) / (l - m);
        previous = current, current = next;
    }
    return current;
}

double factorial(int n) { return n <= 1 ? 1 : n * factorial(n - 1); }

/// SN3D Y_n^m at polar angle θ (from +z) and azimuth φ (from +x towards +y).
double sn3d(int n, int m, double theta, double phi) {
    int a = std::abs(m);
    double norm = std::sqrt((a == 0 ? 1.0 : 2.0) * factorial(n - a) / factorial(n + a));
    return norm * legendre(n, a, std::cos(theta)) * (m >= 0 ? std::cos(a * phi) : std::sin(a * phi));
}

TEST(SphericalHarmonics, EqualTheLegendreFormAtRandomDirectionsInAcnOrder) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal;
    for (int trial = 0; trial < 500; ++trial) {
        room::Vec3 d = room::normalize({normal(random), normal(random), normal(random)});
        double theta = std::acos(d.z), phi = std::atan2(d.y, d.x);
        auto y = room::real_spherical_harmonics(d);
        for (int n = 0; n <= 3; ++n)
            for (int m = -n; m <= n; ++m)
                ASSERT_NEAR(y[size_t(n * n + n + m)], sn3d(n, m, theta, phi), 1e-12)
                    << "degree " << n << ", order " << m << ", direction " << d.x << "," << d.y << "," << d.z;
    }
}

TEST(SphericalHarmonics, EachDegreeHoldsAnEqualShareOfPower) {
    // SN3D: over the sphere, the mean of Y_n^m² is 1/(2n + 1) for every m; harmonics are orthogonal.
    std::mt19937_64 random(8);
    std::normal_distribution<double> normal;
    const int draws = 400000;
    double products[16][16] = {};
    for (int i = 0; i < draws; ++i) {
        auto y = room::real_spherical_harmonics(room::normalize({normal(random), normal(random), normal(random)}));
        for (size_t a = 0; a < 16; ++a)
            for (size_t b = 0; b < 16; ++b)
                products[a][b] += y[a] * y[b] / draws;
    }
    for (size_t a = 0; a < 16; ++a) {
        int n = int(std::sqrt(double(a)));
        for (size_t b = 0; b < 16; ++b)
            // Monte Carlo: |Y| ≤ 1 in SN3D, so each mean's standard error is below 1/√draws; 6 of them.
            EXPECT_NEAR(products[a][b], a == b ? 1.0 / (2 * n + 1) : 0.0, 6 / std::sqrt(draws)) << a << "," << b;
    }
}

} // namespace
