/*
 * The tool's result files, written by the room library's atomic writer:
 * errors name the option that gave the path.
 */
#pragma once

#include <string>

#include "files/atomic_file.h"

namespace tool {

/// Throws std::invalid_argument "`option`: cannot write "`path`"" when the file cannot be written.
void write_atomically(const std::string &path, const std::string &content, const std::string &option);

/// Throws std::invalid_argument naming `option` unless `path` names a file in a writable folder.
void check_writable(const std::string &path, const std::string &option);

} // namespace tool
