#include "room/calibration/sensitivities.h"

#include <algorithm>
#include <cmath>

namespace room::calibration {
namespace {

/// The Jacobian's columns as sensitivities (its rows per pair averaged), largest first.
std::vector<Sensitivity> rank_sensitivities(const std::vector<Candidate> &candidates,
                                            const std::vector<DecayParameter> &parameters,
                                            const std::vector<std::vector<double>> &derivatives,
                                            const std::vector<double> &jnd) {
    std::vector<Sensitivity> out;
    for (size_t j = 0; j < candidates.size(); ++j) {
        Sensitivity s{candidates[j].material, candidates[j].quantity, {}, 0};
        for (size_t k = 0; k < parameters.size(); ++k) {
            s.derivatives.emplace_back(parameters[k], derivatives[k][j]);
            if (std::isfinite(derivatives[k][j]) && jnd[k] > 0)
                s.jnd_per_unit += std::fabs(derivatives[k][j]) / jnd[k];
        }
        out.push_back(s);
    }
    std::stable_sort(out.begin(), out.end(), [](const Sensitivity &a, const Sensitivity &b) {
        return a.jnd_per_unit > b.jnd_per_unit;
    });
    return out;
}

} // namespace

std::vector<Sensitivity> evaluation_sensitivities(const BandProblem &problem, const Evaluation &e) {
    std::vector<DecayParameter> parameters;
    std::vector<std::vector<double>> derivatives;
    std::vector<double> jnd;
    for (DecayParameter p : measurable_parameters) {
        std::vector<double> sum(problem.candidates.size(), 0.0);
        double count = 0, jnd_sum = 0;
        for (size_t r = 0; r < problem.rows.size(); ++r) {
            if (problem.rows[r].parameter != p || !std::isfinite(e.simulated[r]))
                continue;
            for (size_t j = 0; j < sum.size(); ++j)
                sum[j] += e.jacobian(Eigen::Index(r), Eigen::Index(j)) * problem.rows[r].jnd;
            count += 1, jnd_sum += problem.rows[r].jnd;
        }
        if (count == 0)
            continue;
        for (double &s : sum)
            s /= count;
        parameters.push_back(p), derivatives.push_back(sum), jnd.push_back(jnd_sum / count);
    }
    return rank_sensitivities(problem.candidates, parameters, derivatives, jnd);
}

std::vector<BandCalibration> sensitivities(const kelvane::PluginManager &manager, const RoomScene &scene,
                                           const std::vector<Pair> &pairs, const std::vector<size_t> &bands,
                                           const TraceSettings &settings) {
    scene.check();
    const std::vector<DecayParameter> parameters = {DecayParameter::edt, DecayParameter::t20, DecayParameter::c80,
                                                    DecayParameter::d50};
    const std::vector<Candidate> candidates = all_candidates(scene.materials.size());
    std::vector<BandCalibration> out;
    for (size_t band : bands) {
        TraceSettings trace = settings;
        trace.max_time = band_max_time(scene, band, {}, settings.max_time);
        std::vector<std::set<DecayParameter>> wanted(pairs.size(), {parameters.begin(), parameters.end()});
        TracedParameters traced =
            traced_parameters(manager, scene, band, WallValues::of(scene, band), pairs, wanted, trace);
        std::vector<std::vector<double>> derivatives(parameters.size(), std::vector<double>(candidates.size(), 0.0));
        std::vector<double> jnd(parameters.size(), 0.0);
        for (size_t k = 0; k < parameters.size(); ++k) {
            double count = 0;
            for (const auto &pair : traced) {
                const PairParameter &p = pair.at(parameters[k]);
                if (!std::isfinite(p.value))
                    continue;
                for (size_t j = 0; j < candidates.size(); ++j)
                    derivatives[k][j] += value_of(p.gradient, candidates[j]);
                jnd[k] += just_noticeable_difference(parameters[k], p.value), count += 1;
            }
            for (double &d : derivatives[k])
                d = count > 0 ? d / count : NAN;
            jnd[k] = count > 0 ? jnd[k] / count : NAN;
        }
        BandCalibration b;
        b.band = band;
        b.sensitivities = rank_sensitivities(candidates, parameters, derivatives, jnd);
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<BandCalibration> scene_sensitivities(const kelvane::PluginManager &manager, const RoomScene &scene,
                                                 const TraceSettings &settings) {
    std::vector<Pair> pairs;
    for (const Source &source : scene.sources)
        for (const Receiver &receiver : scene.receivers)
            pairs.push_back({source.position, receiver.position});
    std::vector<size_t> bands;
    for (size_t band = 0; band < scene.bands.size(); ++band)
        bands.push_back(band);
    return sensitivities(manager, scene, pairs, bands, settings);
}

} // namespace room::calibration
