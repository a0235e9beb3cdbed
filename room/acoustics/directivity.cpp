#include "room/acoustics/directivity.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "files/json_file.h"

namespace room {
namespace {

std::vector<double> numbers(const nlohmann::json &j, const std::string &where) {
    if (!j.is_array() || !std::all_of(j.begin(), j.end(), [](auto &v) { return v.is_number(); }))
        throw std::invalid_argument(where + ": expected an array of numbers");
    return j.get<std::vector<double>>();
}

} // namespace

Directivity::Directivity(const std::vector<double> &angles, const std::vector<std::vector<double>> &gains_db,
                         const std::string &where) {
    if (angles.size() < 2 || angles.front() != 0 || angles.back() != 180 ||
        std::adjacent_find(angles.begin(), angles.end(), std::greater_equal<>()) != angles.end())
        throw std::invalid_argument(where + ": angles_deg: expected angles rising from 0 to 180 degrees");
    if (gains_db.empty())
        throw std::invalid_argument(where + ": expected gains for at least one band");
    for (size_t i = angles.size(); i-- > 0;)
        m_knots.push_back(std::cos(angles[i] * M_PI / 180));
    m_knots.front() = -1, m_knots.back() = 1;
    for (const std::vector<double> &band : gains_db) {
        if (band.size() != angles.size() || !std::all_of(band.begin(), band.end(), [](double g) { return std::isfinite(g); }))
            throw std::invalid_argument(where + ": gain_db: expected one finite number per angle (" +
                                        std::to_string(angles.size()) + ")");
        // The table is relative: taken from its largest gain, no gain overflows, and that one is 1.
        const double loudest = *std::max_element(band.begin(), band.end());
        std::vector<double> gain;
        for (size_t i = band.size(); i-- > 0;)
            gain.push_back(std::pow(10.0, (band[i] - loudest) / 10));
        // The mean over the sphere is half the integral over cos θ, exact by trapezoids for a linear gain.
        double mean = 0;
        for (size_t i = 0; i + 1 < gain.size(); ++i)
            mean += 0.25 * (m_knots[i + 1] - m_knots[i]) * (gain[i] + gain[i + 1]);
        for (double &g : gain)
            g /= mean;
        m_factors.push_back(gain);
    }
}

Directivity parse_directivity(const std::string &text, const std::string &where, const BandSet &bands) {
    nlohmann::json json = parse_json(text, where);
    if (!json.is_object() || !json.contains("angles_deg"))
        throw std::invalid_argument(where + ": expected an object with \"angles_deg\" and \"gain_db\" or \"bands\"");
    for (const auto &[key, value] : json.items())
        if (key != "angles_deg" && key != "gain_db" && key != "bands")
            throw std::invalid_argument(where + ": " + key + ": unknown key; expected angles_deg, gain_db or bands");
    if (json.contains("gain_db") == json.contains("bands"))
        throw std::invalid_argument(where + ": expected \"gain_db\" or \"bands\", one of them");
    std::vector<double> angles = numbers(json["angles_deg"], where + ": angles_deg");
    if (json.contains("gain_db"))
        return Directivity(angles, std::vector(bands.size(), numbers(json["gain_db"], where + ": gain_db")), where);

    // Per band: gains over angles; mapped onto the scene's bands angle by angle.
    const nlohmann::json &list = json["bands"];
    if (!list.is_array() || list.empty())
        throw std::invalid_argument(where + ": bands: expected an array of {\"band_hz\", \"gain_db\"}");
    std::vector<double> centres;
    std::vector<std::vector<double>> given;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string at = where + ": bands[" + std::to_string(i) + "]";
        if (!list[i].is_object() || !list[i].contains("band_hz") || !list[i]["band_hz"].is_number() ||
            !list[i].contains("gain_db"))
            throw std::invalid_argument(at + ": expected {\"band_hz\": ..., \"gain_db\": [...]}");
        centres.push_back(list[i]["band_hz"].get<double>());
        given.push_back(numbers(list[i]["gain_db"], at + ": gain_db"));
        if (given.back().size() != angles.size())
            throw std::invalid_argument(at + ": gain_db: expected one number per angle (" +
                                        std::to_string(angles.size()) + ")");
    }
    BandSet given_bands = BandSet::of_centres(centres, where + ": bands: band_hz");
    std::vector<std::vector<double>> gains(bands.size(), std::vector<double>(angles.size()));
    for (size_t a = 0; a < angles.size(); ++a) {
        std::vector<double> at_angle;
        for (const std::vector<double> &band : given)
            at_angle.push_back(band[a]);
        BandValues mapped = map_band_values(given_bands, at_angle, bands, where + ": bands");
        for (size_t b = 0; b < bands.size(); ++b)
            gains[b][a] = mapped[b];
    }
    return Directivity(angles, gains, where);
}

Directivity load_directivity(const std::string &path, const BandSet &bands) {
    return parse_directivity(read_text_file(path, path + ": cannot read the directivity file"), path, bands);
}

} // namespace room
