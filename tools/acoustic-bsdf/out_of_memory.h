/*
 * Running out of memory is an error like any other: one line that says what
 * was being done ("out of memory while drawing a batch of 262144 samples"),
 * never std::bad_alloc or an abort. Commands wrap their large steps; main
 * names the command for the rest.
 */
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace tool {

/// Runs `work`; running out of memory becomes std::runtime_error "out of memory while `doing`".
template <typename Work> decltype(auto) while_doing(const std::string &doing, Work &&work) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        throw std::runtime_error("out of memory while " + doing);
    }
}

} // namespace tool
