#include "room/fitting/fit_options.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace room::wavefront {

namespace {

/// A centre as users write it: "500", "1250", "63".
std::string centre_text(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", hz);
    return text;
}

} // namespace

std::vector<size_t> parse_fit_bands(const std::string &text, const BandSet &set, const std::string &option) {
    std::vector<size_t> bands;
    if (text == "all") {
        for (size_t band = 0; band < set.size(); ++band)
            bands.push_back(band);
        return bands;
    }
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        std::optional<size_t> band;
        for (size_t k = 0; k < set.size() && !band; ++k)
            if (centre_text(set.centre(k)) == item)
                band = k;
        if (!band)
            throw std::invalid_argument(option + ": expected \"all\" or " +
                                        (set.width() == BandSet::Width::octave ? "octave" : "third-octave") +
                                        " bands among " + set.list() + ", got \"" + text + "\"");
        bands.push_back(*band);
    }
    return bands;
}

std::vector<bool> parse_fit_walls(const std::string &text, const std::vector<std::string> &names,
                                  const std::string &option) {
    if (text == "all")
        return std::vector<bool>(names.size(), true);
    std::vector<bool> walls(names.size(), false);
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        auto found = std::find(names.begin(), names.end(), item);
        if (found == names.end()) {
            std::string known;
            for (const std::string &name : names)
                known += (known.empty() ? "" : ", ") + name;
            throw std::invalid_argument(option + ": expected \"all\" or walls among " + known + ", got \"" + text +
                                        "\"");
        }
        walls[size_t(found - names.begin())] = true;
    }
    return walls;
}

FitQuantity parse_fit_quantity(const std::string &text, const std::string &option) {
    if (text == "absorption")
        return FitQuantity::absorption;
    if (text == "scattering")
        return FitQuantity::scattering;
    if (text == "both")
        return FitQuantity::both;
    throw std::invalid_argument(option + ": expected absorption, scattering or both, got \"" + text + "\"");
}

} // namespace room::wavefront
