#include "room/analysis/echogram_parameters.h"

#include <cmath>
#include <sstream>

#include "room/analysis/batch_statistics.h"

namespace room {
namespace {

constexpr double margin_db = 15;          // of the floor below the end of a decay range
constexpr double missing_energy_db = -30; // the most energy that C80 and D50 may lack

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

/// Why the floor does not leave `need` its range; empty when it does.
std::string floor_reason(const Need &need, const SimulationFloor &floor, double max_time) {
    bool truncated = !(floor.truncation_db < need.floor_db);
    bool few = need.by_crossings && !(floor.crossings_db < need.floor_db);
    std::string needs = std::string(need.name) + " needs " + db(need.floor_db);
    if (truncated) {
        if (floor.truncation_db >= 0)
            return "the echogram does not decay by the end of the " + seconds(max_time) + " traced";
        if (!(floor.late_decay_db_per_second < 0))
            return "the trace ends at " + seconds(max_time) + ", its missing tail only " + db(floor.truncation_db) +
                   " down; " + needs + ": give a longer --max-time";
        double longer = max_time + (floor.truncation_db - need.floor_db) / -floor.late_decay_db_per_second;
        std::ostringstream advice;
        advice << std::ceil(longer * 1.1);
        return "the trace ends at " + seconds(max_time) + ", its missing tail only " + db(floor.truncation_db) +
               " down; " + needs + ": give --max-time " + advice.str() + " or more";
    }
    if (few)
        return "fewer than 100 receiver crossings remain below " + db(floor.crossings_db) + "; " + needs +
               ": give more --rays or a larger --radius";
    return "";
}

double reflected_energy(const std::vector<double> &echogram, size_t arrival) {
    double sum = 0;
    for (size_t bin = arrival + 1; bin < echogram.size(); ++bin)
        sum += echogram[bin];
    return sum;
}

} // namespace

std::vector<std::pair<std::string, const Figure *>> EchogramParameters::figures() const {
    return {{"edt", &edt}, {"t20", &t20}, {"t30", &t30}, {"c50_db", &c50},
            {"c80_db", &c80}, {"d50", &d50},  {"ts_ms", &ts}};
}

EchogramParameters echogram_parameters(const BandEchogram &band, double bin_width, double max_time) {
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
        figure.reason = floor_reason(need, p.floor, max_time);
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
            mean.reason = "none at " + pair_names[i] + ": " + figures[i]->reason;
            return mean;
        }
    const double n = double(figures.size());
    mean.value = 0;
    for (const Figure *f : figures)
        mean.value += f->value / n;
    size_t batches = figures.empty() ? 0 : figures[0]->replicates.size();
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
