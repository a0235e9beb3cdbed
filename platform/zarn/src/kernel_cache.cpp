/*
 * The capacity of the native evaluator's kernel cache: ZARN_KERNEL_CACHE if
 * set (a whole number of kernels from 1 to max_cached_kernels; anything else
 * fails naming it, as ZARN_THREADS does), else the default, until the
 * program sets it.
 */
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "kernel_cache.h"
#include "zarn/jit.h"

namespace zarn {
namespace {

/// Each cached kernel holds its code; a million is far beyond any program's kernels.
constexpr size_t max_cached_kernels = 1000000;

size_t initial_capacity() {
    const char *text = std::getenv("ZARN_KERNEL_CACHE");
    if (!text || !*text)
        return KernelCache<int>::default_capacity;
    size_t value = 0;
    const char *end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value == 0 || value > max_cached_kernels)
        jit_fail("ZARN_KERNEL_CACHE: expected a whole number of kernels from 1 to %zu, got \"%s\"", max_cached_kernels,
                 text);
    return value;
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
