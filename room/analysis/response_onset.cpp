#include "room/analysis/response_onset.h"

#include <algorithm>
#include <cmath>

namespace room {

size_t response_onset(const std::vector<double> &samples) {
    double peak = 0;
    for (double x : samples)
        peak = std::max(peak, x * x);
    if (!(peak > 0))
        return samples.size();
    double threshold = peak / 100;
    size_t n = 0;
    while (samples[n] * samples[n] < threshold)
        ++n;
    return n;
}

} // namespace room
