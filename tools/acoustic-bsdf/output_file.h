/*
 * Writing a result file: into a temporary file in the same folder, flushed
 * and closed, then renamed into place, so that a failed write leaves the
 * old file (or none) rather than part of the new one.
 */
#pragma once

#include <string>

namespace tool {

/// Throws std::invalid_argument "`option`: cannot write "`path`"" when any step fails.
void write_atomically(const std::string &path, const std::string &content, const std::string &option);

} // namespace tool
