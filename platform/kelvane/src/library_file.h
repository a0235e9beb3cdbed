/*
 * Checks a shared library's file before the dynamic loader maps it: the
 * loader trusts the ELF headers, and a file cut short (a copy that did not
 * finish) makes it touch pages past the end, which kills the process with
 * SIGBUS instead of failing.
 */
#pragma once

#include <string>

namespace kelvane {

/// What is wrong with the 64-bit ELF file at `path` ("" if nothing is, or
/// if it cannot be read or is no 64-bit ELF file: the loader says why).
/// Every header table, segment and section must lie inside the file.
std::string library_file_problem(const std::string &path);

} // namespace kelvane
