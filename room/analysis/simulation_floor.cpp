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

    // The tail beyond the end continues the decay of the last two tenths of the echogram: with the ratio
    // r of their energies it is E_last (r + r² + ...). Where those hold few crossings the echogram has died
    // out by chance; what is missing is then of the order of its last part.
    size_t window = std::max<size_t>(10, (end - arrival) / 10);
    floor.late_decay_db_per_second = NAN;
    if (end - arrival >= 2 * window) {
        double before = energy(echogram, end - 2 * window, end - window), last = energy(echogram, end - window, end);
        uint64_t crossings_before = 0, crossings_last = 0;
        for (size_t i = end - 2 * window; i < end - window; ++i)
            crossings_before += hits[i];
        for (size_t i = end - window; i < end; ++i)
            crossings_last += hits[i];
        if (crossings_before < fewest_crossings || crossings_last < fewest_crossings) {
            floor.truncation_db = last > 0 ? 10 * std::log10(last / total) : -inf;
        } else if (last < before) {
            double ratio = last / before, tail = last * ratio / (1 - ratio);
            floor.late_decay_db_per_second = 10 * std::log10(ratio) / (double(window) * bin_width);
            floor.truncation_db = 10 * std::log10(tail / (total + tail));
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
