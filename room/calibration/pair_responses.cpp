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

bool same_point(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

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
    PairGradients gradients(pairs.size());
    std::vector<bool> done(pairs.size(), false);
    for (size_t first = 0; first < pairs.size(); ++first) {
        if (done[first])
            continue;
        // Every pair of this source: its rays are traced once and scored at all their receivers.
        RoomScene at = scene;
        at.sources = {Source(pairs[first].source)};
        at.receivers.clear();
        std::vector<size_t> heard;
        for (size_t p = first; p < pairs.size(); ++p)
            if (!done[p] && same_point(pairs[p].source, pairs[first].source)) {
                at.receivers.emplace_back(pairs[p].receiver);
                heard.push_back(p);
                done[p] = true;
            }
        wavefront::MaterialVariables variables;
        for (size_t m = 0; m < scene.materials.size(); ++m) {
            variables.absorption.push_back(variable(values.absorption.at(m), by_absorption));
            variables.scattering.push_back(variable(values.scattering.at(m), by_scattering));
        }
        wavefront::WavefrontTrace trace = wavefront::trace_receivers(manager, at, band, variables, trace_settings);
        // Every (receiver, seed) of this source is a channel of one replay.
        std::vector<wavefront::BinDerivatives> channels;
        std::vector<size_t> pair_of;
        for (size_t r = 0; r < heard.size(); ++r)
            for (std::vector<double> &seed : seeds(heard[r], trace.echograms[r])) {
                channels.emplace_back(heard.size(), std::vector<double>(seed.size(), 0.0));
                channels.back()[r] = std::move(seed);
                pair_of.push_back(heard[r]);
            }
        std::vector<wavefront::MaterialGradients> rows = trace.jacobian_receivers(channels);
        for (size_t c = 0; c < rows.size(); ++c)
            gradients[pair_of[c]].push_back({std::move(rows[c].absorption), std::move(rows[c].scattering)});
    }
    return gradients;
}

} // namespace room::calibration
