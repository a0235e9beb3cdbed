#include "scene_parameters.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "model/parameters/parameter_ranges.h"

namespace tool {
namespace {

// std::from_chars ignores the locale but takes no leading '+', so that is skipped first. Comparing
// ptr with end refuses trailing text such as "0.2x".
bool parse_double(const std::string &text, double &value) {
    if (text.empty())
        return false;
    const char *begin = text.data(), *end = text.data() + text.size();
    if (*begin == '+')
        ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end;
}

// "3.0", "1e3", "+3" and values beyond 64 bits fail here, which lets the caller try them as
// floating point.
bool parse_integer(const std::string &text, int64_t &value) {
    const char *begin = text.data(), *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Empty fields are kept, so "1,,2" gives three parts and empty text gives one. For the last part
// pos is npos, and substr cuts the oversized length to what remains.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t pos = text.find(separator, start);
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

} // namespace

// Six significant digits, so 0.123456789 becomes "0.123457" and does not read back exactly.
std::string number_text(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

std::vector<double> parse_numbers(const std::string &text, size_t count, const std::string &what) {
    std::vector<std::string> parts = split(text, ',');
    std::vector<double> values;
    for (const std::string &part : parts) {
        double value;
        if (!parse_double(part, value))
            break;
        values.push_back(value);
    }
    // Both sizes matter: "1,2,x" with a count of 2 yields two values but three parts, while "1,x"
    // yields two parts but one value.
    if (parts.size() != count || values.size() != count) {
        std::string expected = count == 3 ? "three numbers \"x,y,z\"" : std::to_string(count) + " numbers";
        throw std::invalid_argument(what + ": expected " + expected + ", got \"" + text + "\"");
    }
    return values;
}

kelvane::Properties parse_scene_parameters(const std::vector<std::string> &words) {
    kelvane::Properties props(model::plugin_name);
    for (const std::string &word : words) {
        size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0)
            throw std::invalid_argument("expected a scene parameter KEY=VALUE, got \"" + word + "\"");
        std::string key = word.substr(0, eq), text = word.substr(eq + 1);
        if (props.has(key))
            throw std::invalid_argument("scene parameter \"" + key + "\" is given twice");
        int64_t integer;
        double number;
        // The integer test must come first, as parse_double would accept integers too: "1" is
        // stored as an integer, "1.0" as a float.
        if (parse_integer(text, integer)) {
            model::check_parameter(key, key, double(integer));
            props.set_int(key, integer);
        } else if (parse_double(text, number)) {
            model::check_parameter(key, key, number);
            props.set_float(key, number);
        } else if (text.find(',') != std::string::npos) {
            std::vector<double> rgb = parse_numbers(text, 3, key);
            for (double channel : rgb)
                model::check_parameter(key, key, channel);
            props.set_color(key, {rgb[0], rgb[1], rgb[2]});
        } else
            props.set_string(key, text);
    }
    return props;
}

} // namespace tool
