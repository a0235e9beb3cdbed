#include "room/acoustics/decay_targets_file.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace room {

const std::vector<double> &DecayTargets::curve(size_t band) const {
    if (curves.at(band).empty())
        throw std::invalid_argument("no decay curve for the " + std::to_string(int(band_centres[band])) + " Hz band");
    return curves[band];
}

DecayTargets load_decay_targets(const std::string &path) {
    std::ifstream file(path);
    if (!file)
        throw std::invalid_argument("cannot read \"" + path + "\"");
    std::ostringstream text;
    text << file.rdbuf();
    return parse_decay_targets(text.str(), path);
}

DecayTargets parse_decay_targets(const std::string &text, const std::string &path) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        throw std::invalid_argument("\"" + path + "\" is not JSON: " + e.what());
    }
    auto curve = [&](const nlohmann::json &j) {
        if (!j.is_array() || j.empty() || !std::all_of(j.begin(), j.end(), [](auto &v) { return v.is_number(); }))
            throw std::invalid_argument("\"" + path + "\": expected \"decay_db\" as an array of numbers");
        return j.get<std::vector<double>>();
    };
    if (json.contains("bin_width") && json["bin_width"] != 0.001)
        throw std::invalid_argument("\"" + path + "\": expected 1 ms bins (\"bin_width\": 0.001)");
    DecayTargets targets;
    if (json.contains("decay_db")) {
        targets.curves.fill(curve(json["decay_db"]));
        return targets;
    }
    if (!json.contains("bands") || !json["bands"].is_array())
        throw std::invalid_argument("\"" + path + "\": expected \"decay_db\" or \"bands\"");
    for (const nlohmann::json &band : json["bands"]) {
        size_t k = 0;
        while (k < band_count && !(band.contains("band_hz") && band["band_hz"] == band_centres[k]))
            ++k;
        if (k == band_count)
            throw std::invalid_argument("\"" + path + "\": a band without a known \"band_hz\"");
        targets.curves[k] = curve(band.value("decay_db", nlohmann::json()));
    }
    return targets;
}

} // namespace room
