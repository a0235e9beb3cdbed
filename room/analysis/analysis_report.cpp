#include "room/analysis/analysis_report.h"

#include <cmath>
#include <iomanip>
#include <string>
#include <vector>

namespace room {
namespace {

/// Every figure of a band with its key, its unit's scale for printing and its digits.
struct Column {
    const char *key, *header;
    double scale;
    int digits, width;
};

const Column columns[] = {
    {"edt_s", "EDT s", 1, 3, 7},   {"edt_r", "r", 1, 4, 8},   {"t20_s", "T20 s", 1, 3, 7},
    {"t20_r", "r", 1, 4, 8},       {"t30_s", "T30 s", 1, 3, 7}, {"t30_r", "r", 1, 4, 8},
    {"c50_db", "C50 dB", 1, 2, 8}, {"c80_db", "C80 dB", 1, 2, 8}, {"d50", "D50", 1, 3, 7},
    {"ts_ms", "Ts ms", 1000, 1, 7}};

/// The band's figures in the order of `columns`; a correlation shares its decay time's fate.
std::vector<Measured> figures(const BandAnalysis &b) {
    auto r = [](const DecayRegression &d) { return Measured{d.correlation, d.time.missing}; };
    return {b.edt.time, r(b.edt), b.t20.time, r(b.t20), b.t30.time, r(b.t30), b.c50, b.c80, b.d50, b.ts};
}

/// The noise floor in dB, absent where the band falls to digital silence (an 8-bit file's tail).
Measured noise_level(const BandAnalysis &b) {
    if (std::isfinite(b.noise_db))
        return {b.noise_db, ""};
    return {0, "the band falls to digital silence: there is no noise floor to measure"};
}

/// How far the decay falls before the noise, absent where there is no decay or no noise to meet.
Measured decay_range(const BandAnalysis &b) {
    if (!b.noise.failure.empty())
        return {0, b.noise.failure};
    if (std::isfinite(b.decay_range_db))
        return {b.decay_range_db, ""};
    return {0, "the decay falls into digital silence, which no noise floor limits"};
}

bool is_correlation(const Column &c) { return std::string(c.header) == "r"; }

/// The header without its unit: "T30 s" is T30.
std::string name_of(const Column &c) {
    std::string header = c.header;
    return header.substr(0, header.find(' '));
}

/// Why the band's blank figures are blank: once for the band when it has no decay, else per figure.
std::vector<std::string> band_notes(const BandAnalysis &b) {
    std::string band = std::to_string(int(b.band.nominal)) + " Hz";
    if (!b.noise.failure.empty())
        return {band + ": " + b.noise.failure};
    std::vector<std::string> notes;
    std::vector<Measured> values = figures(b);
    for (size_t i = 0; i < values.size(); ++i)
        if (!values[i].known() && !is_correlation(columns[i]))
            notes.push_back(band + " " + name_of(columns[i]) + ": " + values[i].missing);
    for (const auto &[name, level] : {std::pair{"noise", noise_level(b)}, {"range", decay_range(b)}})
        if (!level.known())
            notes.push_back(band + " " + name + ": " + level.missing);
    for (auto [name, regression] : {std::pair{"T20", &b.t20}, std::pair{"T30", &b.t30}})
        if (!regression->doubt.empty())
            notes.push_back(band + " " + name + ": " + regression->doubt);
    return notes;
}

std::string band_set_name(const BandSet &set) { return set.width() == BandSet::Width::octave ? "octave" : "third"; }

} // namespace

void print_analysis_table(std::ostream &out, const ResponseAnalysis &a, const ResponseSource &source) {
    out << std::fixed << std::setprecision(3) << source.path << ": " << std::setprecision(0) << a.sample_rate
        << " Hz, channel " << source.channel << " of " << source.channels << ", " << std::setprecision(3)
        << double(a.samples) / a.sample_rate << " s, onset at " << std::setprecision(1)
        << 1000 * double(a.onset) / a.sample_rate << " ms; " << band_set_name(source.bands) << " bands\n";
    out << "   band";
    for (const Column &c : columns)
        out << std::setw(c.width) << c.header;
    out << "  noise dB  range dB\n";
    std::vector<std::string> notes;
    for (const BandAnalysis &b : a.bands) {
        out << std::setw(7) << std::setprecision(0) << b.band.nominal;
        std::vector<Measured> values = figures(b);
        for (size_t i = 0; i < values.size(); ++i) {
            const Column &c = columns[i];
            if (values[i].known())
                out << std::setw(c.width) << std::setprecision(c.digits) << values[i].value * c.scale;
            else
                out << std::setw(c.width) << "-";
        }
        for (const std::string &note : band_notes(b))
            notes.push_back(note);
        for (const Measured &level : {noise_level(b), decay_range(b)})
            if (level.known())
                out << std::setprecision(1) << std::setw(10) << level.value;
            else
                out << std::setw(10) << "-";
        out << "\n";
    }
    out << "(noise: the band's noise floor, dB re full scale; range: how far the decay falls before it meets it)\n";
    for (const std::string &note : notes)
        out << "  " << note << "\n";
    out.unsetf(std::ios::floatfield);
}

nlohmann::json analysis_json(const ResponseAnalysis &a, const ResponseSource &source) {
    nlohmann::json bands = nlohmann::json::array();
    for (const BandAnalysis &b : a.bands) {
        nlohmann::json band = {{"band_hz", b.band.nominal},
                               {"centre_hz", b.band.centre},
                               {"lower_hz", b.band.lower},
                               {"upper_hz", b.band.upper}};
        nlohmann::json missing = nlohmann::json::object();
        std::vector<Measured> values = figures(b);
        for (size_t i = 0; i < values.size(); ++i) {
            const Measured &m = values[i];
            band[columns[i].key] = m.known() ? nlohmann::json(m.value * columns[i].scale) : nlohmann::json(nullptr);
            if (!m.known())
                missing[columns[i].key] = m.missing;
        }
        bool decays = b.noise.failure.empty();
        for (const auto &[key, level] : {std::pair{"noise_floor_db", noise_level(b)}, {"decay_range_db", decay_range(b)}}) {
            band[key] = level.known() ? nlohmann::json(level.value) : nlohmann::json(nullptr);
            if (!level.known())
                missing[key] = level.missing;
        }
        band["truncation_s"] = decays ? nlohmann::json(double(b.noise.truncation) / a.sample_rate) : nlohmann::json(nullptr);
        band["missing"] = missing;
        nlohmann::json doubts = nlohmann::json::object();
        for (auto [key, regression] : {std::pair{"t20_s", &b.t20}, std::pair{"t30_s", &b.t30}})
            if (!regression->doubt.empty())
                doubts[key] = regression->doubt;
        band["doubts"] = doubts;
        bands.push_back(band);
    }
    return {{"file", source.path},
            {"sample_rate_hz", a.sample_rate},
            {"channel", source.channel},
            {"channels", source.channels},
            {"duration_s", double(a.samples) / a.sample_rate},
            {"onset_s", double(a.onset) / a.sample_rate},
            {"band_set", band_set_name(source.bands)},
            {"bands", bands}};
}

} // namespace room
