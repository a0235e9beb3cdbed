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
    // r of their energies it is E_last (r + r² + ...).
    size_t window = std::max<size_t>(10, (end - arrival) / 10);
    if (end - arrival < 2 * window) {
        floor.late_decay_db_per_second = NAN;
    } else {
        double before = energy(echogram, end - 2 * window, end - window), last = energy(echogram, end - window, end);
        double ratio = before > 0 ? last / before : inf;
        floor.late_decay_db_per_second = ratio > 0 && ratio < 1 ? 10 * std::log10(ratio) / (double(window) * bin_width) : NAN;
        if (!(last > 0))
            floor.truncation_db = -inf;
        else if (ratio < 1)
            floor.truncation_db = 10 * std::log10(last * ratio / (1 - ratio) / (total + last * ratio / (1 - ratio)));
        else
            floor.truncation_db = 0;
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
