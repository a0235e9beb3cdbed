/*
 * The names of the files written per pair of source and receiver (and per
 * band), the same for the room command and a batch's jobs: "s1-r2" or the
 * positions' names, made safe for a file name, then the band's nominal
 * centre: room.wav becomes room-s1-r2.wav and room-s1-r2-125.wav. Two
 * pairs whose files would have one name are refused, naming both, before
 * anything is traced, so that no file is written for two pairs.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "room/tracing/room_scene.h"

namespace room {

/// `name` safe in any folder: letters, digits, '-' and '_' kept, anything else '_'.
std::string file_part(const std::string &name);

/// "s1-r2", or the names the positions give the source and the receiver.
std::string pair_label(const RoomScene &scene, size_t source, size_t receiver);

/// "source 1 to receiver 3 ("a/b")": a pair as a user would find it in the positions.
std::string pair_description(const RoomScene &scene, size_t source, size_t receiver);

/// A band's nominal centre as a file name takes it: "125", "1250".
std::string band_label(const BandSet &bands, size_t band);

/// `path` with "-`label`" and then "-`band`" before its extension, each where not empty.
std::string labelled_path(const std::string &path, const std::string &label, const std::string &band = "");

/// The file of the pair of `source` and `receiver` in a run of `scene` that writes one per pair at `path`:
/// `path` itself when the scene has one pair, else labelled ("room-s1-r2.wav"); with `band`, the band's.
std::string pair_path(const std::string &path, const RoomScene &scene, size_t source, size_t receiver,
                      const std::string &band = "");
struct PlannedFile {
    std::string path;
    std::string origin; ///< what writes it: "--wav of source 1 to receiver 2"
    size_t pair = 0;
};

/// Throws std::invalid_argument `"path": expected one file per output, got two: for A and for B; ...` when two
/// planned files have one path (the same once made lexically normal).
void check_distinct_files(const std::vector<PlannedFile> &files);

} // namespace room
