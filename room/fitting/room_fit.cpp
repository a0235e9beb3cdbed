#include "room/fitting/room_fit.h"

#include <algorithm>

#include "room/acoustics/reverberation_formulas.h"

namespace room::wavefront {

RoomFit fit_room(const kelvane::PluginManager &manager, const RoomScene &scene, const std::vector<BandTarget> &targets,
                 const FitSettings &settings, const TraceSettings &check) {
    RoomFit fit;
    fit.fitted = scene;
    for (const BandTarget &t : targets) {
        fit.bands.push_back({t.band, fit_materials(manager, scene, t.band, t.target, settings)});
        fit.bands.back().result.values.apply(fit.fitted, t.band);
    }
    fit.check = make_report(fit.fitted, trace(manager, fit.fitted, check));
    for (size_t k = 0; k < targets.size(); ++k) {
        BandFit &f = fit.bands[k];
        RoomFigures figures{scene.shape->volume(), scene.surface_area(), 0, scene.air_coefficients().at(f.band),
                            scene.speed_of_sound};
        const Figure &simulated = fit.check.pairs.at(0).bands[f.band].parameters.t30;
        f.simulated_t30 = simulated.value;
        if (targets[k].target.t30)
            f.kuttruff_absorption = kuttruff_absorption(figures, *targets[k].target.t30,
                                                        fit.check.bands[f.band].paths.free_path_relative_variance);
    }
    return fit;
}

bool comparable_with_kuttruff(const FitSettings &settings) {
    return settings.quantity == FitQuantity::absorption && settings.shared &&
           std::find(settings.walls.begin(), settings.walls.end(), false) == settings.walls.end();
}

} // namespace room::wavefront
