#include "room/analysis/analysis_report.h"

#include <iomanip>
#include <sstream>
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

bool is_correlation(const Column &c) { return std::string(c.header) == "r"; }

std::string band_set_name(BandSet set) { return set == BandSet::octave ? "octave" : "third"; }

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
        std::string last_note;
        for (size_t i = 0; i < values.size(); ++i) {
            const Measured &m = values[i];
            const Column &c = columns[i];
            if (m.known()) {
                out << std::setw(c.width) << std::setprecision(c.digits) << m.value * c.scale;
                continue;
            }
            out << std::setw(c.width) << "-";
            if (!is_correlation(c) && m.missing != last_note)
                notes.push_back(std::to_string(int(b.band.nominal)) + " Hz " + c.header + ": " + m.missing);
            last_note = m.missing;
        }
        out << std::setprecision(1) << std::setw(10) << b.noise_db << std::setw(10) << b.decay_range_db << "\n";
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
        band["noise_floor_db"] = b.noise_db;
        band["decay_range_db"] = b.decay_range_db;
        band["truncation_s"] =
            b.noise.failure.empty() ? nlohmann::json(double(b.noise.truncation) / a.sample_rate) : nlohmann::json(nullptr);
        band["missing"] = missing;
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
