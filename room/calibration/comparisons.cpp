/*
 * Sets measured room parameters beside two runs of the scalar tracer, one with the starting
 * materials and one with the fitted ones. The measured pairs are first reduced to a scene of
 * distinct sources and receivers, which is traced once per state. The figures are kept by state,
 * pair and band, and rows are then built band by band wherever a value was measured, the pairs
 * first and the average last. A pair's position in the measurements is the index shared by the
 * stored figures, the held-out set and the fit's rows, so that order must not change between
 * steps.
 */
#include "room/calibration/comparisons.h"

#include <cmath>

#include "room/tracing/tracer.h"

namespace room::calibration {
namespace {

// Exact equality with no tolerance: points at x = 2 and x = 2.001 count as two places.
bool near(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

/// The scene of every measured source and receiver: each source heard at each receiver from the same
/// rays, and per measured pair where it lies among them.
struct MeasuredScene {
    RoomScene scene;
    std::vector<std::pair<size_t, size_t>> pairs; ///< source, receiver
};

MeasuredScene measured_scene(const RoomScene &base, const Measurements &m) {
    MeasuredScene out{base, {}};
    out.scene.sources.clear(), out.scene.receivers.clear();
    // Returns the position of the point in the list, appending it first if it is new, so a place
    // used by several pairs is simulated once.
    auto index = [](auto &list, Vec3 p, auto make) {
        for (size_t i = 0; i < list.size(); ++i)
            if (near(list[i].position, p))
                return i;
        list.push_back(make(p));
        return list.size() - 1;
    };
    // Pairs A-1, A-2 and B-1 give two sources, two receivers and the index pairs (0,0), (0,1) and
    // (1,0).
    for (const MeasuredPair &pair : m.pairs)
        out.pairs.emplace_back(index(out.scene.sources, pair.source, [](Vec3 p) { return Source(p); }),
                               index(out.scene.receivers, pair.receiver, [](Vec3 p) { return Receiver(p); }));
    return out;
}

/// A parameter of an echogram's figures, in the units of DecayParameter (Ts in s).
Figure figure_of(const EchogramParameters &e, DecayParameter p) {
    switch (p) {
    case DecayParameter::edt: return e.edt;
    case DecayParameter::t20: return e.t20;
    case DecayParameter::t30: return e.t30;
    case DecayParameter::c50: return e.c50;
    case DecayParameter::c80: return e.c80;
    case DecayParameter::d50: return e.d50;
    case DecayParameter::ts: {
        Figure f = e.ts;
        // The echogram's Ts is in milliseconds, so 80 becomes 0.08 s; the error and the replicates
        // must be scaled with the value to stay in one unit.
        f.value /= 1000, f.standard_error /= 1000;
        for (double &r : f.replicates)
            r /= 1000;
        return f;
    }
    }
    return {};
}

/// The rays per source that would bring a figure's error to `target`: errors fall as 1/√rays.
double rays_for_error(const Figure &f, uint64_t rays, double target) {
    // With 20000 rays, an error of 0.1 and a target of 0.05 the result is 20000 × 2² = 80000. An
    // error that is not finite gives NAN.
    return std::isfinite(f.standard_error) ? double(rays) * std::pow(f.standard_error / target, 2) : NAN;
}

} // namespace

std::vector<Comparison> compare(const kelvane::PluginManager &manager, const RoomScene &scene,
                                const std::vector<Material> &fitted, const Measurements &m,
                                const std::vector<size_t> &bands, const std::set<size_t> &holdout,
                                const std::map<size_t, std::pair<BandProblem, Evaluation>> &ends,
                                const CalibrationSettings &settings) {
    MeasuredScene measured = measured_scene(scene, m);
    // Per state (start, fitted), pair and band, the figures of the scalar tracer.
    std::vector<std::vector<EchogramParameters>> states[2];
    for (int state = 0; state < 2; ++state) {
        if (settings.stage)
            settings.stage(state == 0 ? "simulating the start" : "simulating the result");
        RoomScene at = measured.scene;
        // Geometry and trace settings stay the same in both states, so the materials are the only
        // input that differs.
        if (state == 1)
            at.materials = fitted;
        TraceResult t = trace(manager, at, settings.check);
        for (auto [source, receiver] : measured.pairs) {
            std::vector<EchogramParameters> per_band;
            for (size_t band = 0; band < at.bands.size(); ++band)
                per_band.push_back(echogram_parameters(t.pair(source, receiver).bands[band], t.bin_width, t.max_time));
            states[state].push_back(std::move(per_band));
        }
    }
    std::vector<std::string> names;
    for (size_t pair = 0; pair < m.pairs.size(); ++pair)
        names.push_back("pair " + std::to_string(pair + 1));
    // Without a pair this averages over all measured pairs, held-out ones included, because the
    // measured average is defined over all of them too.
    auto simulated = [&](int state, std::optional<size_t> pair, size_t band, DecayParameter p) {
        if (pair)
            return figure_of(states[state][*pair][band], p);
        std::vector<Figure> figures;
        for (size_t q = 0; q < m.pairs.size(); ++q)
            figures.push_back(figure_of(states[state][q][band], p));
        // Pointers are taken only once the figures are complete; taken during the first loop, they
        // would dangle when the vector reallocates.
        std::vector<const Figure *> pointers;
        for (const Figure &f : figures)
            pointers.push_back(&f);
        return mean_over_pairs(pointers, names);
    };
    std::vector<Comparison> rows;
    for (size_t band : bands) {
        // Measured values are stored in the file's band order, while the simulated figures are
        // indexed by the scene's bands, hence two indices for one band.
        const size_t k = file_band_index(m, band);
        auto add = [&](std::optional<size_t> pair, const MeasuredValues &values) {
            for (DecayParameter p : measurable_parameters) {
                auto found = values.find(p);
                if (found == values.end() || !found->second.at(k))
                    continue;
                Comparison c;
                c.pair = pair, c.held_out = pair && holdout.count(*pair), c.band = band, c.parameter = p;
                c.measured = *found->second[k], c.jnd = just_noticeable_difference(p, c.measured);
                c.before = simulated(0, pair, band, p), c.after = simulated(1, pair, band, p);
                c.rays_for_fifth_jnd = rays_for_error(c.after, settings.check.rays, 0.2 * c.jnd);
                auto end = ends.find(band);
                if (end != ends.end()) {
                    const BandProblem &problem = end->second.first;
                    // An average row has no pair, and two empty optionals compare equal, so this
                    // match finds the fit's average row as well. Bands without an entry in `ends`
                    // leave the fit's figure at its default.
                    for (size_t r = 0; r < problem.rows.size(); ++r)
                        if (problem.rows[r].pair == pair && problem.rows[r].parameter == p)
                            c.fit = end->second.second.simulated[r];
                }
                rows.push_back(c);
            }
        };
        for (size_t pair = 0; pair < m.pairs.size(); ++pair)
            add(pair, m.pairs[pair].values);
        add(std::nullopt, m.average);
    }
    return rows;
}

} // namespace room::calibration
