/*
 * Objectives on a band echogram and their derivatives with respect to every
 * bin, for gradient-based fitting. They measure as analyse_decay does (the
 * Schroeder curve from the arrival bin, least-squares lines over the ISO
 * 3382-1 ranges); the arrival and the bins inside a fit range are held fixed
 * when differentiating, as they change only by whole bins.
 */
#pragma once

#include <vector>

namespace room::wavefront {

struct Objective {
    double value = 0;
    std::vector<double> d_bin; ///< d value / d echogram[bin]
};

/// T30 (s) of the echogram; NaN with zero derivatives when the curve does not reach −35 dB.
Objective t30_objective(const std::vector<double> &echogram, double bin_width);

/// Σ (L_i − target_i)² over the bins where both the Schroeder curve L (dB, 0 at the
/// arrival) and the target are defined and above `floor_db`.
Objective decay_curve_loss(const std::vector<double> &echogram, const std::vector<double> &target_db,
                           double floor_db = -60);

} // namespace room::wavefront
