/*
 * The simulator's input files are JSON read strictly: a key given twice in
 * one object, or a number beyond the range of a double (1e999), is an error
 * naming the file and the key, not a silent choice.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace room {

/// Throws std::invalid_argument "`where`: ..." for text that is not JSON (with the line and column), a
/// duplicate key or a number out of range (each with its key, e.g. "floor.absorption[2]").
nlohmann::json parse_json(const std::string &text, const std::string &where);

/// The whole file's text; throws std::invalid_argument `cannot_read` when it cannot be read.
std::string read_text_file(const std::string &path, const std::string &cannot_read);

} // namespace room
