/*
 * The caller's memory inside the library, uncopied: variables that read it
 * in place with a stride (jit_var_mem_view, jit_var_mem_adopt), and results
 * that their kernel writes straight into it (jit_var_schedule_into). Kernels
 * read and write strided memory as it lies; the few operations that need
 * their elements side by side (a gather's table, a scatter, a min or max)
 * take a contiguous copy first. And the other way: blocks of the library's
 * cache for arrays that the caller keeps and kernels write (jit_host_alloc).
 */
#pragma once

#include <cstdint>

#include "registry.h"

namespace zarn {

/// Makes the memory of `index` contiguous: a strided view becomes a copy of
/// its own (the caller's memory is let go). Expects the lock held.
void make_contiguous(Registry &r, uint32_t index);

} // namespace zarn
