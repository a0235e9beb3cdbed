/*
 * Monte Carlo standard errors from the batches of a trace, by the
 * delete-one jackknife (Efron and Tibshirani, An Introduction to the
 * Bootstrap, 1993, ch. 11): the figure is computed again from the echogram
 * without each batch in turn, and the spread of those replicates gives the
 * error of the figure from all of them. It suits figures that are not
 * averages (a decay time fitted to a logarithm) and asks nothing of a batch
 * alone, which may hold too few rays for a figure of its own.
 */
#pragma once

#include <cstddef>
#include <vector>

namespace room {

/// sqrt((B − 1)/B Σ (θ_b − mean θ)²) over the B replicates; NaN when any is not finite or B < 2.
double jackknife_standard_error(const std::vector<double> &replicates);

/// The echogram without batch `b`: the total less that batch (the figures here do not depend on scale).
std::vector<double> without_batch(const std::vector<double> &echogram, const std::vector<std::vector<double>> &batches,
                                  size_t b);

} // namespace room
