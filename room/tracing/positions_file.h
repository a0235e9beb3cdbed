/*
 * Sources and receivers of a measurement layout from a small JSON file:
 *   {"sources": [{"name": "S1", "position": [2, 3, 1.5],
 *                 "directivity": "speaker.json", "front": [1, 0, 0]}],
 *    "receivers": [{"name": "R1", "position": [7, 4, 1.7]}, ...]}
 * Names are optional; a source's directivity (a file, relative to this one)
 * and its front direction too (default +x). Either list may be empty when
 * the command line gives the others.
 */
#pragma once

#include <string>
#include <vector>

#include "room/tracing/room_scene.h"

namespace room {

struct Positions {
    std::vector<Source> sources;
    std::vector<Receiver> receivers;
};

/// Directivities are mapped onto `bands`. Throws std::invalid_argument naming the file and the entry.
Positions load_positions(const std::string &path, const BandSet &bands);
Positions parse_positions(const std::string &text, const std::string &where, const std::string &folder,
                          const BandSet &bands);

} // namespace room
