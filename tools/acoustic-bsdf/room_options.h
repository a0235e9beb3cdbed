/*
 * Options shared by the room commands: points, per-band material values,
 * output paths that must be writable before any work starts, and a progress
 * bar on the terminal.
 */
#pragma once

#include <memory>
#include <string>

#include "room/acoustics/bands.h"
#include "room/geometry/room_shape.h"
#include "room/geometry/vec3.h"

namespace tool {

/// "x,y,z" as a point; `option` names the option in the error.
room::Vec3 parse_point(const std::string &text, const std::string &option);

/// Throws "`command`: --source is missing" (or --receiver) unless both are given.
void require_source_and_receiver(const std::string &command, const std::string &source, const std::string &receiver);

/// Throws unless `point`, given to `option` as `text`, lies inside `shape`.
void check_inside(const room::RoomShape &shape, room::Vec3 point, const std::string &text, const std::string &option);

/// The room of --shoebox X,Y,Z or --mesh FILE.obj, exactly one of them; `command` names the errors' source.
std::unique_ptr<room::RoomShape> build_room_shape(const std::string &command, const std::string &shoebox,
                                                  const std::string &mesh);

/// One number for every band, or six, each a valid value of the model's parameter `key`.
room::BandValues parse_band_values(const std::string &text, const std::string &option, const char *key);

/// Throws unless `path` names a file in a writable folder.
void check_writable(const std::string &path, const std::string &option);

/// Draws "label [#####     ] 50%" over itself on standard error; a newline once done.
void show_progress(const std::string &label, double done);

} // namespace tool
