#include "host_copy.h"

#include <algorithm>
#include <cstring>

#include "thread_pool.h"

namespace zarn {
namespace {

// Below this one core copies about as fast as the workers wake up on a
// busy machine (on an idle one they would pay from about 1 MiB).
constexpr size_t parallel_bytes = size_t(8) << 20;
// Pieces of at least this many bytes, a few per worker to even out the load.
constexpr size_t piece_bytes = size_t(256) << 10;

/// Runs `copy(first, count)` over [0, bytes) in pieces.
template <typename Copy> void in_pieces(size_t bytes, const Copy &copy) {
    if (bytes < parallel_bytes) {
        copy(size_t(0), bytes);
        return;
    }
    ThreadPool &pool = thread_pool();
    size_t pieces = std::min(pool.size() * 4, bytes / piece_bytes);
    size_t piece = (bytes / pieces + 63) / 64 * 64; // whole cache lines
    pool.run((bytes + piece - 1) / piece, [&](size_t i, size_t) {
        size_t first = i * piece;
        copy(first, std::min(piece, bytes - first));
    });
}

} // namespace

void copy_bytes(void *dst, const void *src, size_t bytes) {
    auto *out = static_cast<char *>(dst);
    auto *in = static_cast<const char *>(src);
    in_pieces(bytes, [&](size_t first, size_t count) { std::memcpy(out + first, in + first, count); });
}

void copy_bools(uint8_t *dst, const uint8_t *src, size_t count) {
    in_pieces(count, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; ++i)
            dst[i] = src[i] != 0;
    });
}

} // namespace zarn
