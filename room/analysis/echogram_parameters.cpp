#include "room/analysis/echogram_parameters.h"

#include <cmath>
#include <functional>
#include <sstream>

#include "room/analysis/batch_statistics.h"

namespace room {
namespace {

constexpr double margin_db = 15;          // of the floor below the end of a decay range
constexpr double missing_energy_db = -30; // the most energy that C80 and D50 may lack

// One row of the table behind echogram_parameters. The member pointers tie the analysis's field to
// the reported figure, so a new parameter needs a row rather than another branch.
struct Need {
    const char *name;
    double DecayParameters::*value;
    double scale; ///< from the analysis's unit to the report's
    Figure EchogramParameters::*figure;
    double floor_db;      ///< the floor must lie below this
    bool by_crossings;    ///< whether the crossings' floor counts, or only the truncation
    const char *no_value; ///< why analyse_decay gives none although the floor allows it
};

const Need needs[] = {
    {"EDT", &DecayParameters::edt, 1, &EchogramParameters::edt, -10 - margin_db, true,
     "the decay curve does not fall through 0 to -10 dB"},
    {"T20", &DecayParameters::t20, 1, &EchogramParameters::t20, -25 - margin_db, true,
     "the decay curve does not fall through -5 to -25 dB"},
    {"T30", &DecayParameters::t30, 1, &EchogramParameters::t30, -35 - margin_db, true,
     "the decay curve does not fall through -5 to -35 dB"},
    {"C50", &DecayParameters::c50, 1, &EchogramParameters::c50, missing_energy_db, false,
     "no energy arrives later than 50 ms after the direct sound"},
    {"C80", &DecayParameters::c80, 1, &EchogramParameters::c80, missing_energy_db, false,
     "no energy arrives later than 80 ms after the direct sound"},
    {"D50", &DecayParameters::d50, 1, &EchogramParameters::d50, missing_energy_db, false,
     "no energy arrives after the direct sound"},
    {"Ts", &DecayParameters::ts, 1000, &EchogramParameters::ts, missing_energy_db, false,
     "no energy arrives after the direct sound"},
};

// Levels here lie below zero and are worded as a distance down, so −40 prints as "40 dB".
std::string db(double level) {
    std::ostringstream text;
    text.precision(3);
    text << -level << " dB";
    return text.str();
}

std::string seconds(double t) {
    std::ostringstream text;
    text.precision(3);
    text << t << " s";
    return text.str();
}

/// 2 significant digits, rounded up: 450000.
uint64_t rounded_up(double x) {
    double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
    return uint64_t(std::ceil(x / unit) * unit);
}

/// The crossings after the time at which the decay, at its T20's rate (else its EDT's), reaches `level_db`:
/// where it would be on average. The curve's own crossing of the level moves with the few heavy crossings of
/// its tail; the decay's rate does not.
uint64_t crossings_below(const BandEchogram &band, const DecayParameters &decay, double level_db, double bin_width) {
    double t60 = std::isfinite(decay.t20) ? decay.t20 : decay.edt;
    if (!(t60 > 0))
        return 0;
    size_t from = decay.arrival + size_t(-level_db / 60 * t60 / bin_width);
    uint64_t count = 0;
    for (size_t bin = from; bin < band.hits.size(); ++bin)
        count += band.hits[bin];
    return count;
}

/// A reason, with the rays it asks for where it asks for some.
struct Reason {
    std::string text;
    uint64_t rays = 0;
};

/// What to give so that `fewest_crossings` remain below the level `need` needs.
Reason sampling_advice(const Need &need, const BandEchogram &band, const DecayParameters &decay,
                       double bin_width, const Sampling &s) {
    if (s.rays == 0)
        return {"give more --rays or a larger --radius"};
    // 1.5 times over: 100 crossings scatter by 10 %, and the floor is read where the last of them fall.
    double have = double(std::max<uint64_t>(1, crossings_below(band, decay, need.floor_db, bin_width)));
    double radius = std::floor(std::max(s.radius, s.largest_radius) * 1000) / 1000;
    double rays = double(s.rays) * 1.5 * double(fewest_crossings) / have * (s.radius / radius) * (s.radius / radius);
    uint64_t needed = rounded_up(std::max(rays, double(s.rays) + 1));
    std::ostringstream advice;
    advice.precision(3);
    advice << "the crossings grow with rays x radius^2: give --radius " << radius << " --rays " << needed
           << " (a default radius shrinks as the rays grow; "
           << radius << " m is the largest this receiver's place allows, " << s.clearance
           << " m from the nearest surface or source";
    if (rays > 2e7)
        advice << "; or move it farther from the surfaces, where a larger sphere fits";
    advice << ")";
    return {advice.str(), needed};
}

/// Why the floor does not leave `need` its range; empty when it does.
Reason floor_reason(const Need &need, const SimulationFloor &floor, double max_time,
                    const std::function<Reason()> &advice) {
    bool truncated = !(floor.truncation_db < need.floor_db);
    bool few = need.by_crossings && !(floor.crossings_db < need.floor_db);
    std::string needs = std::string(need.name) + " needs " + db(need.floor_db);
    if (truncated) {
        if (floor.truncation_db >= 0)
            return {"the echogram does not decay by the end of the " + seconds(max_time) + " traced"};
        if (!(floor.late_decay_db_per_second < 0))
            return {"the trace ends at " + seconds(max_time) + ", its missing tail only " + db(floor.truncation_db) +
                    " down; " + needs + ": give a longer --max-time"};
        double longer = max_time + (floor.truncation_db - need.floor_db) / -floor.late_decay_db_per_second;
        std::ostringstream advice;
        advice << std::ceil(longer * 1.1);
        return {"the trace ends at " + seconds(max_time) + ", its missing tail only " + db(floor.truncation_db) +
                " down; " + needs + ": give --max-time " + advice.str() + " or more"};
    }
    if (few) {
        Reason more = advice();
        return {"fewer than 100 receiver crossings remain below " + db(floor.crossings_db) + "; " + needs + ": " +
                    more.text,
                more.rays};
    }
    return {};
}

double reflected_energy(const std::vector<double> &echogram, size_t arrival) {
    double sum = 0;
    for (size_t bin = arrival + 1; bin < echogram.size(); ++bin)
        sum += echogram[bin];
    return sum;
}

} // namespace

// The pointers lead into this object, so the list must not outlive it.
std::vector<std::pair<std::string, const Figure *>> EchogramParameters::figures() const {
    return {{"edt", &edt}, {"t20", &t20}, {"t30", &t30}, {"c50_db", &c50},
            {"c80_db", &c80}, {"d50", &d50},  {"ts_ms", &ts}};
}

Sampling trace_sampling(const TraceResult &trace, size_t pair) {
    size_t r = trace.pairs.at(pair).receiver;
    const TracePlan &plan = trace.plan;
    if (r >= plan.receiver_radii.size() || r >= plan.largest_radii.size())
        return {};
    return {trace.rays, plan.receiver_radii[r], plan.largest_radii[r], plan.receiver_clearances[r]};
}

EchogramParameters echogram_parameters(const BandEchogram &band, double bin_width, double max_time,
                                       const Sampling &sampling) {
    EchogramParameters p;
    p.decay = analyse_decay(band.echogram, bin_width);
    p.floor = simulation_floor(band.echogram, band.hits, p.decay.arrival, bin_width);
    std::vector<DecayParameters> replicates;
    for (size_t b = 0; b < band.batches.size(); ++b)
        replicates.push_back(analyse_decay(without_batch(band.echogram, band.batches, b), bin_width));
    for (const Need &need : needs) {
        Figure &figure = p.*need.figure;
        if (p.decay.arrival >= band.echogram.size()) {
            figure.reason = "no sound reached the receiver";
            continue;
        }
        if (need.by_crossings && reflected_energy(band.echogram, p.decay.arrival) == 0) {
            figure.reason = "no sound arrives after the direct sound: the walls reflect none";
            continue;
        }
        Reason reason = floor_reason(need, p.floor, max_time,
                                     [&] { return sampling_advice(need, band, p.decay, bin_width, sampling); });
        figure.reason = reason.text, figure.rays_needed = reason.rays;
        if (figure.reason.empty() && !std::isfinite(p.decay.*need.value))
            figure.reason = need.no_value;
        if (!figure.reason.empty())
            continue;
        for (const DecayParameters &r : replicates)
            figure.replicates.push_back(r.*need.value * need.scale);
        figure.standard_error = jackknife_standard_error(figure.replicates);
        // A traced figure is never given without its error: one batch (one ray) gives none, nor does a batch
        // without which there is no figure. (An echogram without batches is no Monte Carlo estimate.)
        if (!band.batches.empty() && !std::isfinite(figure.standard_error)) {
            figure.reason = band.batches.size() < 2
                                ? "one batch of rays gives no standard error: give --rays 2 or more"
                                : "without one of its " + std::to_string(band.batches.size()) +
                                      " batches of rays there is none, so it has no standard error: give more --rays";
            figure.replicates.clear();
            continue;
        }
        figure.value = p.decay.*need.value * need.scale;
    }
    return p;
}

Figure mean_over_pairs(const std::vector<const Figure *> &figures, const std::vector<std::string> &pair_names) {
    Figure mean;
    for (size_t i = 0; i < figures.size(); ++i)
        if (!figures[i]->available()) {
            // The first pair without a figure settles the outcome, since a mean over the remaining
            // pairs would describe a different set. `pair_names` must run parallel to `figures`.
            mean.reason = "none at " + pair_names[i] + ": " + figures[i]->reason;
            return mean;
        }
    const double n = double(figures.size());
    mean.value = 0;
    for (const Figure *f : figures)
        mean.value += f->value / n;
    size_t batches = figures.empty() ? 0 : figures[0]->replicates.size();
    // Averages over the pairs within each batch before taking the spread, so that variations the
    // pairs have in common are not treated as independent. A pair with too few replicates
    // contributes NaN, which makes the standard error NaN but leaves the mean.
    for (size_t b = 0; b < batches; ++b) {
        double replicate = 0;
        for (const Figure *f : figures)
            replicate += (b < f->replicates.size() ? f->replicates[b] : NAN) / n;
        mean.replicates.push_back(replicate);
    }
    mean.standard_error = jackknife_standard_error(mean.replicates);
    return mean;
}

} // namespace room
