#include "room/calibration/pair_responses.h"

namespace room::calibration {
namespace {

// Gradients must be switched on before the trace uses the value; one left off acts as a constant.
wavefront::Float variable(double value, bool gradient) {
    wavefront::Float v{float(value)};
    if (gradient)
        v.enable_grad();
    return v;
}

// Exact comparison: sources that differ in the last digit are traced separately.
bool same_point(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace

const char *quantity_name(Quantity q) { return q == Quantity::absorption ? "absorption" : "scattering"; }

PairTraces::PairTraces(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                       const WallValues &values, FitQuantity differentiate, const std::vector<Pair> &pairs,
                       const TraceSettings &settings)
    : m_place(pairs.size()) {
    const bool by_absorption = differentiate != FitQuantity::scattering;
    const bool by_scattering = differentiate != FitQuantity::absorption;
    std::vector<bool> done(pairs.size(), false);
    for (size_t first = 0; first < pairs.size(); ++first) {
        if (done[first])
            continue;
        // Every pair of this source: its rays are traced once and scored at all their receivers.
        RoomScene at = scene;
        at.sources = {Source(pairs[first].source)};
        at.receivers.clear();
        SourceTrace source;
        for (size_t p = first; p < pairs.size(); ++p)
            if (!done[p] && same_point(pairs[p].source, pairs[first].source)) {
                m_place[p] = {m_sources.size(), source.heard.size()};
                at.receivers.emplace_back(pairs[p].receiver);
                source.heard.push_back(p);
                done[p] = true;
            }
        for (size_t m = 0; m < scene.materials.size(); ++m) {
            source.variables.absorption.push_back(variable(values.absorption.at(m), by_absorption));
            source.variables.scattering.push_back(variable(values.scattering.at(m), by_scattering));
        }
        source.trace = wavefront::trace_receivers(manager, at, band, source.variables, settings);
        m_sources.push_back(std::move(source));
    }
}

const std::vector<double> &PairTraces::echogram(size_t pair) const {
    auto [source, receiver] = m_place.at(pair);
    return m_sources[source].trace.echograms[receiver];
}

PairGradients PairTraces::gradients(const EchogramSeeds &seeds) const {
    PairGradients gradients(m_place.size());
    for (const SourceTrace &source : m_sources) {
        // Every (receiver, seed) of this source is a channel of one replay.
        std::vector<wavefront::BinDerivatives> channels;
        std::vector<size_t> pair_of;
        const size_t receivers = source.heard.size();
        for (size_t r = 0; r < receivers; ++r)
            for (std::vector<double> &seed : seeds(source.heard[r], source.trace.echograms[r])) {
                // A channel spans all receivers of the source but is zero except at its own, so
                // its result belongs to one pair. Two receivers with three seeds each make six
                // channels.
                channels.emplace_back(receivers, std::vector<double>(seed.size(), 0.0));
                channels.back()[r] = std::move(seed);
                pair_of.push_back(source.heard[r]);
            }
        std::vector<wavefront::MaterialGradients> rows = source.trace.jacobian_receivers(channels);
        // Rows come back in channel order, so each pair's gradients keep the order of its seeds.
        for (size_t c = 0; c < rows.size(); ++c)
            gradients[pair_of[c]].push_back({std::move(rows[c].absorption), std::move(rows[c].scattering)});
    }
    return gradients;
}

PairGradients trace_pairs(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                          const WallValues &values, FitQuantity differentiate, const std::vector<Pair> &pairs,
                          const TraceSettings &settings, const EchogramSeeds &seeds) {
    return PairTraces(manager, scene, band, values, differentiate, pairs, settings).gradients(seeds);
}

} // namespace room::calibration
