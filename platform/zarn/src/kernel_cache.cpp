/*
 * The capacity of the native evaluator's kernel cache: ZARN_KERNEL_CACHE if
 * set to a positive number, else the default, until the program sets it.
 */
#include <atomic>
#include <cstdlib>

#include "kernel_cache.h"
#include "zarn/jit.h"

namespace zarn {
namespace {

size_t initial_capacity() {
    if (const char *text = std::getenv("ZARN_KERNEL_CACHE")) {
        char *end = nullptr;
        unsigned long value = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && value > 0)
            return value;
    }
    return KernelCache<int>::default_capacity;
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
