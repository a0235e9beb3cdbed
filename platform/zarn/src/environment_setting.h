/*
 * Settings the library reads from the environment: a whole number in a
 * range, or a failure naming the variable, what it expects and what came.
 */
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "zarn/jit.h"

namespace zarn {

/// `name`'s value, a whole number of `unit` from 1 to `most`; 0 when it is unset or empty.
inline size_t whole_number_setting(const char *name, const char *unit, size_t most) {
    const char *text = std::getenv(name);
    if (!text || !*text)
        return 0;
    size_t value = 0;
    const char *end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value == 0 || value > most)
        jit_fail("%s: expected a whole number of %s from 1 to %zu, got \"%s\"", name, unit, most, text);
    return value;
}

} // namespace zarn
