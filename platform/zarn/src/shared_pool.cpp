/*
 * The one pool that evaluations share, and how many threads it has.
 */
#include <cstdlib>
#include <memory>

#include "environment_setting.h"
#include "registry.h"
#include "thread_pool.h"
#include "zarn/jit.h"

namespace zarn {

size_t default_thread_count() {
    if (size_t value = whole_number_setting("ZARN_THREADS", "threads", max_threads))
        return value;
    size_t hardware = std::thread::hardware_concurrency();
    return hardware ? hardware : 1;
}

namespace {

std::unique_ptr<ThreadPool> &pool_slot() {
    static std::unique_ptr<ThreadPool> pool;
    return pool;
}

} // namespace

ThreadPool &thread_pool() {
    std::unique_ptr<ThreadPool> &pool = pool_slot();
    if (!pool)
        pool = std::make_unique<ThreadPool>(default_thread_count());
    return *pool;
}

void set_thread_count(size_t threads) {
    if (threads > max_threads)
        jit_fail("jit_set_thread_count(): expected at most %zu threads, got %zu", max_threads, threads);
    std::unique_ptr<ThreadPool> &pool = pool_slot();
    size_t wanted = threads ? threads : default_thread_count();
    if (!pool || pool->size() != wanted) {
        pool.reset(); // its threads go before new ones start
        pool = std::make_unique<ThreadPool>(wanted);
    }
}

} // namespace zarn

using namespace zarn;

void jit_set_thread_count(size_t threads) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    set_thread_count(threads);
}

size_t jit_thread_count(void) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    return thread_pool().size();
}
