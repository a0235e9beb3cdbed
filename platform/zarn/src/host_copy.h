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

} // namespace zarn
