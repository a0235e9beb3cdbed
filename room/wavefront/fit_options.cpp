#include "room/wavefront/fit_options.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "room/acoustics/bands.h"

namespace room::wavefront {

std::vector<size_t> parse_fit_bands(const std::string &text, const std::string &option) {
    if (text == "all")
        return {0, 1, 2, 3, 4, 5};
    std::vector<size_t> bands;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        size_t k = 0;
        while (k < band_count && std::to_string(int(band_centres[k])) != item)
            ++k;
        if (k == band_count)
            throw std::invalid_argument(option + ": expected \"all\" or octave bands among 125, 250, 500, 1000, "
                                                 "2000, 4000, got \"" + text + "\"");
        bands.push_back(k);
    }
    if (bands.empty())
        throw std::invalid_argument(option + ": expected \"all\" or octave bands among 125, 250, 500, 1000, 2000, "
                                             "4000, got \"\"");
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
