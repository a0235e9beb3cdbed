#include "room/wavefront/decay_gradient.h"

#include <cmath>
#include <limits>

#include "room/analysis/decay_analysis.h"

namespace room::wavefront {
namespace {

constexpr double db_per_neper = 10 / 2.302585092994046; // d (10 log10 x) / d ln x

/// Chains d objective / d L_i (L the Schroeder curve from `start`) to the bins:
/// L_i = 10 log10(R_i / R_0), R_i the energy from bin start + i on, so
/// d L_i / d e_b = (10 / ln 10) ([b >= start + i] / R_i − [b >= start] / R_0).
std::vector<double> chain_to_bins(const std::vector<double> &echogram, size_t start, const std::vector<double> &d_level) {
    std::vector<double> remaining(d_level.size()), d_bin(echogram.size(), 0.0);
    double sum = 0;
    for (size_t i = echogram.size(); i-- > start;)
        if (i - start < remaining.size())
            remaining[i - start] = sum += echogram[i];
        else
            sum += echogram[i];
    double total = sum, through = 0, all = 0;
    for (double g : d_level)
        all += g;
    for (size_t b = start; b < echogram.size(); ++b) {
        size_t i = b - start;
        if (i < d_level.size() && remaining[i] > 0)
            through += d_level[i] / remaining[i];
        d_bin[b] = db_per_neper * (through - all / total);
    }
    return d_bin;
}

} // namespace

Objective t30_objective(const std::vector<double> &echogram, double bin_width) {
    size_t start = arrival_bin(echogram);
    std::vector<double> decay = schroeder_decay(echogram, start);
    DecayFit fit = fit_decay(decay, bin_width, -5, -35);
    Objective objective{fit.time, std::vector<double>(echogram.size(), 0.0)};
    if (!std::isfinite(fit.time))
        return objective;
    // The fitted slope is linear in the levels of its bins: slope = Σ c_i L_i.
    size_t first = size_t(std::lround(fit.from_time / bin_width)), last = size_t(std::lround(fit.to_time / bin_width)) + 1;
    double n = double(last - first), st = 0, stt = 0;
    for (size_t i = first; i < last; ++i)
        st += double(i) * bin_width, stt += double(i) * bin_width * double(i) * bin_width;
    std::vector<double> d_level(last, 0.0);
    for (size_t i = first; i < last; ++i) {
        double c = (n * double(i) * bin_width - st) / (n * stt - st * st);
        d_level[i] = 60 / (fit.slope * fit.slope) * c; // T = -60 / slope
    }
    objective.d_bin = chain_to_bins(echogram, start, d_level);
    return objective;
}

Objective decay_curve_loss(const std::vector<double> &echogram, const std::vector<double> &target_db, double floor_db) {
    size_t start = arrival_bin(echogram);
    std::vector<double> decay = schroeder_decay(echogram, start);
    size_t count = std::min(decay.size(), target_db.size());
    std::vector<double> d_level(count, 0.0);
    Objective objective;
    for (size_t i = 0; i < count; ++i) {
        if (!(decay[i] > floor_db) || !(target_db[i] > floor_db))
            continue;
        double residual = decay[i] - target_db[i];
        objective.value += residual * residual;
        d_level[i] = 2 * residual;
    }
    objective.d_bin = chain_to_bins(echogram, start, d_level);
    return objective;
}

} // namespace room::wavefront
