#include "room/analysis/batch_estimates.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace room {

Estimate estimate_from_batches(const std::vector<std::vector<double>> &batches, double bin_width, DecayParameter p) {
    std::vector<double> sum;
    double mean = 0, square = 0, count = 0;
    for (const std::vector<double> &echogram : batches) {
        sum.resize(std::max(sum.size(), echogram.size()), 0.0);
        for (size_t b = 0; b < echogram.size(); ++b)
            sum[b] += echogram[b];
        double value = parameter_gradient(echogram, bin_width, p).value;
        if (std::isfinite(value))
            mean += value, square += value * value, count += 1;
    }
    Estimate e{parameter_gradient(sum, bin_width, p).value, NAN};
    if (count >= 2) {
        mean /= count;
        double variance = std::max(0.0, (square - count * mean * mean) / (count - 1));
        e.standard_error = std::sqrt(variance / count);
    }
    return e;
}

double rays_for_error(const Estimate &e, uint64_t rays, double target) {
    if (!std::isfinite(e.standard_error) || !(target > 0))
        return NAN;
    return double(rays) * std::pow(e.standard_error / target, 2);
}

std::vector<std::vector<std::vector<double>>> trace_batches(const kelvane::PluginManager &manager,
                                                            const RoomScene &scene, const TraceSettings &settings,
                                                            size_t batches) {
    if (batches < 2 || settings.rays < batches)
        throw std::invalid_argument("batches: expected at least two batches of at least one ray each");
    // Every batch scores with the sphere of the whole run, so that the batches' sum is that run's estimate.
    RoomScene at = scene;
    at.receiver.radius = scene.receiver_radius(settings.rays, settings.bin_width);
    std::vector<std::vector<std::vector<double>>> bands(band_count);
    for (size_t b = 0; b < batches; ++b) {
        TraceSettings batch = settings;
        batch.rays = settings.rays / batches;
        batch.seed = settings.seed * 1000003 + b; // streams of the ray generator apart from every other run's
        TraceResult result = trace(manager, at, batch);
        for (size_t band = 0; band < band_count; ++band)
            bands[band].push_back(std::move(result.bands[band].echogram));
    }
    return bands;
}

} // namespace room
