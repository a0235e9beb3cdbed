/*
 * Copies of many lanes between the caller's strided memory and the array
 * library's, in blocks on the library's threads when there are enough lanes
 * to pay for them: a copy of millions of lanes costs about what a kernel on
 * them does.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "zarn/jit.h"

namespace kelvane {

/// One strided copy of four-byte elements (floats or unsigned integers):
/// lane i from element i * from_stride of `from` to element i * to_stride of `to`.
struct LaneCopy {
    const void *from;
    ptrdiff_t from_stride;
    void *to;
    ptrdiff_t to_stride;
};

inline void copy_block(const LaneCopy &c, size_t begin, size_t end) {
    constexpr size_t bytes = 4;
    auto *from = static_cast<const char *>(c.from);
    auto *to = static_cast<char *>(c.to);
    if (c.from_stride == 1 && c.to_stride == 1) {
        std::memcpy(to + begin * bytes, from + begin * bytes, (end - begin) * bytes);
        return;
    }
    for (size_t i = begin; i < end; ++i)
        std::memcpy(to + ptrdiff_t(i) * c.to_stride * ptrdiff_t(bytes),
                    from + ptrdiff_t(i) * c.from_stride * ptrdiff_t(bytes), bytes);
}

/// Every copy over [0, lanes), the lanes split between threads.
inline void copy_lanes(const std::vector<LaneCopy> &copies, size_t lanes) {
    constexpr size_t lanes_per_thread = size_t(1) << 16;
    size_t threads = std::clamp<size_t>(lanes / lanes_per_thread, 1, std::max<size_t>(1, jit_thread_count()));
    size_t chunk = (lanes + threads - 1) / threads;
    auto work = [&](size_t t) {
        size_t begin = t * chunk, end = std::min(lanes, begin + chunk);
        for (const LaneCopy &c : copies)
            copy_block(c, begin, end);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work, t);
    work(0);
    for (std::thread &h : helpers)
        h.join();
}

} // namespace kelvane
