/*
 * Pearson's goodness-of-fit test of observed counts against expected ones,
 * with low-expectation cells pooled, and the significance levels of a
 * family of tests.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace validation {

struct ChiSquare {
    double statistic = 0;
    int dof = 0;
    double p_value = 1;
};

/// Cells expected below `min_expected` are pooled into one cell (added to the
/// smallest other cell if the pool is itself too small). The expected counts
/// must sum to the observed total: one degree of freedom is taken for it.
ChiSquare pearson(const std::vector<uint64_t> &observed, const std::vector<double> &expected,
                  double min_expected = 5);

/// Per-test level that keeps the family-wise level `alpha` over `tests` tests.
double sidak_level(double alpha, int tests);

/// z such that a standard normal falls outside [-z, z] with probability `level`.
double two_sided_normal_quantile(double level);

} // namespace validation
