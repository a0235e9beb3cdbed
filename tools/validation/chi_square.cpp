/*
 * Computes Pearson's statistic and its p-value after merging sparse cells, and the thresholds for
 * judging many such tests together.
 */
#include "chi_square.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>

namespace validation {

// observed and expected must have the same length, as one index reads both.
ChiSquare pearson(const std::vector<uint64_t> &observed, const std::vector<double> &expected, double min_expected) {
    std::vector<double> obs, exp;
    double pooled_obs = 0, pooled_exp = 0;
    for (size_t i = 0; i < observed.size(); ++i) {
        if (expected[i] < min_expected) {
            pooled_obs += double(observed[i]);
            pooled_exp += expected[i];
        } else {
            obs.push_back(double(observed[i]));
            exp.push_back(expected[i]);
        }
    }
    // With a minimum of 5, expectations {10, 3, 3} give a pooled cell of 6. For {10, 3} the pool
    // of 3 joins the 10, leaving one cell, no degree of freedom and a p-value of 1.
    if (pooled_exp >= min_expected || obs.empty()) {
        obs.push_back(pooled_obs);
        exp.push_back(pooled_exp);
    } else if (pooled_obs > 0 || pooled_exp > 0) {
        size_t smallest = size_t(std::min_element(exp.begin(), exp.end()) - exp.begin());
        obs[smallest] += pooled_obs;
        exp[smallest] += pooled_exp;
    }

    ChiSquare result;
    for (size_t i = 0; i < obs.size(); ++i) {
        // Counts where none are expected rule the model out; an empty cell is skipped and adds no
        // degree of freedom.
        if (exp[i] <= 0) {
            if (obs[i] > 0)
                return {INFINITY, int(obs.size()) - 1, 0.0};
            continue;
        }
        result.statistic += (obs[i] - exp[i]) * (obs[i] - exp[i]) / exp[i];
        ++result.dof;
    }
    result.dof -= 1;
    if (result.dof < 1)
        return {result.statistic, 0, 1.0};
    if (!std::isfinite(result.statistic))
        return {result.statistic, result.dof, 0.0};
    boost::math::chi_squared distribution(result.dof);
    result.p_value = boost::math::cdf(boost::math::complement(distribution, result.statistic));
    return result;
}

// Computes 1 - (1 - alpha)^(1/tests), with log1p and expm1 keeping precision for small levels:
// 0.05 over 10 tests gives about 0.00512.
double sidak_level(double alpha, int tests) { return -std::expm1(std::log1p(-alpha) / std::max(tests, 1)); }

double two_sided_normal_quantile(double level) {
    boost::math::normal standard;
    return boost::math::quantile(boost::math::complement(standard, level / 2));
}

} // namespace validation
