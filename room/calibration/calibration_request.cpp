#include "room/calibration/calibration_request.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "room/fitting/fit_options.h"

namespace room::calibration {
namespace {

Measurements read_measurements(const CalibrationRequest &r, const RoomScene &scene) {
    const std::string name = r.run.names("measured");
    if (r.measured.empty() == !r.measured_object)
        throw std::invalid_argument(name + ": expected a measurement file or an object, " +
                                    (r.measured.empty() ? "got neither" : "not both"));
    if (r.measured_object)
        return parse_measurements(r.measured_object->dump(), name, *scene.shape, scene.bands);
    return load_measurements(r.measured, *scene.shape, scene.bands);
}

/// Pair numbers from 1 as indices; 0 names no pair.
std::vector<size_t> holdout_indices(const CalibrationRequest &r, size_t pairs) {
    std::vector<size_t> out;
    for (size_t number : r.holdout) {
        if (number == 0)
            throw std::invalid_argument(r.run.names("holdout") + ": expected pair numbers from 1 to " +
                                        std::to_string(pairs) + ", got 0");
        out.push_back(number - 1);
    }
    return out;
}

} // namespace

CalibrationPlan plan_calibration(const CalibrationRequest &r, const RoomScene &scene) {
    const InputNames &name = r.run.names;
    if (!(r.prior_weight >= 0) || !std::isfinite(r.prior_weight)) {
        std::ostringstream got;
        got << r.prior_weight;
        throw std::invalid_argument(name("prior_weight") + ": expected a number of 0 or more, got " + got.str());
    }
    wavefront::check_fit_run(r.run);
    CalibrationPlan plan;
    CalibrationSettings &s = plan.settings;
    s.names = name;
    s.fit = wavefront::parse_fit_quantity(r.run.quantity, name("fit"));
    if (!r.bands.empty()) // none: all of the file's
        s.bands = wavefront::parse_fit_bands(r.bands, scene.bands, name("band"));
    s.prior_weight = r.prior_weight;
    s.trace.rays = r.run.rays;
    s.trace.seed = r.run.seed;
    s.trace.max_time = r.run.max_time;
    s.max_iterations = r.run.iterations;
    s.check.rays = r.run.check_rays;
    s.check.seed = r.run.seed;
    s.check.names = name;
    plan.measurements = read_measurements(r, scene);
    s.holdout = holdout_indices(r, plan.measurements.pairs.size());
    return plan;
}

void check_sensitivity_run(const TraceSettings &settings, const InputNames &names) {
    if (settings.rays == 0)
        throw std::invalid_argument(names("sensitivity_rays") + ": expected a positive number, got 0");
    check_max_time(settings.max_time, names("max_time"));
}

} // namespace room::calibration
