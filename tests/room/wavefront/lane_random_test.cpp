/*
 * The wavefront's random numbers: 24-bit values in [0, 1), uniform, and
 * independent between neighbouring rays, between the numbers of one ray's
 * stream and between streams. Pearson's tests over equal bins, each at the
 * level that keeps the whole suite at 0.001 (Šidák), with fixed seeds.
 */
#include <cmath>
#include <functional>

#include <boost/math/distributions/chi_squared.hpp>

#include "room/wavefront/lane_random.h"
#include "room/wavefront/wavefront_tracer.h"
#include "room_fixture.h"

namespace room_test {
namespace {

using Float = room::wavefront::Float;
using Random = room::wavefront::LaneRandom<Float>;

constexpr size_t rays = size_t(1) << 16, bins = 64;
constexpr int tests = 5;

/// The first `count` numbers of every ray of `stream`.
std::vector<std::vector<float>> numbers(uint64_t seed, uint64_t stream, size_t count) {
    Random random(seed, stream, zarn::lane_counter<JitBackend_LLVM>(rays));
    std::vector<std::vector<float>> out;
    for (size_t k = 0; k < count; ++k)
        out.push_back(random.next_float().to_vector());
    return out;
}

/// Pearson's statistic of `counts` against equal expected counts, and whether it passes.
bool uniform_counts(const std::vector<double> &counts) {
    double total = 0, chi2 = 0;
    for (double c : counts)
        total += c;
    double expected = total / double(counts.size());
    for (double c : counts)
        chi2 += (c - expected) * (c - expected) / expected;
    const double level = 1 - std::pow(1 - 0.001, 1.0 / tests);
    boost::math::chi_squared distribution(double(counts.size() - 1));
    double limit = boost::math::quantile(boost::math::complement(distribution, level));
    EXPECT_LT(chi2, limit);
    return chi2 < limit;
}

/// Counts of (a, b) pairs over 8 × 8 equal cells.
std::vector<double> pair_counts(const std::vector<float> &a, const std::vector<float> &b,
                                const std::function<size_t(size_t)> &partner) {
    std::vector<double> counts(bins, 0);
    for (size_t i = 0; i < a.size(); ++i)
        if (size_t j = partner(i); j < b.size())
            counts[size_t(a[i] * 8) * 8 + size_t(b[j] * 8)] += 1;
    return counts;
}

using LaneRandomTest = RoomTest;

TEST_F(LaneRandomTest, NumbersAreTwentyFourBitFractionsSpreadEvenly) {
    std::vector<float> u = numbers(7, 3, 1)[0];
    std::vector<double> counts(bins, 0);
    for (float x : u) {
        ASSERT_GE(x, 0.f);
        ASSERT_LT(x, 1.f);
        ASSERT_EQ(x * 0x1p24f, std::floor(x * 0x1p24f));
        counts[size_t(x * bins)] += 1;
    }
    uniform_counts(counts);
}

TEST_F(LaneRandomTest, NumbersAreIndependentAcrossRaysPlacesAndStreams) {
    std::vector<std::vector<float>> first = numbers(7, 1, 3), second = numbers(7, 2, 1);
    auto same_ray = [](size_t i) { return i; };
    EXPECT_TRUE(uniform_counts(pair_counts(first[0], first[0], [](size_t i) { return i + 1; })))
        << "neighbouring rays";
    EXPECT_TRUE(uniform_counts(pair_counts(first[0], first[1], same_ray))) << "a ray's first and second number";
    EXPECT_TRUE(uniform_counts(pair_counts(first[2], second[0], same_ray))) << "one ray in two streams";
    EXPECT_NE(numbers(8, 1, 1)[0], first[0]) << "another seed";
}

} // namespace
} // namespace room_test
