#include "room/tracing/source_emission.h"

namespace room {

EmissionDensity::EmissionDensity(const Directivity &directivity, const std::vector<size_t> &bands) {
    const std::vector<double> &u = directivity.knots();
    mean.assign(u.size(), 0.0);
    for (size_t band : bands)
        for (size_t i = 0; i < u.size(); ++i)
            mean[i] += directivity.factors(band)[i] / double(bands.size());
    double total = 0;
    for (size_t i = 0; i + 1 < u.size(); ++i)
        cumulative.push_back(total += 0.5 * (u[i + 1] - u[i]) * (mean[i] + mean[i + 1]));
    for (double &c : cumulative)
        c /= total;
    cumulative.back() = 1;
    before = {0.0};
    before.insert(before.end(), cumulative.begin(), cumulative.end() - 1);
}

} // namespace room
