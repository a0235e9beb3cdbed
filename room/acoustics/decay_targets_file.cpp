#include "room/acoustics/decay_targets_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "files/json_file.h"

namespace room {
namespace {

constexpr double rounding_db = 1.0;  // what a curve may start off 0 dB, or rise, by rounding
constexpr double lowest_db = -200.0; // below this a level is no measurement
constexpr double least_fall_db = -10.0;

std::string db(double value) {
    std::ostringstream text;
    text << value << " dB";
    return text.str();
}

std::vector<double> curve_of(const nlohmann::json &j, const std::string &where) {
    if (!j.is_array() || j.empty() || !std::all_of(j.begin(), j.end(), [](auto &v) { return v.is_number(); }))
        throw std::invalid_argument(where + ": expected \"decay_db\" as an array of numbers");
    std::vector<double> curve = j.get<std::vector<double>>();
    check_decay_curve(curve, where + ": decay_db");
    return curve;
}

} // namespace

const std::vector<double> &DecayTargets::curve(size_t band) const {
    if (curves.at(band).empty())
        throw std::invalid_argument("no decay curve for the " + bands.name(band) + " band");
    return curves[band];
}

void check_decay_curve(const std::vector<double> &d, const std::string &where) {
    if (d.size() < 2)
        throw std::invalid_argument(where + ": one bin is no decay; expected a curve in 1 ms bins that falls by at "
                                            "least 10 dB");
    if (std::abs(d[0]) > rounding_db)
        throw std::invalid_argument(where + ": starts at " + db(d[0]) + "; expected 0 dB at the arrival");
    double lowest = d[0];
    for (size_t i = 0; i < d.size(); ++i) {
        if (!(d[i] <= rounding_db && d[i] >= lowest_db))
            throw std::invalid_argument(where + "[" + std::to_string(i) + "] is " + db(d[i]) +
                                        "; expected levels between 0 and -200 dB");
        if (d[i] > lowest + rounding_db)
            throw std::invalid_argument(where + "[" + std::to_string(i) + "] is " + db(d[i]) + ", above the " +
                                        db(lowest) + " before it; a decay curve does not rise");
        lowest = std::min(lowest, d[i]);
    }
    if (lowest > least_fall_db)
        throw std::invalid_argument(where + ": falls only to " + db(lowest) +
                                    "; expected a decay curve that falls by at least 10 dB");
}

DecayTargets parse_decay_targets(const std::string &text, const std::string &where, const BandSet &bands) {
    nlohmann::json json = parse_json(text, where);
    if (!json.is_object())
        throw std::invalid_argument(where + ": expected \"decay_db\" or \"bands\"");
    if (json.contains("bin_width") && json["bin_width"] != 0.001)
        throw std::invalid_argument(where + ": expected 1 ms bins (\"bin_width\": 0.001)");
    for (const auto &[key, value] : json.items())
        if (key != "bin_width" && key != "decay_db" && key != "bands")
            throw std::invalid_argument(where + ": " + key + ": unknown key; expected decay_db, bands or bin_width");
    DecayTargets targets{bands, std::vector<std::vector<double>>(bands.size())};
    if (json.contains("decay_db") == json.contains("bands"))
        throw std::invalid_argument(where + ": expected \"decay_db\" or \"bands\", one of them");
    if (json.contains("decay_db")) {
        std::fill(targets.curves.begin(), targets.curves.end(), curve_of(json["decay_db"], where));
        return targets;
    }
    if (!json["bands"].is_array())
        throw std::invalid_argument(where + ": expected \"bands\" as an array of {\"band_hz\", \"decay_db\"}");
    for (size_t i = 0; i < json["bands"].size(); ++i) {
        const nlohmann::json &band = json["bands"][i];
        std::string at = where + ": bands[" + std::to_string(i) + "]";
        std::optional<size_t> k;
        if (band.is_object() && band.contains("band_hz") && band["band_hz"].is_number())
            k = bands.find(band["band_hz"].get<double>());
        if (!k)
            throw std::invalid_argument(at + ": expected \"band_hz\" among " + bands.list() + " (" + bands.describe() +
                                        ")");
        if (!targets.curves[*k].empty())
            throw std::invalid_argument(at + ": band_hz " + std::to_string(int(bands.centre(*k))) + " given twice");
        targets.curves[*k] = curve_of(band.value("decay_db", nlohmann::json()), at);
    }
    return targets;
}

DecayTargets load_decay_targets(const std::string &path, const BandSet &bands) {
    return parse_decay_targets(read_text_file(path, "cannot read \"" + path + "\""), "\"" + path + "\"", bands);
}

} // namespace room
