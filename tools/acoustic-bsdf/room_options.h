/*
 * Options shared by the room commands: points, per-band material values,
 * output paths that must be writable before any work starts, and a progress
 * bar on the terminal.
 */
#pragma once

#include <string>

#include "room/bands.h"
#include "room/vec3.h"

namespace tool {

/// "x,y,z" as a point; `option` names the option in the error.
room::Vec3 parse_point(const std::string &text, const std::string &option);

/// One number for every band, or six, each in [0, 1].
room::BandValues parse_band_values(const std::string &text, const std::string &option);

/// Throws unless `path` names a file in a writable folder.
void check_writable(const std::string &path, const std::string &option);

/// Draws "label [#####     ] 50%" over itself on standard error; a newline once done.
void show_progress(const std::string &label, double done);

} // namespace tool
