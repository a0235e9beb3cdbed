#include "room/calibration/pair_responses.h"

#include "room/wavefront/wavefront_tracer.h"

namespace room::calibration {
namespace {

wavefront::Float variable(double value, bool gradient) {
    wavefront::Float v{float(value)};
    if (gradient)
        v.enable_grad();
    return v;
}

double gradient_of(const wavefront::Float &v) { return v.grad_enabled() ? double(v.grad().read(0)) : 0.0; }

} // namespace

const char *quantity_name(Quantity q) { return q == Quantity::absorption ? "absorption" : "scattering"; }

PairGradients trace_pairs(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                          const WallValues &values, FitQuantity differentiate, const std::vector<Pair> &pairs,
                          const ResponseSettings &settings, const EchogramSeeds &seeds) {
    const bool by_absorption = differentiate != FitQuantity::scattering;
    const bool by_scattering = differentiate != FitQuantity::absorption;
    wavefront::WavefrontSettings trace_settings;
    trace_settings.rays = settings.rays;
    trace_settings.seed = settings.seed;
    trace_settings.bin_width = settings.bin_width;
    trace_settings.max_time = settings.max_time;
    PairGradients gradients;
    for (size_t p = 0; p < pairs.size(); ++p) {
        RoomScene at = scene;
        at.sources = {Source(pairs[p].source)};
        at.receivers = {Receiver(pairs[p].receiver)};
        wavefront::MaterialVariables variables;
        for (size_t m = 0; m < scene.materials.size(); ++m) {
            variables.absorption.push_back(variable(values.absorption.at(m), by_absorption));
            variables.scattering.push_back(variable(values.scattering.at(m), by_scattering));
        }
        wavefront::WavefrontTrace trace = wavefront::trace(manager, at, band, variables, trace_settings);
        std::vector<WallValues> pair_gradients;
        for (const std::vector<double> &seed : seeds(p, trace.echogram)) {
            for (size_t m = 0; m < scene.materials.size(); ++m)
                variables.absorption[m].clear_grad(), variables.scattering[m].clear_grad();
            trace.backpropagate(seed);
            WallValues g;
            for (size_t m = 0; m < scene.materials.size(); ++m) {
                g.absorption.push_back(gradient_of(variables.absorption[m]));
                g.scattering.push_back(gradient_of(variables.scattering[m]));
            }
            pair_gradients.push_back(std::move(g));
        }
        gradients.push_back(std::move(pair_gradients));
    }
    return gradients;
}

} // namespace room::calibration
