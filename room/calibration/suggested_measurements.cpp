#include "room/calibration/suggested_measurements.h"

#include <Eigen/Dense>

#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "room/analysis/decay_derivatives.h"
#include "room/calibration/residuals.h"

namespace room::calibration {
namespace {

/// Directions spread evenly over the sphere (a Fibonacci lattice).
std::vector<Vec3> directions(size_t count) {
    std::vector<Vec3> out;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (size_t i = 0; i < count; ++i) {
        double z = 1 - 2 * (double(i) + 0.5) / double(count), r = std::sqrt(1 - z * z), phi = golden * double(i);
        out.push_back({r * std::cos(phi), r * std::sin(phi), z});
    }
    return out;
}

/// The parameters a measured response gives.
const std::set<DecayParameter> response_parameters = {DecayParameter::edt, DecayParameter::t20, DecayParameter::c80,
                                                      DecayParameter::d50, DecayParameter::ts};

} // namespace

std::vector<SuggestedResponse> positions_near_materials(const RoomShape &shape, const std::vector<Pair> &pairs,
                                                        const std::vector<size_t> &materials, size_t per_material) {
    constexpr double in_front = 1.0, clear = 0.5; // m: from the surface, and from every other
    std::vector<SuggestedResponse> found;
    const std::vector<Vec3> ways = directions(64);
    for (size_t material : materials) {
        size_t placed = 0;
        for (size_t d = 0; d < ways.size() && placed < per_material; ++d)
            for (const Pair &pair : pairs) {
                std::optional<Hit> hit = shape.intersect(pair.receiver, ways[d]);
                if (!hit || hit->material != material || hit->distance < 2 * in_front)
                    continue;
                Vec3 at = hit->point - ways[d] * in_front;
                if (!shape.contains(at) || shape.distance_to_surface(at) < clear)
                    continue;
                found.push_back({{pair.source, at}, material});
                ++placed;
                break;
            }
    }
    return found;
}

namespace {

/// The rows a response adds to the objective, in JND per unit of each free value.
Eigen::MatrixXd response_rows(const std::map<DecayParameter, PairParameter> &traced, const BandProblem &problem,
                              const std::vector<size_t> &free) {
    std::vector<Eigen::VectorXd> rows;
    for (const auto &[parameter, p] : traced) {
        if (!std::isfinite(p.value))
            continue;
        Eigen::VectorXd row(Eigen::Index(free.size()));
        for (size_t i = 0; i < free.size(); ++i)
            row[Eigen::Index(i)] =
                value_of(p.gradient, problem.candidates[free[i]]) / just_noticeable_difference(parameter, p.value);
        rows.push_back(row);
    }
    Eigen::MatrixXd j(Eigen::Index(rows.size()), Eigen::Index(free.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        j.row(Eigen::Index(r)) = rows[r].transpose();
    return j;
}

/// How good a set of variances is: the values it identifies, then the unidentified ones' summed variance.
std::pair<size_t, double> merit(const Eigen::VectorXd &variances, const std::function<bool(double)> &identifiable) {
    size_t count = 0;
    double rest = 0;
    for (double v : variances)
        identifiable(v) ? void(++count) : void(rest += v);
    return {count, rest};
}

bool better(std::pair<size_t, double> a, std::pair<size_t, double> b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
}

/// The variances of the values not in `held`, from `h` without the held ones' rows and columns (NaN for those).
Eigen::VectorXd variances_without(const Eigen::MatrixXd &h, const std::vector<bool> &held) {
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = 0; i < h.rows(); ++i)
        if (!held[size_t(i)])
            kept.push_back(i);
    Eigen::MatrixXd sub(Eigen::Index(kept.size()), Eigen::Index(kept.size()));
    for (size_t a = 0; a < kept.size(); ++a)
        for (size_t b = 0; b < kept.size(); ++b)
            sub(Eigen::Index(a), Eigen::Index(b)) = h(kept[a], kept[b]);
    Eigen::VectorXd inverse = kept.empty() ? Eigen::VectorXd() : Eigen::VectorXd(sub.inverse().diagonal());
    Eigen::VectorXd out = Eigen::VectorXd::Constant(h.rows(), NAN);
    for (size_t a = 0; a < kept.size(); ++a)
        out[kept[a]] = inverse[Eigen::Index(a)];
    return out;
}

/// The merit of the values not held.
std::pair<size_t, double> merit_of_rest(const Eigen::VectorXd &variances, const std::function<bool(double)> &rule) {
    std::pair<size_t, double> m{0, 0.0};
    for (double v : variances)
        if (std::isfinite(v))
            rule(v) ? void(++m.first) : void(m.second += v);
    return m;
}

Eigen::MatrixXd matrix(const Curvature &c) {
    Eigen::MatrixXd m(Eigen::Index(c.size()), Eigen::Index(c.size()));
    for (size_t a = 0; a < c.size(); ++a)
        for (size_t b = 0; b < c.size(); ++b)
            m(Eigen::Index(a), Eigen::Index(b)) = c[a].at(b);
    return m;
}

/// Holds values one at a time, each the one that identifies most of the rest, until the rest are identified.
std::pair<std::vector<size_t>, std::vector<double>> hold_values(const Eigen::MatrixXd &h,
                                                                const std::function<bool(double)> &identifiable) {
    const size_t n = size_t(h.rows());
    std::vector<bool> held(n, false);
    std::vector<size_t> order;
    for (size_t round = 0; round + 1 < n; ++round) {
        std::optional<size_t> best;
        Eigen::VectorXd best_variances;
        for (size_t i = 0; i < n; ++i) {
            if (held[i])
                continue;
            held[i] = true;
            Eigen::VectorXd with = variances_without(h, held);
            held[i] = false;
            if (!best || better(merit_of_rest(with, identifiable), merit_of_rest(best_variances, identifiable)))
                best = i, best_variances = with;
        }
        held[*best] = true;
        order.push_back(*best);
        if (merit_of_rest(best_variances, identifiable).first == n - order.size())
            return {order, std::vector<double>(best_variances.data(), best_variances.data() + best_variances.size())};
    }
    return {}; // holding all but one would not do either
}

} // namespace

MeasurementPlan suggest_measurements(const kelvane::PluginManager &manager, const RoomScene &scene,
                                     const BandProblem &problem, const WallValues &values,
                                     const std::vector<size_t> &free, const Curvature &curvature,
                                     const std::function<bool(double)> &identifiable) {
    constexpr size_t most_responses = 8;
    std::vector<size_t> materials;
    for (size_t j : free)
        materials.push_back(problem.candidates[j].material);
    std::vector<SuggestedResponse> candidates = positions_near_materials(*scene.shape, problem.pairs, materials, 3);
    MeasurementPlan plan;
    Eigen::MatrixXd h = matrix(curvature);
    Eigen::VectorXd variances = h.inverse().diagonal();
    if (!candidates.empty()) {
        std::vector<Pair> pairs;
        for (const SuggestedResponse &c : candidates)
            pairs.push_back(c.pair);
        std::vector<std::set<DecayParameter>> wanted(pairs.size(), response_parameters);
        TracedParameters traced = traced_parameters(manager, scene, problem.band, values, pairs, wanted, problem.trace);
        std::vector<Eigen::MatrixXd> rows;
        for (const auto &pair : traced)
            rows.push_back(response_rows(pair, problem, free));
        std::vector<bool> chosen(candidates.size(), false);
        while (plan.responses.size() < most_responses && merit(variances, identifiable).first < free.size()) {
            std::optional<size_t> best;
            Eigen::VectorXd best_variances;
            for (size_t k = 0; k < candidates.size(); ++k) {
                if (chosen[k])
                    continue;
                Eigen::VectorXd with = (h + rows[k].transpose() * rows[k]).inverse().diagonal();
                if (!best || better(merit(with, identifiable), merit(best_variances, identifiable)))
                    best = k, best_variances = with;
            }
            auto [count, rest] = merit(variances, identifiable);
            auto [best_count, best_rest] = best ? merit(best_variances, identifiable) : std::pair{count, rest};
            if (!best || (best_count == count && best_rest > 0.99 * rest))
                break;
            chosen[*best] = true;
            h += rows[*best].transpose() * rows[*best];
            variances = best_variances;
            plan.responses.push_back(candidates[*best]);
        }
    }
    plan.variances.assign(variances.data(), variances.data() + variances.size());
    if (merit(variances, identifiable).first < free.size())
        std::tie(plan.to_hold, plan.variances_held) = hold_values(h, identifiable);
    return plan;
}

std::pair<std::vector<size_t>, std::vector<double>> values_to_hold(const Curvature &curvature,
                                                                   const std::function<bool(double)> &identifiable) {
    return hold_values(matrix(curvature), identifiable);
}

} // namespace room::calibration
