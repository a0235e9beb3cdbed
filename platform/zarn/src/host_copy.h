/*
 * Copies between host memory and buffers, at memory speed: a large copy is
 * split over the thread pool, since one core moves a fraction of what the
 * memory system can. Expects the registry lock held (the pool is shared).
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

/// memcpy of `bytes` bytes.
void copy_bytes(void *dst, const void *src, size_t bytes);
/// `count` booleans: any non-zero byte becomes 1.
void copy_bools(uint8_t *dst, const uint8_t *src, size_t count);
/// `count` elements of `element_bytes` each, element i from src + i * src_stride
/// elements to dst + i * dst_stride elements (a stride of 0 repeats one element).
void copy_strided(void *dst, ptrdiff_t dst_stride, const void *src, ptrdiff_t src_stride, size_t count,
                  size_t element_bytes);
/// `columns` columns of a table of `rows` rows of four-byte elements, each into
/// its own contiguous array: element (i, c) from src + i * row_stride +
/// c * column_stride (in elements) to dst[c][i]. The rows are read once.
void copy_columns(void *const *dst, const void *src, size_t rows, ptrdiff_t row_stride, size_t columns,
                  ptrdiff_t column_stride);

} // namespace zarn
