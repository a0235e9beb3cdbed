#include "room/analysis/decay_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace room {

std::vector<double> schroeder_decay(const std::vector<double> &echogram, size_t start) {
    std::vector<double> remaining(echogram.size() > start ? echogram.size() - start : 0);
    double sum = 0;
    for (size_t i = remaining.size(); i-- > 0;)
        remaining[i] = sum += echogram[start + i];
    for (double &value : remaining)
        value = value > 0 ? 10.0 * std::log10(value / sum) : -std::numeric_limits<double>::infinity();
    return remaining;
}

DecayFit fit_decay(const std::vector<double> &decay, double bin_width, double from_db, double to_db) {
    DecayFit fit;
    fit.time = std::numeric_limits<double>::quiet_NaN();
    size_t first = 0;
    while (first < decay.size() && decay[first] > from_db)
        ++first;
    size_t last = first;
    while (last < decay.size() && decay[last] > to_db)
        ++last;
    if (last >= decay.size() || last - first < 2)
        return fit;
    // Least squares over the bins within the range
    double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
    for (size_t i = first; i < last; ++i) {
        double t = double(i) * bin_width, level = decay[i];
        n += 1, st += t, sl += level, stt += t * t, stl += t * level;
    }
    fit.slope = (n * stl - st * sl) / (n * stt - st * st);
    fit.intercept = (sl - fit.slope * st) / n;
    fit.from_time = double(first) * bin_width;
    fit.to_time = double(last - 1) * bin_width;
    if (fit.slope < 0)
        fit.time = -60.0 / fit.slope;
    return fit;
}

size_t arrival_bin(const std::vector<double> &echogram) {
    size_t bin = 0;
    while (bin < echogram.size() && !(echogram[bin] > 0))
        ++bin;
    return bin;
}

namespace {

double energy_between(const std::vector<double> &echogram, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < std::min(to, echogram.size()); ++i)
        sum += echogram[i];
    return sum;
}

} // namespace

DecayParameters analyse_decay(const std::vector<double> &echogram, double bin_width) {
    DecayParameters p;
    p.arrival = arrival_bin(echogram);
    p.decay = schroeder_decay(echogram, p.arrival);
    p.edt_fit = fit_decay(p.decay, bin_width, 0.0, -10.0);
    p.t20_fit = fit_decay(p.decay, bin_width, -5.0, -25.0);
    p.t30_fit = fit_decay(p.decay, bin_width, -5.0, -35.0);
    p.edt = p.edt_fit.time, p.t20 = p.t20_fit.time, p.t30 = p.t30_fit.time;
    size_t bins_50 = size_t(std::lround(0.050 / bin_width)), bins_80 = size_t(std::lround(0.080 / bin_width));
    double total = energy_between(echogram, p.arrival, echogram.size());
    double early_80 = energy_between(echogram, p.arrival, p.arrival + bins_80);
    p.c80 = 10.0 * std::log10(early_80 / (total - early_80));
    p.d50 = energy_between(echogram, p.arrival, p.arrival + bins_50) / total;
    return p;
}

} // namespace room
