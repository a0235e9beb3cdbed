/*
 * The global flag word and failure reports.
 */
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "zarn/jit.h"

namespace {

std::atomic<uint32_t> flag_word{JitFlag_EnableObjectTraversal};

} // namespace

int jit_flag(JitFlag flag) { return (flag_word.load() & uint32_t(flag)) != 0; }

void jit_set_flag(JitFlag flag, int value) {
    if (value)
        flag_word.fetch_or(uint32_t(flag));
    else
        flag_word.fetch_and(~uint32_t(flag));
}

void jit_fail(const char *fmt, ...) {
    va_list args, copy;
    va_start(args, fmt);
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string message(length > 0 ? size_t(length) : 0, '\0');
    std::vsnprintf(message.data(), message.size() + 1, fmt, args);
    va_end(args);
    throw std::runtime_error(message);
}
