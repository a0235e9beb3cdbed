/*
 * What a run's impulse responses are, for the user: the files' format, the
 * one gain they share and what their level means, and the name of every
 * file written; as a line of text and as JSON. The room command and a
 * batch's jobs say the same.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "room/acoustics/bands.h"
#include "room/output/impulse_response.h"

namespace room {

/// The note on the files `paths` (every file written, responses and bands) of `run`, traced in `bands`, each
/// holding `format` ("mono", or a spatial format in words): "(3 files, 48 kHz mono, 24-bit, one gain for
/// all: ...: a.wav, b.wav, c.wav)".
std::string wav_note(const RunResponses &run, const BandSet &bands, const std::vector<std::string> &paths,
                     const std::string &format = "mono");

/// The same as JSON: {"level", "gain", "peak", "sample_rate_hz", "files"}.
nlohmann::json wav_json(const RunResponses &run, const std::vector<std::string> &paths);

} // namespace room
