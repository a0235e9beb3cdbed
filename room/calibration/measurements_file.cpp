#include "room/calibration/measurements_file.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "files/json_file.h"
#include "room/analysis/response_analysis.h"
#include "room/analysis/sound_file.h"

namespace room::calibration {
namespace {

using nlohmann::json;

// Being noreturn, it lets callers use a value straight after the check that guards it.
[[noreturn]] void fail(const std::string &where, const std::string &what) {
    throw std::invalid_argument(where + ": " + what);
}


// Keeps the file's order, since position k here is position k in each parameter row. In a set of
// 125, 250 and 500 Hz, the list [500, 125] gives the indices 2 and 0.
std::vector<size_t> read_bands(const json &value, const BandSet &set, const std::string &where) {
    if (!value.is_array() || value.empty())
        fail(where, "expected a list of bands in Hz, got " + value.dump());
    std::vector<size_t> bands;
    for (const json &hz : value) {
        // Something that is not a number becomes an empty result here, so it gets the same message
        // as a frequency outside the set.
        std::optional<size_t> k = hz.is_number() ? set.find(hz.get<double>()) : std::nullopt;
        if (!k)
            fail(where, "expected bands among the scene's " + set.list() + " Hz, got " + hz.dump());
        // A repeated band would give one scene band two columns of values.
        for (size_t b : bands)
            if (b == *k)
                fail(where, "band " + hz.dump() + " is listed twice");
        bands.push_back(*k);
    }
    return bands;
}

/// Whether a parameter's value is one a room can have: decay times up to 30 s, clarity within ±40 dB.
bool plausible(DecayParameter p, double v) {
    // The limits also catch wrong units: a Ts of 80 meant as milliseconds or a D50 of 55 meant as
    // percent is refused. A decay time of 0 is refused, while 0 is allowed for Ts and D50.
    switch (p) {
    case DecayParameter::edt:
    case DecayParameter::t20:
    case DecayParameter::t30: return v > 0 && v <= 30;
    case DecayParameter::c50:
    case DecayParameter::c80: return v >= -40 && v <= 40;
    case DecayParameter::d50: return v >= 0 && v <= 1;
    case DecayParameter::ts: return v >= 0 && v <= 10;
    }
    return false;
}

// These texts state the limits that plausible() tests, so the two must be changed together.
const char *range_text(DecayParameter p) {
    switch (p) {
    case DecayParameter::edt:
    case DecayParameter::t20:
    case DecayParameter::t30: return "seconds in (0, 30]";
    case DecayParameter::c50:
    case DecayParameter::c80: return "dB in [-40, 40]";
    case DecayParameter::d50: return "a share in [0, 1]";
    case DecayParameter::ts: return "seconds in [0, 10]";
    }
    return "";
}

std::vector<std::optional<double>> read_values(DecayParameter p, const json &value, size_t bands,
                                               const std::string &where) {
    if (!value.is_array() || value.size() != bands)
        fail(where, "expected " + std::to_string(bands) + " values (one per band, null where not measured), got " +
                        value.dump());
    std::vector<std::optional<double>> values;
    for (size_t k = 0; k < bands; ++k) {
        const json &v = value[k];
        if (v.is_null()) {
            // A null still takes its place as an empty optional, so later values stay aligned with
            // their bands: [1.2, null, 0.9] keeps 0.9 at index 2.
            values.emplace_back();
            continue;
        }
        if (!v.is_number() || !plausible(p, v.get<double>()))
            fail(where + "[" + std::to_string(k) + "]", std::string("expected ") + range_text(p) + " or null, got " +
                                                            v.dump());
        values.push_back(v.get<double>());
    }
    return values;
}

Vec3 read_point(const json &value, const RoomShape &shape, const std::string &where) {
    if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_number() ||
        !value[2].is_number())
        fail(where, "expected a point [x, y, z] in metres, got " + value.dump());
    Vec3 p{value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
    // The shape is tested after the three numbers are known to be valid, so the message can tell a
    // malformed point from one outside the room.
    if (!shape.contains(p))
        fail(where, "expected a point inside the " + shape.describe() + ", got " + value.dump());
    return p;
}

bool any_value(const MeasuredValues &values) {
    for (const auto &[p, row] : values)
        for (const std::optional<double> &v : row)
            if (v)
                return true;
    return false;
}

/// Every pair must measure something, or join an average that does: else nothing of it could be fitted.
void check_something_measured(const Measurements &m, const std::string &path) {
    bool pairs_measure = false;
    for (const MeasuredPair &pair : m.pairs)
        pairs_measure |= any_value(pair.values);
    if (!pairs_measure && !any_value(m.average))
        fail(path, "expected measured values (EDT, T20, T30, C80, D50 or Ts), got only null");
    if (any_value(m.average))
        return;
    for (size_t i = 0; i < m.pairs.size(); ++i)
        if (!any_value(m.pairs[i].values))
            fail(path + ": pairs[" + std::to_string(i) + "]",
                 std::string("expected measured values (EDT, T20, T30, C80, D50 or Ts) or a \"rir\", got ") +
                     (m.pairs[i].values.empty() ? "none" : "only null"));
}

/// The parameters of a measured response in the file's bands, those the analysis could give.
MeasuredValues analysed_values(const std::string &file, const BandSet &set, const std::vector<size_t> &bands,
                               const std::string &where) {
    ResponseAnalysis analysis;
    try {
        SoundChannel sound = read_sound_channel(file, std::nullopt);
        if (!sound.cut_short.empty()) // its decay's tail, where the noise is measured, would be missing
            fail(where, file + ": expected a whole sound file, got one cut short: " + sound.cut_short);
        analysis = analyse_response(sound.samples, sound.sample_rate, set);
    } catch (const std::invalid_argument &e) {
        fail(where, e.what());
    }
    MeasuredValues values;
    auto take = [&](DecayParameter p, auto measured) {
        std::vector<std::optional<double>> &row = values[p];
        for (size_t band : bands) {
            const BandAnalysis *found = nullptr;
            for (const BandAnalysis &b : analysis.bands)
                if (b.band.nominal == set.centre(band))
                    found = &b;
            const Measured m = found ? measured(*found) : Measured{0, "no such band"};
            row.push_back(m.known() ? std::optional<double>(m.value) : std::nullopt);
        }
    };
    take(DecayParameter::edt, [](const BandAnalysis &b) { return b.edt.time; });
    take(DecayParameter::t20, [](const BandAnalysis &b) { return b.t20.time; });
    take(DecayParameter::c80, [](const BandAnalysis &b) { return b.c80; });
    take(DecayParameter::d50, [](const BandAnalysis &b) { return b.d50; });
    take(DecayParameter::ts, [](const BandAnalysis &b) { return b.ts; });
    if (!any_value(values)) {
        std::string reason; // the first band's: they are usually alike
        for (const BandAnalysis &b : analysis.bands)
            if (reason.empty() && b.band.nominal == set.centre(bands.front()))
                reason = " (" + set.name(bands.front()) + ": " + b.edt.time.missing + ")";
        fail(where, "expected an impulse response that gives EDT, T20, C80, D50 or Ts in the file's bands, got none" +
                        reason);
    }
    return values;
}

/// The parameters of an object ("pairs[i]" or "average"), and its other keys through `other`.
template <class Other>
MeasuredValues read_parameters(const json &object, size_t bands, const std::string &where, const char *expected,
                               Other other) {
    if (!object.is_object())
        fail(where, "expected an object, got " + object.dump());
    MeasuredValues values;
    for (const auto &[key, value] : object.items()) {
        std::optional<DecayParameter> p = parameter_named(key);
        bool measurable = false;
        // A key that names no parameter leaves `p` empty, which equals none of the list, and so
        // goes on to `other`. A parameter left out of the list, such as C50, takes the same path.
        for (DecayParameter m : measurable_parameters)
            measurable |= p == m;
        if (measurable)
            values[*p] = read_values(*p, value, bands, where + "." + key);
        else if (!other(key, value))
            fail(where, "unknown key \"" + key + "\"; expected " + expected);
    }
    return values;
}

MeasuredPair read_pair(const json &entry, const BandSet &set, size_t bands_count, const std::vector<size_t> &bands,
                       const RoomShape &shape, const std::filesystem::path &folder, const std::string &where) {
    MeasuredPair pair;
    // Optionals record whether the keys were present, because (0, 0, 0) could be a real point and
    // cannot mark a missing one.
    std::optional<Vec3> source, receiver;
    pair.values = read_parameters(entry, bands_count, where, "source, receiver, rir, EDT, T20, T30, C80, D50 or Ts",
                                  [&](const std::string &key, const json &value) {
        if (key == "source")
            source = read_point(value, shape, where + ".source");
        else if (key == "receiver")
            receiver = read_point(value, shape, where + ".receiver");
        else if (key == "rir") {
            if (!value.is_string() || value.get<std::string>().empty())
                fail(where + ".rir", "expected the name of a sound file, got " + value.dump());
            pair.rir = value.get<std::string>();
        } else
            return false;
        return true;
    });
    // If both points are missing, the source is the one named.
    if (!source || !receiver)
        fail(where, std::string("expected a \"") + (source ? "receiver" : "source") + "\" point");
    pair.source = *source, pair.receiver = *receiver;
    // Done after all keys are read, so that "rir" beside parameters is refused whatever the order
    // of the keys.
    if (!pair.rir.empty()) {
        if (!pair.values.empty())
            fail(where, "expected either \"rir\" or parameters, got both");
        // An absolute path in "rir" replaces the folder, as the path operator / defines.
        pair.values = analysed_values((folder / pair.rir).string(), set, bands, where + ".rir");
    }
    return pair;
}

} // namespace

Measurements parse_measurements(const std::string &text, const std::string &path, const RoomShape &shape,
                                const BandSet &set) {
    json document = parse_json(text, path);
    if (!document.is_object())
        fail(path, "expected a JSON object with bands_hz, pairs and average");
    for (const auto &[key, value] : document.items())
        if (key != "bands_hz" && key != "pairs" && key != "average")
            fail(path, "unknown key \"" + key + "\"; expected bands_hz, pairs or average");
    if (!document.contains("bands_hz"))
        fail(path, "expected \"bands_hz\", the list of octave bands the values are given in");
    Measurements m;
    m.bands = read_bands(document["bands_hz"], set, path + ": bands_hz");
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!document.contains("pairs") || !document["pairs"].is_array() || document["pairs"].empty())
        fail(path + ": pairs", "expected a list of source and receiver pairs");
    for (size_t i = 0; i < document["pairs"].size(); ++i)
        m.pairs.push_back(read_pair(document["pairs"][i], set, m.bands.size(), m.bands, shape, folder,
                                    path + ": pairs[" + std::to_string(i) + "]"));
    if (document.contains("average"))
        m.average = read_parameters(document["average"], m.bands.size(), path + ": average",
                                    "EDT, T20, T30, C80, D50 or Ts", [](const std::string &, const json &) { return false; });
    check_something_measured(m, path);
    return m;
}

Measurements load_measurements(const std::string &path, const RoomShape &shape, const BandSet &set) {
    return parse_measurements(read_text_file(path, path + ": cannot read the measurement file"), path, shape, set);
}

} // namespace room::calibration
