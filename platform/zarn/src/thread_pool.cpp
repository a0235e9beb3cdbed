#include "thread_pool.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "zarn/jit.h"
#include "registry.h"

namespace zarn {

ThreadPool::ThreadPool(size_t threads) {
    for (size_t worker = 1; worker < threads; ++worker)
        m_workers.emplace_back([this, worker] { serve(worker); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_workers)
        t.join();
}

void ThreadPool::run(size_t items, const Task &task) {
    if (m_workers.empty() || items <= 1) {
        for (size_t i = 0; i < items; ++i)
            task(i, 0);
        return;
    }
    // Only as many workers as there are items beside the caller's are
    // woken: waking the others would cost more than a small task.
    size_t helpers = std::min(items - 1, m_workers.size());
    {
        std::lock_guard lock(m_mutex);
        m_task = &task;
        m_items = items;
        m_next = 0;
        ++m_generation;
    }
    if (helpers == m_workers.size())
        m_wake.notify_all();
    else
        for (size_t k = 0; k < helpers; ++k)
            m_wake.notify_one();
    work(0);
    std::unique_lock lock(m_mutex);
    // Every item is taken once the caller's share is done; wait for those still running.
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_task = nullptr;
}

void ThreadPool::work(size_t worker) {
    for (size_t i; (i = m_next.fetch_add(1)) < m_items;)
        (*m_task)(i, worker);
}

void ThreadPool::serve(size_t worker) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // A worker that wakes after its run has ended waits for the next one.
            m_wake.wait(lock, [&] { return m_stop || (m_task && m_generation != seen); });
            if (m_stop)
                return;
            seen = m_generation;
            ++m_busy;
        }
        work(worker);
        std::lock_guard lock(m_mutex);
        if (--m_busy == 0)
            m_done.notify_one();
    }
}

size_t default_thread_count() {
    if (const char *text = std::getenv("ZARN_THREADS")) {
        char *end = nullptr;
        unsigned long value = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && value > 0)
            return value;
    }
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
    std::unique_ptr<ThreadPool> &pool = pool_slot();
    size_t wanted = threads ? threads : default_thread_count();
    if (!pool || pool->size() != wanted)
        pool = std::make_unique<ThreadPool>(wanted);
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
