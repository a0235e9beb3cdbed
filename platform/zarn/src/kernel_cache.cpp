/*
 * The capacity of the native evaluator's kernel cache: ZARN_KERNEL_CACHE if
 * set (a whole number of kernels from 1 to max_cached_kernels; anything else
 * fails naming it, as ZARN_THREADS does), else the default, until the
 * program sets it.
 */
#include <atomic>

#include "environment_setting.h"
#include "kernel_cache.h"
#include "zarn/jit.h"

namespace zarn {
namespace {

/// Each cached kernel holds its code; a million is far beyond any program's kernels.
constexpr size_t max_cached_kernels = 1000000;

size_t initial_capacity() {
    size_t value = whole_number_setting("ZARN_KERNEL_CACHE", "kernels", max_cached_kernels);
    return value ? value : KernelCache<int>::default_capacity;
}

std::atomic<size_t> &capacity() {
    static std::atomic<size_t> value{initial_capacity()};
    return value;
}

} // namespace

size_t kernel_cache_capacity() { return capacity().load(); }

} // namespace zarn

void jit_set_kernel_cache_capacity(size_t kernels) {
    if (kernels == 0)
        jit_fail("jit_set_kernel_cache_capacity(): the cache must hold at least one kernel, not 0");
    zarn::capacity().store(kernels);
}

size_t jit_kernel_cache_capacity(void) { return zarn::kernel_cache_capacity(); }
