/*
 * Helpers for the text forms of objects.
 */
#pragma once

#include <cstddef>
#include <string>

#include "kelvane/export.h"

namespace kelvane::string {

/// `text` with `amount` spaces inserted after every newline, so that a
/// nested text form lines up under the line it continues.
KELVANE_EXPORT std::string indent(const std::string &text, size_t amount);

} // namespace kelvane::string
