/*
 * Scene parameters from the command line: KEY=VALUE words, where a value is
 * a number ("0.2"), three numbers for an rgb texture ("0.1,0.5,0.9") or, if
 * neither, a string (which the model then rejects with the host's message).
 * The model's own parameters must be physical (model/parameters/parameter_ranges.h).
 */
#pragma once

#include <string>
#include <vector>

#include "kelvane/properties.h"

namespace tool {

kelvane::Properties parse_scene_parameters(const std::vector<std::string> &words);

/// The shortest text of a number, "%g": "0.001".
std::string number_text(double x);

/// "x,y,z" as three numbers; `what` names the option in the error.
std::vector<double> parse_numbers(const std::string &text, size_t count, const std::string &what);

} // namespace tool
