/*
 * Results on standard output count only once they are written: a full disk,
 * a closed pipe or /dev/full must fail the command, not end it with 0. The
 * commands check after each batch of output and main checks once more at
 * the end, for the C and the C++ streams alike (they share one buffer).
 */
#pragma once

namespace tool {

/// Flushes standard output; throws std::runtime_error "cannot write to standard output: <reason>"
/// if this or any earlier write failed.
void check_standard_output();

} // namespace tool
