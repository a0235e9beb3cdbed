#include "room/analysis/batch_estimates.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace room {

std::vector<double> batch_values(const std::vector<std::vector<double>> &batches, double bin_width, DecayParameter p) {
    std::vector<double> values;
    for (const std::vector<double> &echogram : batches)
        values.push_back(parameter_gradient(echogram, bin_width, p).value);
    return values;
}

double standard_error_of_mean(const std::vector<double> &values) {
    double mean = 0, square = 0, count = 0;
    for (double v : values)
        if (std::isfinite(v))
            mean += v, count += 1;
    if (count < 2)
        return NAN;
    mean /= count;
    for (double v : values)
        if (std::isfinite(v))
            square += (v - mean) * (v - mean);
    return std::sqrt(square / (count - 1) / count);
}

Estimate estimate_from_batches(const std::vector<std::vector<double>> &batches, double bin_width, DecayParameter p) {
    std::vector<double> sum;
    for (const std::vector<double> &echogram : batches) {
        sum.resize(std::max(sum.size(), echogram.size()), 0.0);
        for (size_t b = 0; b < echogram.size(); ++b)
            sum[b] += echogram[b];
    }
    return {parameter_gradient(sum, bin_width, p).value, standard_error_of_mean(batch_values(batches, bin_width, p))};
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
