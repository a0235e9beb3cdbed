/*
 * Builds the echogram that lacks one batch, and turns the figures computed from such echograms,
 * one per batch, into a single standard error.
 */
#include "room/analysis/batch_statistics.h"

#include <cmath>

namespace room {

double jackknife_standard_error(const std::vector<double> &replicates) {
    const double n = double(replicates.size());
    if (replicates.size() < 2)
        return NAN;
    double mean = 0;
    for (double r : replicates) {
        if (!std::isfinite(r))
            return NAN;
        mean += r / n;
    }
    double squares = 0;
    for (double r : replicates)
        squares += (r - mean) * (r - mean);
    return std::sqrt((n - 1) / n * squares);
}

std::vector<double> without_batch(const std::vector<double> &echogram, const std::vector<std::vector<double>> &batches,
                                  size_t b) {
    std::vector<double> rest(echogram.size());
    // Rounding in the total can leave a bin slightly smaller than the batch's share, so the
    // difference is kept from going negative.
    for (size_t bin = 0; bin < echogram.size(); ++bin)
        rest[bin] = std::fmax(0.0, echogram[bin] - batches[b][bin]);
    return rest;
}

} // namespace room
