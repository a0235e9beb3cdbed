#include "room/calibration/comparisons.h"

#include <cmath>

namespace room::calibration {

std::vector<Comparison> compare(const kelvane::PluginManager &manager, const RoomScene &scene,
                                const std::vector<Material> &fitted, const Measurements &m,
                                const std::vector<size_t> &bands, const std::set<size_t> &holdout,
                                const std::map<size_t, std::pair<BandProblem, Evaluation>> &ends,
                                const CalibrationSettings &settings) {
    // Per state (start, fitted), pair and band, the echograms of the batches.
    std::vector<std::vector<std::vector<std::vector<double>>>> states[2];
    for (int state = 0; state < 2; ++state) {
        if (settings.stage)
            settings.stage(state == 0 ? "simulating the start" : "simulating the result");
        RoomScene at = scene;
        if (state == 1)
            at.materials = fitted;
        for (const MeasuredPair &pair : m.pairs) {
            at.source.position = pair.source;
            at.receiver.position = pair.receiver;
            states[state].push_back(trace_batches(manager, at, settings.check, settings.batches));
        }
    }
    std::vector<Comparison> rows;
    const double bin_width = settings.check.bin_width;
    auto estimate = [&](int state, std::optional<size_t> pair, size_t band, DecayParameter p) {
        if (pair)
            return estimate_from_batches(states[state][*pair][band], bin_width, p);
        // The average over the pairs; its error from the spread of the batches' averages, for the pairs of
        // one source share their rays.
        Estimate mean{0, 0};
        std::vector<double> batch_means(settings.batches, 0.0);
        for (size_t q = 0; q < m.pairs.size(); ++q) {
            const std::vector<std::vector<double>> &batches = states[state][q][band];
            mean.value += estimate_from_batches(batches, bin_width, p).value / double(m.pairs.size());
            std::vector<double> values = batch_values(batches, bin_width, p);
            for (size_t b = 0; b < values.size(); ++b)
                batch_means[b] += values[b] / double(m.pairs.size());
        }
        mean.standard_error = standard_error_of_mean(batch_means);
        return mean;
    };
    for (size_t band : bands) {
        const size_t k = file_band_index(m, band);
        auto add = [&](std::optional<size_t> pair, const MeasuredValues &values) {
            for (DecayParameter p : measurable_parameters) {
                auto found = values.find(p);
                if (found == values.end() || !found->second.at(k))
                    continue;
                Comparison c;
                c.pair = pair, c.held_out = pair && holdout.count(*pair), c.band = band, c.parameter = p;
                c.measured = *found->second[k], c.jnd = just_noticeable_difference(p, c.measured);
                c.before = estimate(0, pair, band, p), c.after = estimate(1, pair, band, p);
                c.rays_for_fifth_jnd = rays_for_error(c.after, settings.check.rays, 0.2 * c.jnd);
                auto end = ends.find(band);
                if (end != ends.end()) {
                    const BandProblem &problem = end->second.first;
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
