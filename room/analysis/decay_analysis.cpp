/*
 * Turns an echogram into its decay curve, decay times and early-to-late energy measures. The full
 * analysis first sums the window's energy with its extrapolated tail, then hands that tail to the
 * backward integral and fits three level ranges of the resulting curve. The early sums are set
 * against the same total, so the curve and the ratios agree on what the whole energy is. Without a
 * window, the bins from the first energy on count as response, with no tail.
 */
#include "room/analysis/decay_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace room {

std::vector<double> schroeder_decay(const std::vector<double> &echogram, size_t start) {
    return schroeder_decay(echogram, start, echogram.size(), 0.0);
}

std::vector<double> schroeder_decay(const std::vector<double> &echogram, size_t start, size_t end,
                                    double tail_energy) {
    end = std::min(end, echogram.size());
    std::vector<double> remaining(end > start ? end - start : 0);
    double sum = tail_energy;
    // Summing from the end gives each bin the energy from it onward in one pass, and leaves the
    // whole energy in `sum` as the 0 dB reference. Bins 6, 3, 1 with no tail give 10, 4, 1, hence
    // 0, −3.98 and −10 dB.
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
    // Points above `from_db` are passed over, so a level equal to it is fitted: with 0 dB the fit
    // starts at the arrival itself.
    while (first < decay.size() && decay[first] > from_db)
        ++first;
    size_t last = first;
    while (last < decay.size() && decay[last] > to_db)
        ++last;
    // Running off the end means that the curve never came down to `to_db`. A steep drop can also
    // leave fewer than two points between the limits, too few for a line. Both cases keep the time
    // NaN.
    if (last >= decay.size() || last - first < 2)
        return fit;
    // Least squares over the bins within the range
    double n = 0, st = 0, sl = 0, stt = 0, stl = 0, sll = 0;
    for (size_t i = first; i < last; ++i) {
        double t = double(i) * bin_width, level = decay[i];
        n += 1, st += t, sl += level, stt += t * t, stl += t * level, sll += level * level;
    }
    double time_spread = n * stt - st * st, level_spread = n * sll - sl * sl;
    fit.slope = (n * stl - st * sl) / time_spread;
    fit.intercept = (sl - fit.slope * st) / n;
    fit.correlation = level_spread > 0 ? (n * stl - st * sl) / std::sqrt(time_spread * level_spread) : 0.0;
    fit.from_time = double(first) * bin_width;
    fit.to_time = double(last - 1) * bin_width;
    fit.first = first, fit.last = last;
    // A slope of −30 dB/s gives 2 s; a level that does not fall has no decay time and stays NaN.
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

DecayWindow whole_echogram(const std::vector<double> &echogram) {
    DecayWindow window;
    window.arrival = window.first = arrival_bin(echogram);
    window.end = echogram.size();
    return window;
}

namespace {

/// The energies of a window and their moments, with the extrapolated tail as a geometric series of bins.
struct WindowEnergy {
    const std::vector<double> &echogram;
    const DecayWindow &window;
    double bin_width;

    double tail_ratio() const { return std::exp(-window.tail_rate * bin_width); }

    /// Energy of the bins before `bin`, from the window's first.
    double before(size_t bin) const {
        double sum = 0;
        for (size_t i = window.first; i < std::min(bin, window.end); ++i)
            sum += echogram[i];
        // Past the window's end, the k = bin − end further bins hold level · (1 + q + … +
        // q^(k−1)), summed here in closed form. An early limit may therefore lie beyond the last
        // bin kept.
        if (bin > window.end && window.tail_level > 0) {
            double q = tail_ratio();
            sum += window.tail_level * (1 - std::pow(q, double(bin - window.end))) / (1 - q);
        }
        return sum;
    }
    double total() const {
        double tail = window.tail_level > 0 ? window.tail_level / (1 - tail_ratio()) : 0.0;
        return before(window.end) + tail;
    }
    /// Σ (t − t_arrival) E over the window and its tail.
    double first_moment() const {
        double sum = 0;
        for (size_t i = window.first; i < window.end; ++i)
            sum += (double(i) - double(window.arrival)) * echogram[i];
        if (window.tail_level > 0) {
            // Tail bin k lies offset + k bins after the arrival and holds level · q^k; the two
            // terms are the sums of offset · q^k and k · q^k over k from 0 on.
            double q = tail_ratio(), offset = double(window.end) - double(window.arrival);
            sum += window.tail_level * (offset / (1 - q) + q / ((1 - q) * (1 - q)));
        }
        return sum * bin_width;
    }
};

// With no late energy the quotient is infinite, and so is the result; callers test for a finite
// value.
double clarity(double early, double total) { return 10.0 * std::log10(early / (total - early)); }

} // namespace

DecayParameters analyse_decay(const std::vector<double> &echogram, double bin_width) {
    return analyse_decay(echogram, bin_width, whole_echogram(echogram));
}

DecayParameters analyse_decay(const std::vector<double> &echogram, double bin_width, const DecayWindow &window) {
    DecayParameters p;
    p.arrival = window.arrival;
    WindowEnergy energy{echogram, window, bin_width};
    double total = energy.total();
    double tail = total - energy.before(window.end);
    p.decay = schroeder_decay(echogram, window.arrival, window.end, tail);
    p.edt_fit = fit_decay(p.decay, bin_width, 0.0, -10.0);
    p.t20_fit = fit_decay(p.decay, bin_width, -5.0, -25.0);
    p.t30_fit = fit_decay(p.decay, bin_width, -5.0, -35.0);
    p.edt = p.edt_fit.time, p.t20 = p.t20_fit.time, p.t30 = p.t30_fit.time;
    // The limits are rounded to whole bins: 50 and 80 at 1 ms a bin, 2400 and 3840 at 48 kHz.
    size_t bins_50 = size_t(std::lround(0.050 / bin_width)), bins_80 = size_t(std::lround(0.080 / bin_width));
    double early_50 = energy.before(window.arrival + bins_50), early_80 = energy.before(window.arrival + bins_80);
    p.c50 = clarity(early_50, total);
    p.c80 = clarity(early_80, total);
    p.d50 = early_50 / total;
    p.ts = energy.first_moment() / total;
    return p;
}

} // namespace room
