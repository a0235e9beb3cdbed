/*
 * The values of the model's parameters that make a physical surface: a share
 * of energy for absorption and scattering, a positive roughness for the lobe
 * width; and the lobes a call may choose. The plugin takes whatever its host
 * gives it; the tool, the Python package and the room check what users give
 * them here, so that one bad value gets one message wherever it is given.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/parameters/parameters.h"

namespace model {

/// What is wrong with `value` for the parameter `key` ("expected ..., got ..."),
/// or nothing when it is valid or `key` names no parameter of the model.
inline std::string parameter_problem(std::string_view key, double value) {
    char got[32];
    std::snprintf(got, sizeof got, "%g", value);
    if ((key == absorption_key || key == scattering_key) && !(value >= 0 && value <= 1))
        return std::string("expected a number in [0, 1], got ") + got;
    if (key == specular_lobe_width_key && !(value > 0 && std::isfinite(value)))
        return std::string("expected a finite number above 0, got ") + got;
    return {};
}

/// Throws std::invalid_argument "`name`: expected ..., got ..." unless `value` is valid for `key`.
inline void check_parameter(const std::string &name, std::string_view key, double value) {
    if (std::string problem = parameter_problem(key, value); !problem.empty())
        throw std::invalid_argument(name + ": " + problem);
}

/// Throws std::invalid_argument "`name`: expected -1 (both lobes), 0 (specular) or 1 (diffuse), got ..."
/// unless `component` chooses the model's lobes.
inline void check_component(const std::string &name, int64_t component) {
    if (component < -1 || component > diffuse_component)
        throw std::invalid_argument(name + ": expected -1 (both lobes), 0 (specular) or 1 (diffuse), got " +
                                    std::to_string(component));
}

} // namespace model
