#include "room/tracing/input_names.h"

#include <algorithm>

namespace room {
namespace {

/// The Python package's argument for a job key, where the two differ.
std::string argument(const std::string &key) {
    if (key == "shoebox")
        return "size";
    if (key == "mesh")
        return "path";
    if (key == "lobe_width")
        return "specular_lobe_width";
    if (key == "sensitivity_rays") // Room.sensitivity traces nothing else
        return "rays";
    return key;
}

} // namespace

std::string InputNames::operator()(const std::string &key) const {
    if (style == Style::keys)
        return prefix + key;
    if (style == Style::arguments)
        return argument(key);
    std::string option = "--" + key;
    std::replace(option.begin(), option.end(), '_', '-');
    // The command line names one point per option.
    if (option == "--sources")
        return "--source";
    if (option == "--receivers")
        return "--receiver";
    return option;
}

std::string InputNames::item(const std::string &key, size_t index) const {
    if (style == Style::options)
        return (*this)(key);
    return (*this)(key) + "[" + std::to_string(index) + "]";
}

} // namespace room
