#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "room/tracing/fixed_sum.h"

namespace {

/// The sum's definition: each term rounded to the nearest unit of 2^-64, in 128-bit integers.
__int128 units_of(double value) { return static_cast<__int128>(std::nearbyint(std::ldexp(value, 64))); }

// Terms of every size a trace adds (energies far below 1, distances of metres, squares of them), halves and
// their neighbours where a split could round otherwise, and negative ones: each adds exactly its units.
TEST(FixedSum, AddsEachTermRoundedToItsUnits) {
    std::mt19937_64 random(7);
    std::vector<double> terms = {0.0, 0.5, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0), 1.0, 1.5, 0x1p-64,
                                 0x1p-65, 3 * 0x1p-66, 0x1p61, std::nextafter(0x1p62, 0.0), 0x1p62, -0.1, -0.3, -7.25};
    for (int exponent = -80; exponent <= 60; exponent += 1)
        for (int i = 0; i < 20; ++i)
            terms.push_back(std::ldexp(std::uniform_real_distribution<double>(1, 2)(random), exponent));
    for (double term : terms) {
        room::FixedSum sum;
        sum.add(term);
        EXPECT_TRUE(sum.units() == units_of(term)) << term;
    }
    room::FixedSum all;
    __int128 expected = 0;
    for (double term : terms)
        if (std::fabs(term) < 0x1p50) { // a sum of terms near 2^62 would not fit 128 bits
            all.add(term);
            expected += units_of(term);
        }
    EXPECT_TRUE(all.units() == expected);
}

} // namespace
