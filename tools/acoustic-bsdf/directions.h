/*
 * Directions given on the command line: three numbers, normalised to unit
 * length (with a note) when they are not.
 */
#pragma once

#include <array>
#include <string>

namespace tool {

using Direction = std::array<float, 3>;

/// Unit vector along `v`; `normalised` tells whether it had to be scaled.
/// A zero or non-finite vector is an error naming `what`.
Direction unit_direction(const std::array<double, 3> &v, const std::string &what, bool &normalised);

/// "x,y,z" for option `what` (e.g. "--wi"); notes a normalisation on stderr.
Direction parse_direction(const std::string &text, const std::string &what);

} // namespace tool
