#include "room/analysis/simulation_floor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace room {
namespace {

double energy(const std::vector<double> &echogram, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += echogram[i];
    return sum;
}

uint64_t crossings(const std::vector<uint64_t> &hits, size_t from, size_t to) {
    uint64_t sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += hits[i];
    return sum;
}

double median(std::vector<double> values) {
    size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + half, values.end());
    double upper = values[half];
    if (values.size() % 2)
        return upper;
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + half));
}

struct Line {
    double slope = NAN, at_last = NAN; ///< per block, and the value at the last block
    double slope_error = NAN;          ///< the slope's standard error, from the points' scatter about the line
};

/// The Theil–Sen line through (k, y_k) over the finite y_k: the median of the pairwise slopes, through the
/// median of the residuals. It holds while fewer than about three in ten points are outliers. The scatter is
/// the residuals' median absolute value as a normal standard deviation (× 1.4826); the slope's error that of
/// a least-squares slope over n equally spaced points, σ sqrt(12 / (n (n² − 1))).
Line robust_line(const std::vector<double> &y) {
    std::vector<double> slopes, offsets, residuals;
    for (size_t i = 0; i < y.size(); ++i)
        for (size_t j = i + 1; j < y.size(); ++j)
            if (std::isfinite(y[i]) && std::isfinite(y[j]))
                slopes.push_back((y[j] - y[i]) / double(j - i));
    if (slopes.empty())
        return {};
    Line line;
    line.slope = median(slopes);
    for (size_t k = 0; k < y.size(); ++k)
        if (std::isfinite(y[k]))
            offsets.push_back(y[k] - line.slope * double(k));
    double offset = median(offsets);
    line.at_last = offset + line.slope * double(y.size() - 1);
    for (double o : offsets)
        residuals.push_back(std::fabs(o - offset));
    double n = double(offsets.size());
    line.slope_error = 1.4826 * median(residuals) * std::sqrt(12 / (n * (n * n - 1)));
    return line;
}

} // namespace

SimulationFloor simulation_floor(const std::vector<double> &echogram, const std::vector<uint64_t> &hits,
                                 size_t arrival, double bin_width) {
    SimulationFloor floor;
    const double inf = std::numeric_limits<double>::infinity();
    const size_t end = echogram.size();
    double total = arrival < end ? energy(echogram, arrival, end) : 0;
    if (!(total > 0)) {
        floor.late_decay_db_per_second = NAN;
        return floor; // nothing arrived: nothing can be trusted
    }

    // The tail beyond the end continues the decay of the last two tenths of the echogram, fitted to the
    // levels of their eight blocks by a line that one late crossing of much energy cannot tilt: with the
    // fitted block energy B and ratio r between blocks it is B (r + r² + ...). Where those tenths hold few
    // crossings the echogram has died out by chance; what is missing is then of the order of its last part.
    size_t window = std::max<size_t>(10, (end - arrival) / 10);
    floor.late_decay_db_per_second = NAN;
    if (end - arrival >= 2 * window) {
        if (crossings(hits, end - 2 * window, end - window) < fewest_crossings ||
            crossings(hits, end - window, end) < fewest_crossings) {
            double last = energy(echogram, end - window, end);
            floor.truncation_db = last > 0 ? 10 * std::log10(last / total) : -inf;
        } else {
            const size_t blocks = 8, size = 2 * window / blocks, from = end - blocks * size;
            std::vector<double> levels;
            for (size_t k = 0; k < blocks; ++k) {
                double e = energy(echogram, from + k * size, from + (k + 1) * size);
                levels.push_back(e > 0 ? std::log(e) : NAN);
            }
            // It decays when the fall is more than its scatter explains (three standard errors).
            Line line = robust_line(levels);
            if (line.slope < -3 * line.slope_error) {
                double ratio = std::exp(line.slope), tail = std::exp(line.at_last) * ratio / (1 - ratio);
                floor.late_decay_db_per_second = 10 * std::log10(ratio) / (double(size) * bin_width);
                floor.truncation_db = 10 * std::log10(tail / (total + tail));
            }
        }
    }

    // Walking back from the end: the first bin, counted from the arrival, after which fewer crossings remain.
    uint64_t remaining = 0;
    size_t bin = end;
    while (bin > arrival && remaining + hits[bin - 1] < fewest_crossings)
        remaining += hits[--bin];
    // Bins from `bin` on hold fewer than the fewest crossings; the curve holds up to the level there.
    double rest = energy(echogram, bin, end);
    floor.crossings_db = bin <= arrival ? 0.0 : rest > 0 ? 10 * std::log10(rest / total) : [&] {
        // Past the last energy the curve is −inf; its last finite level is at the last bin that held some.
        size_t last = bin;
        while (last > arrival && !(echogram[last - 1] > 0))
            --last;
        return last > arrival ? 10 * std::log10(echogram[last - 1] / total) : 0.0;
    }();
    return floor;
}

} // namespace room
