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

} // namespace zarn
