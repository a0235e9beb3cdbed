#include "host_copy.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "thread_pool.h"

namespace zarn {
namespace {

// Below this one core copies about as fast as the workers wake up on a
// busy machine (on an idle one they would pay from about 1 MiB).
constexpr size_t parallel_bytes = size_t(8) << 20;
// A strided copy moves an element at a time, several times slower: it pays
// for the workers from a few hundred thousand elements.
constexpr size_t parallel_strided_bytes = size_t(1) << 20;
// Pieces of at least this many bytes, a few per worker to even out the load.
constexpr size_t piece_bytes = size_t(256) << 10;

/// Runs `copy(first, count)` over [0, bytes) in pieces, on the workers from `parallel` bytes on.
template <typename Copy> void in_pieces(size_t bytes, const Copy &copy, size_t parallel = parallel_bytes) {
    if (bytes < parallel) {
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

namespace {

/// Elements [begin, end) of a strided copy, of a size known here so that each is one move.
template <size_t Bytes>
void copy_elements(char *out, ptrdiff_t to, const char *in, ptrdiff_t from, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
        std::memcpy(out + ptrdiff_t(i) * to, in + ptrdiff_t(i) * from, Bytes);
}

/// A column of rows of `Width` four-byte elements into contiguous memory: a
/// stride known here, which the compiler turns into vector loads and shuffles.
template <ptrdiff_t Width>
void copy_column(uint32_t *__restrict out, const uint32_t *__restrict in, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
        out[i] = in[ptrdiff_t(i) * Width];
}

/// Rows (x, y, z) of four-byte elements into three arrays, four rows a step
/// (three loads, five shuffles); the compiler makes no such code of itself.
void split_rows_of_three(char *const *out, const char *rows, size_t begin, size_t end) {
    auto *x = reinterpret_cast<float *>(out[0]), *y = reinterpret_cast<float *>(out[1]),
         *z = reinterpret_cast<float *>(out[2]);
    auto *in = reinterpret_cast<const float *>(rows);
    size_t i = begin;
#if defined(__SSE2__)
    for (; i + 4 <= end; i += 4) {
        __m128 a = _mm_loadu_ps(in + 3 * i), b = _mm_loadu_ps(in + 3 * i + 4), c = _mm_loadu_ps(in + 3 * i + 8);
        __m128 xy23 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2)); // x2 y2 x3 y3
        __m128 yz01 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1)); // y0 z0 y1 z1
        _mm_storeu_ps(x + i, _mm_shuffle_ps(a, xy23, _MM_SHUFFLE(2, 0, 3, 0)));
        _mm_storeu_ps(y + i, _mm_shuffle_ps(yz01, xy23, _MM_SHUFFLE(3, 1, 2, 0)));
        _mm_storeu_ps(z + i, _mm_shuffle_ps(yz01, c, _MM_SHUFFLE(3, 0, 3, 1)));
    }
#endif
    for (; i < end; ++i)
        x[i] = in[3 * i], y[i] = in[3 * i + 1], z[i] = in[3 * i + 2];
}

/// Four-byte elements from `from` (in elements) apart into contiguous memory.
void gather_words(char *out, const char *in, ptrdiff_t from, size_t begin, size_t end) {
    uint32_t *o = reinterpret_cast<uint32_t *>(out);
    const uint32_t *w = reinterpret_cast<const uint32_t *>(in);
    switch (from) {
    case 2: return copy_column<2>(o, w, begin, end);
    case 3: return copy_column<3>(o, w, begin, end);
    default: copy_elements<4>(out, 4, in, from * 4, begin, end);
    }
}

} // namespace

void copy_strided(void *dst, ptrdiff_t dst_stride, const void *src, ptrdiff_t src_stride, size_t count,
                  size_t element_bytes) {
    if (dst_stride == 1 && src_stride == 1) {
        copy_bytes(dst, src, count * element_bytes);
        return;
    }
    auto *out = static_cast<char *>(dst);
    auto *in = static_cast<const char *>(src);
    const ptrdiff_t e = ptrdiff_t(element_bytes), to = dst_stride * e, from = src_stride * e;
    // Pieces by the bytes written, whole elements each.
    in_pieces(count * element_bytes, [&](size_t first, size_t bytes) {
        size_t begin = (first + element_bytes - 1) / element_bytes;
        size_t end = (first + bytes + element_bytes - 1) / element_bytes;
        bool aligned = reinterpret_cast<uintptr_t>(in) % 4 == 0 && reinterpret_cast<uintptr_t>(out) % 4 == 0;
        if (element_bytes == 4 && dst_stride == 1 && aligned)
            gather_words(out, in, src_stride, begin, end);
        else if (element_bytes == 4)
            copy_elements<4>(out, to, in, from, begin, end);
        else
            for (size_t i = begin; i < end; ++i)
                std::memcpy(out + ptrdiff_t(i) * to, in + ptrdiff_t(i) * from, element_bytes);
    }, parallel_strided_bytes);
}

void copy_columns(void *const *dst, const void *src, size_t rows, ptrdiff_t row_stride, size_t columns,
                  ptrdiff_t column_stride) {
    auto *in = static_cast<const char *>(src);
    bool aligned = reinterpret_cast<uintptr_t>(in) % 4 == 0;
    // Pieces of rows: each column of a piece is copied while its rows are in the cache.
    in_pieces(rows * 4, [&](size_t first, size_t bytes) {
        size_t begin = first / 4, end = (first + bytes) / 4;
        if (aligned && columns == 3 && row_stride == 3 && column_stride == 1) {
            char *const out[3] = {static_cast<char *>(dst[0]), static_cast<char *>(dst[1]),
                                  static_cast<char *>(dst[2])};
            split_rows_of_three(out, in, begin, end);
            return;
        }
        for (size_t c = 0; c < columns; ++c) {
            char *out = static_cast<char *>(dst[c]);
            const char *column = in + ptrdiff_t(c) * column_stride * 4;
            if (aligned)
                gather_words(out, column, row_stride, begin, end);
            else
                copy_elements<4>(out, 4, column, row_stride * 4, begin, end);
        }
    }, parallel_strided_bytes);
}

} // namespace zarn
