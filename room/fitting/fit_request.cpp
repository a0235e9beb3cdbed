#include "room/fitting/fit_request.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "room/acoustics/decay_targets_file.h"
#include "room/fitting/fit_options.h"

namespace room::wavefront {
namespace {

using nlohmann::json;

void check_positive(uint64_t value, const std::string &name) {
    if (value == 0)
        throw std::invalid_argument(name + ": expected a positive number, got 0");
}

void check_target(const FitRequest &r) {
    const InputNames &name = r.names;
    bool options = name.style == InputNames::Style::options;
    bool curves = !r.target.empty() || r.target_object;
    if (r.target_t30.has_value() == curves)
        throw std::invalid_argument(r.command + ": give either " + name("target_t30") +
                                    (options ? " SECONDS or " : " (seconds) or ") + name("target") +
                                    (options ? " FILE.json" : " (decay curves)"));
    if (!r.target.empty() && r.target_object)
        throw std::invalid_argument(name("target") + ": expected a file or an object, not both");
    if (!r.target_t30)
        return;
    if (!band_value_count(r.target_t30->size()))
        throw std::invalid_argument(name("target_t30") + ": expected " + band_values_expected() + ", got " +
                                    std::to_string(r.target_t30->size()));
    for (double t : *r.target_t30)
        if (!(t > 0 && std::isfinite(t))) {
            std::ostringstream got;
            got << t;
            throw std::invalid_argument(name("target_t30") + ": expected a positive number of seconds, got " +
                                        got.str());
        }
}

/// The target of every fitted band, curves read in the scene's bands.
std::vector<BandTarget> band_targets(const FitRequest &r, const std::vector<size_t> &bands, const BandSet &set) {
    const std::string where = r.names("target");
    std::vector<BandTarget> targets;
    try {
        std::optional<BandValues> t30 = target_t30_values(r, set);
        DecayTargets curves{set, {}};
        if (!r.target.empty())
            curves = load_decay_targets(r.target, set);
        else if (r.target_object)
            curves = parse_decay_targets(r.target_object->dump(), where, set);
        for (size_t band : bands) {
            FitTarget target;
            if (t30)
                target.t30 = (*t30)[band];
            else
                target.decay_db = curves.curve(band);
            targets.push_back({band, target});
        }
    } catch (const std::invalid_argument &e) {
        std::string message = e.what();
        throw std::invalid_argument(message.rfind(where, 0) == 0 ? message : where + ": " + message);
    }
    return targets;
}

json number_or_null(double x) { return std::isfinite(x) ? json(x) : json(); }

} // namespace

std::optional<BandValues> target_t30_values(const FitRequest &r, const BandSet &bands) {
    if (!r.target_t30)
        return std::nullopt;
    return map_band_values(*r.target_t30, bands, r.names("target_t30"));
}

void check_fit_run(const FitRequest &r) {
    check_positive(r.rays, r.names("rays"));
    check_positive(r.check_rays, r.names("check_rays"));
    check_positive(r.iterations, r.names("iterations"));
    check_max_time(r.max_time, r.names("max_time"));
}

FitPlan plan_fit(const FitRequest &r, const RoomScene &scene) {
    check_target(r);
    check_fit_run(r);
    if (scene.sources.size() != 1 || scene.receivers.size() != 1)
        throw std::invalid_argument(r.command + ": expected one source and one receiver, got " +
                                    std::to_string(scene.sources.size()) + " and " +
                                    std::to_string(scene.receivers.size()));
    FitPlan plan;
    std::vector<size_t> bands = parse_fit_bands(r.bands, scene.bands, r.names("band"));
    FitSettings &settings = plan.settings;
    settings.quantity = parse_fit_quantity(r.quantity, r.names("fit"));
    settings.walls = parse_fit_walls(r.walls, scene.shape->material_names(), r.names("walls"));
    settings.shared = !r.separate;
    settings.max_iterations = r.iterations;
    settings.trace.rays = r.rays;
    settings.trace.seed = r.seed;
    settings.trace.max_time = r.max_time;
    plan.targets = band_targets(r, bands, scene.bands);
    plan.check.rays = r.check_rays;
    plan.check.seed = r.seed;
    plan.check.threads = r.threads;
    plan.check.names = r.names;
    plan_trace(scene, plan.check); // fails now rather than after the fit
    return plan;
}

json fit_bands_json(const RoomFit &fit, const FitRequest &r, const RoomScene &scene) {
    std::vector<std::string> names = scene.shape->material_names();
    std::optional<BandValues> t30 = target_t30_values(r, scene.bands);
    json bands = json::array();
    for (const BandFit &f : fit.bands) {
        json walls = json::object();
        for (size_t w = 0; w < names.size(); ++w)
            walls[names[w]] = {{"absorption", f.result.values.absorption[w]},
                               {"scattering", f.result.values.scattering[w]}};
        bands.push_back({{"band_hz", scene.bands.centre(f.band)}, {"walls", walls},
                         {"iterations", f.result.iterations}, {"converged", f.result.converged},
                         {"loss", f.result.loss}, {"fit_t30", number_or_null(f.result.t30)},
                         {"simulated_t30", number_or_null(f.simulated_t30)},
                         {"target_t30", t30 ? json((*t30)[f.band]) : json()},
                         {"kuttruff_absorption", number_or_null(f.kuttruff_absorption)}});
    }
    return bands;
}

} // namespace room::wavefront
