// The instruments of the sampling check, on cases with known answers: the
// cubature, the two grids of directions, Pearson's test and its levels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "chi_square.h"
#include "direction_grids.h"
#include "quadrature.h"

namespace validation {
namespace {

// Checks each instrument against a value that can be worked out by hand. Integrands with known
// integrals go through integrate_cells first, and the same cubature then measures the solid angle
// covered by each direction grid. Cell results are laid out row by row, the numbering that cell_of
// must return for a direction made by point. For Pearson's test, draw_counts supplies reproducible
// counts that are compared with true and slightly wrong probabilities.
constexpr double pi = 3.14159265358979323846;

TEST(Quadrature, IntegratesANarrowPeakInEachCell) {
    // A Gaussian of width 0.01 at (0.37, 0.61), far narrower than a cell
    const double s = 0.01;
    // The integrand receives a batch of points and returns one value per point in the same order.
    // Dividing by 2 pi s^2 makes the integral over the plane 1, and the peak lies at least 37 s
    // from the border of the square, so nothing measurable is lost outside.
    auto f = [&](const std::vector<Point> &points) {
        std::vector<double> v;
        for (const Point &p : points)
            v.push_back(std::exp(-(std::pow(p[0] - 0.37, 2) + std::pow(p[1] - 0.61, 2)) / (2 * s * s)) /
                        (2 * pi * s * s));
        return v;
    };
    std::vector<double> cells = integrate_cells(4, 4, f);
    double total = 0;
    for (double c : cells)
        total += c;
    EXPECT_NEAR(total, 1.0, 1e-6);
    // The first coordinate selects the row: 0.37 * 4 = 1.48 gives row 1 and 0.61 * 4 = 2.44 gives
    // column 2. The nearest cell edge is 11 s away, so this one cell holds the whole integral.
    EXPECT_NEAR(cells[1 * 4 + 2], 1.0, 1e-6) << "the peak lies in row 1, column 2";
}

TEST(Quadrature, FollowsAJumpToItsDepthLimit) {
    // The indicator of u + v < 1: half the square, a jump across cells
    auto f = [](const std::vector<Point> &points) {
        std::vector<double> v;
        for (const Point &p : points)
            v.push_back(p[0] + p[1] < 1 ? 1.0 : 0.0);
        return v;
    };
    std::vector<double> cells = integrate_cells(2, 2, f);
    // The line u + v = 1 cuts cells 1 and 2 along a diagonal, so the sum is 0.25 + 0.125 + 0.125 +
    // 0. The loose tolerance allows for the jump, which subdivision can only approach.
    EXPECT_NEAR(cells[0] + cells[1] + cells[2] + cells[3], 0.5, 2e-3);
    EXPECT_NEAR(cells[0], 0.25, 1e-12) << "a cell wholly inside is exact";
}

struct GridCase {
    const char *name;
    DirectionGrid grid;
};

class Grids : public ::testing::TestWithParam<GridCase> {};

// The solid angle above the surface is 2 pi, on any grid; with the half
// vector grid only where wo lies above it.
TEST_P(Grids, CellsTileTheHemisphere) {
    const DirectionGrid &grid = GetParam().grid;
    std::vector<double> area = integrate_cells(grid.rows(), grid.cols(), [&](const std::vector<Point> &points) {
        std::vector<double> v;
        // Integrating the jacobian over the unit square gives solid angle; it is 0 where a point
        // maps to no direction above the surface.
        for (const Point &p : points)
            v.push_back(grid.point(p[0], p[1]).jacobian);
        return v;
    });
    double total = 0;
    for (double a : area)
        total += a;
    EXPECT_NEAR(total, 2 * pi, 2e-3 * 2 * pi);
}

TEST_P(Grids, DirectionsReturnToTheirCell) {
    const DirectionGrid &grid = GetParam().grid;
    int checked = 0;
    for (int r = 0; r < grid.rows(); ++r)
        for (int c = 0; c < grid.cols(); ++c) {
            // Cell centres keep the round trip away from edges, where rounding could pick the
            // neighbour.
            GridPoint p = grid.point((r + 0.5) / grid.rows(), (c + 0.5) / grid.cols());
            if (p.jacobian == 0)
                continue;
            ++checked;
            EXPECT_EQ(grid.cell_of(p.wo), r * grid.cols() + c) << "row " << r << " column " << c;
        }
    // Keeps the skipped cells from emptying the test.
    EXPECT_GT(checked, grid.cells() / 3);
    EXPECT_FALSE(grid.cell_of({0.6, 0, -0.8}).has_value()) << "below the surface";
}

INSTANTIATE_TEST_SUITE_P(
    , Grids,
    ::testing::Values(GridCase{"outgoing", DirectionGrid::outgoing(10, 20)},
                      GridCase{"half_vector_normal", DirectionGrid::half_vector(20, 20, {0, 0, 1}, 1.0)},
                      GridCase{"half_vector_grazing", DirectionGrid::half_vector(20, 20, {0.996, 0, 0.0872}, 0.5)}),
    [](const auto &info) { return std::string(info.param.name); });

/// Counts of n draws from the probabilities p, by inversion.
std::vector<uint64_t> draw_counts(const std::vector<double> &p, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<uint64_t> counts(p.size(), 0);
    for (int i = 0; i < n; ++i) {
        double x = u(rng), acc = 0;
        size_t k = 0;
        // Stops at the first k whose cumulative probability reaches x: with 0.4, 0.3, ... and x =
        // 0.55, the sums 0.4 and 0.7 give k = 1. The bound on k lets the last cell take whatever
        // rounding leaves over.
        while (k + 1 < p.size() && (acc += p[k]) < x)
            ++k;
        ++counts[k];
    }
    return counts;
}

TEST(Pearson, AcceptsTheTrueDistributionAndRejectsAShiftedOne) {
    std::vector<double> p = {0.4, 0.3, 0.2, 0.05, 0.03, 0.015, 0.004, 0.001};
    const int n = 100000;
    std::vector<double> expected;
    for (double q : p)
        expected.push_back(q * n);
    ChiSquare same = pearson(draw_counts(p, n, 3), expected);
    EXPECT_GT(same.p_value, 1e-3);
    EXPECT_EQ(same.dof, 7) << "no cell expects fewer than 5";

    // Moving 0.01 between the first two cells shifts about 1000 counts, adding near 1000^2 / 40000
    // + 1000^2 / 30000 = 58 to the statistic.
    std::vector<double> shifted = {0.39, 0.31, 0.2, 0.05, 0.03, 0.015, 0.004, 0.001};
    EXPECT_LT(pearson(draw_counts(shifted, n, 3), expected).p_value, 1e-6);
}

TEST(Pearson, PoolsSmallCells) {
    ChiSquare pooled = pearson({50, 50, 2, 3, 1}, {50, 50, 2, 2, 2});
    EXPECT_EQ(pooled.dof, 2) << "three small cells pooled into one of 6";
    EXPECT_NEAR(pooled.statistic, 0.0, 1e-12);
    // The pool expects only 1.5 + 1.5 = 3, so it joins a cell of 50: 55 observed against 53
    // expected gives 2^2 / 53.
    ChiSquare merged = pearson({50, 50, 3, 2}, {50, 50, 1.5, 1.5});
    EXPECT_EQ(merged.dof, 1) << "a pool too small joins the smallest cell";
    EXPECT_NEAR(merged.statistic, 4.0 / 53, 1e-12);
}

TEST(Levels, SidakAndTheNormalQuantile) {
    EXPECT_NEAR(sidak_level(0.01, 1), 0.01, 1e-15);
    // Inverts the level: 300 independent tests at it raise at least one false alarm with
    // probability 0.01.
    EXPECT_NEAR(1 - std::pow(1 - sidak_level(0.01, 300), 300), 0.01, 1e-12);
    EXPECT_NEAR(two_sided_normal_quantile(0.05), 1.959964, 1e-6);
}

} // namespace
} // namespace validation
