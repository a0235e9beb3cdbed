/*
 * The names of a run's files per pair of source and receiver: "s1-r2", or
 * the positions' names made safe for any folder ("a/b" gives "a_b"). Two
 * pairs whose files would have one name are refused, naming both, before
 * anything is traced, so that no file is written for two pairs.
 */
#pragma once

#include <string>
#include <vector>

#include "room/tracing/room_scene.h"

namespace room {

/// A file name safe in any folder: letters, digits, '-' and '_'; any other character becomes '_'.
std::string file_part(const std::string &name);

/// "s1-r2", or the positions' names: what tells one pair's files from another's.
std::string pair_label(const RoomScene &scene, size_t source, size_t receiver);

/// "source 1 to receiver 3 ("a/b")": a pair as a user would find it in the positions.
std::string pair_description(const RoomScene &scene, size_t source, size_t receiver);

struct PlannedFile {
    std::string path;
    std::string origin; ///< what writes it: "--wav of source 1 to receiver 2"
    size_t pair = 0;
};

/// Throws std::invalid_argument `"path": expected one file per output, got two: for A and for B; ...` when two
/// planned files have one path (the same once made lexically normal).
void check_distinct_files(const std::vector<PlannedFile> &files);

} // namespace room
