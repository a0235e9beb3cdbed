#include "room/acoustics/bands.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace room {
namespace {

// Nominal centres of the third octaves 50 Hz to 10 kHz (IEC 61260-1), k = -13 ... 10.
constexpr int first_step = -13;
constexpr double nominal[] = {50,   63,   80,   100,  125,  160,  200,  250,  315,  400,  500,  630,
                              800,  1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000};

// The bands a simulation offers.
constexpr int lowest_octave = -12, highest_octave = 9; // 63 Hz, 8 kHz
constexpr int lowest_third = -10, highest_third = 7;   // 100 Hz, 5 kHz

double nominal_of(int step) { return nominal[step - first_step]; }

std::optional<int> step_of(double hz) {
    for (int k = 0; k < int(std::size(nominal)); ++k)
        if (nominal[k] == hz)
            return k + first_step;
    return std::nullopt;
}

std::string hz_text(double hz) {
    std::ostringstream text;
    if (hz >= 1000)
        text << hz / 1000 << " kHz";
    else
        text << hz << " Hz";
    return text.str();
}

bool offered(BandSet::Width width, int step) {
    return width == BandSet::Width::octave ? step % 3 == 0 && step >= lowest_octave && step <= highest_octave
                                           : step >= lowest_third && step <= highest_third;
}

std::string offered_text(BandSet::Width width) {
    return width == BandSet::Width::octave ? "octaves 63, 125, 250, 500, 1000, 2000, 4000, 8000"
                                           : "third octaves 100, 125, 160, ..., 4000, 5000";
}

std::vector<int> steps_between(BandSet::Width width, double from, double to, const std::string &where) {
    std::optional<int> low = step_of(from), high = step_of(to);
    if (!low || !high || !offered(width, *low) || !offered(width, *high) || *low > *high)
        throw std::invalid_argument(where + ": expected a range among the " + offered_text(width) + ", got " +
                                    hz_text(from) + " to " + hz_text(to));
    std::vector<int> steps;
    for (int k = *low; k <= *high; k += width == BandSet::Width::octave ? 3 : 1)
        steps.push_back(k);
    return steps;
}

std::vector<double> parse_list(const std::string &text, char separator) {
    std::vector<double> values;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, separator);) {
        size_t used = 0;
        double value = 0;
        try {
            value = std::stod(item, &used);
        } catch (const std::exception &) {
            used = 0;
        }
        if (used == 0 || used != item.size())
            throw std::invalid_argument(item);
        values.push_back(value);
    }
    return values;
}

/// The octaves' values at the third `k`: linear in log frequency (in k) between the octave centres around
/// it, the nearest end's value beyond them.
double octaves_at_third(const BandSet &octaves, const std::vector<double> &values, int k) {
    const std::vector<int> &steps = octaves.steps();
    size_t above = size_t(std::lower_bound(steps.begin(), steps.end(), k) - steps.begin());
    if (above == steps.size())
        return values.back();
    if (steps[above] == k || above == 0)
        return values[above];
    double share = double(k - steps[above - 1]) / double(steps[above] - steps[above - 1]);
    return values[above - 1] + share * (values[above] - values[above - 1]);
}

} // namespace

BandSet BandSet::octaves(double from, double to) {
    return BandSet(Width::octave, steps_between(Width::octave, from, to, "octave bands"));
}

BandSet BandSet::thirds(double from, double to) {
    return BandSet(Width::third, steps_between(Width::third, from, to, "third-octave bands"));
}

BandSet BandSet::parse(const std::string &text, const std::string &option) {
    const std::string expected = option + ": expected \"octave\" or \"third\", got \"" + text +
                                 "\" (or a range such as octave:63-8000 or third:200-2000, or band centres such as "
                                 "500,1000)";
    if (text == "octave")
        return octaves();
    if (text == "third")
        return thirds();
    try {
        for (auto [prefix, width] : {std::pair{"octave:", Width::octave}, std::pair{"third:", Width::third}}) {
            if (text.rfind(prefix, 0) != 0)
                continue;
            std::vector<double> range = parse_list(text.substr(std::string(prefix).size()), '-');
            if (range.size() != 2)
                throw std::invalid_argument(expected);
            return BandSet(width, steps_between(width, range[0], range[1], option));
        }
        std::vector<double> centres = parse_list(text, ',');
        if (centres.empty())
            throw std::invalid_argument(expected);
        return of_centres(centres, option);
    } catch (const std::invalid_argument &e) {
        if (std::string(e.what()).rfind(option + ":", 0) == 0)
            throw;
        throw std::invalid_argument(expected);
    }
}

BandSet BandSet::of_centres(const std::vector<double> &centres, const std::string &where) {
    std::vector<int> steps;
    for (double hz : centres) {
        std::optional<int> step = step_of(hz);
        if (!step || (!offered(Width::third, *step) && !offered(Width::octave, *step)))
            throw std::invalid_argument(where + ": " + hz_text(hz) + " is no band; expected " +
                                        offered_text(Width::octave) + " or " + offered_text(Width::third));
        if (!steps.empty() && *step <= steps.back())
            throw std::invalid_argument(where + ": expected band centres in rising order, each once");
        steps.push_back(*step);
    }
    if (steps.empty())
        throw std::invalid_argument(where + ": expected at least one band");
    // A list is of octaves when every centre is an octave's.
    bool octaves = std::all_of(steps.begin(), steps.end(), [](int k) { return offered(Width::octave, k); });
    Width width = octaves ? Width::octave : Width::third;
    for (int k : steps)
        if (!offered(width, k))
            throw std::invalid_argument(where + ": " + hz_text(nominal_of(k)) + " is outside the " +
                                        offered_text(width));
    return BandSet(width, steps);
}

double BandSet::centre(size_t band) const { return nominal_of(m_steps.at(band)); }

double BandSet::exact_centre(size_t band) const { return 1000.0 * std::pow(10.0, m_steps.at(band) / 10.0); }

double BandSet::lower_edge(size_t band) const {
    double half_width = m_width == Width::octave ? 0.15 : 0.05; // in decades: half of 3/10 or 1/10
    return exact_centre(band) * std::pow(10.0, -half_width);
}

double BandSet::upper_edge(size_t band) const {
    double half_width = m_width == Width::octave ? 0.15 : 0.05;
    return exact_centre(band) * std::pow(10.0, half_width);
}

std::optional<size_t> BandSet::find(double hz) const {
    for (size_t band = 0; band < size(); ++band)
        if (centre(band) == hz)
            return band;
    return std::nullopt;
}

std::string BandSet::describe() const {
    std::string kind = m_width == Width::octave ? "octave bands " : "third-octave bands ";
    if (size() == 1)
        return kind + name(0);
    return kind + name(0) + " to " + name(size() - 1);
}

std::string BandSet::list() const {
    std::ostringstream text;
    for (size_t band = 0; band < size(); ++band)
        text << (band ? ", " : "") << centre(band);
    return text.str();
}

std::string BandSet::name(size_t band) const { return hz_text(centre(band)); }

BandValues all_bands(double value, const BandSet &bands) { return BandValues(bands.size(), value); }

std::string band_set_forms() {
    return "octave (125 Hz to 4 kHz), third (100 Hz to 5 kHz), a range of octaves octave:FROM-TO (63 to 8000) or "
           "of thirds third:FROM-TO (100 to 5000), such as third:200-2000, or a list of centres of one width, such "
           "as 500,1000";
}

bool interpolates_octaves(size_t count, const BandSet &bands) {
    std::optional<BandSet> given = BandSet::of_list(count);
    return given && given->width() == BandSet::Width::octave && bands.width() == BandSet::Width::third;
}

std::string octave_interpolation_note() {
    return "values given per octave are interpolated onto the third-octave bands, linearly in log frequency "
           "between the octave centres and held beyond the first and the last";
}

bool band_value_count(size_t count) { return count == 1 || BandSet::of_list(count).has_value(); }

std::string band_values_expected(bool list) {
    return std::string(list ? "a number or a list of " : "one number or ") +
           "six numbers (octaves 125 Hz to 4 kHz), eight (octaves 63 Hz to 8 kHz) or eighteen (third octaves "
           "100 Hz to 5 kHz)";
}

std::optional<BandSet> BandSet::of_list(size_t count) {
    if (count == 6)
        return octaves();
    if (count == 8)
        return octaves(63, 8000);
    if (count == 18)
        return thirds();
    return std::nullopt;
}

BandValues map_band_values(const std::vector<double> &values, const BandSet &bands, const std::string &where) {
    if (values.size() == 1)
        return all_bands(values[0], bands);
    if (std::optional<BandSet> given = BandSet::of_list(values.size()))
        return map_band_values(*given, values, bands, where);
    throw std::invalid_argument(where + ": expected " + band_values_expected() + ", got " +
                                std::to_string(values.size()));
}

BandValues map_band_values(const BandSet &given, const std::vector<double> &values, const BandSet &bands,
                           const std::string &where) {
    if (values.size() != given.size())
        throw std::invalid_argument(where + ": expected " + std::to_string(given.size()) + " values, got " +
                                    std::to_string(values.size()));
    auto value_at = [&](int step) -> std::optional<double> {
        const std::vector<int> &steps = given.steps();
        auto found = std::find(steps.begin(), steps.end(), step);
        if (found == steps.end())
            return std::nullopt;
        return values[size_t(found - steps.begin())];
    };
    BandValues mapped;
    for (size_t band = 0; band < bands.size(); ++band) {
        int k = bands.steps()[band];
        std::optional<double> value;
        if (bands.width() == given.width())
            value = value_at(k);
        else if (bands.width() == BandSet::Width::third)
            value = octaves_at_third(given, values, k);
        else if (auto low = value_at(k - 1), mid = value_at(k), high = value_at(k + 1); low && mid && high)
            value = (*low + *mid + *high) / 3.0;
        if (!value)
            throw std::invalid_argument(where + ": " + std::to_string(values.size()) + " values (" +
                                        given.describe() + ") give none for the " + bands.name(band) + " band of " +
                                        bands.describe());
        mapped.push_back(*value);
    }
    return mapped;
}

} // namespace room
