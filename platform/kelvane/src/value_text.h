/*
 * Text of numbers and lists of numbers, shared by the host's text forms.
 */
#pragma once

#include <string>
#include <vector>

namespace kelvane {

/// "%g" of the value.
std::string number_text(double value);
/// "[a, b, c]"
std::string list_text(const std::vector<double> &values);

} // namespace kelvane
