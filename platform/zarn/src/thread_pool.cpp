#include "thread_pool.h"

#include <algorithm>
#include <utility>

namespace zarn {

ThreadPool::ThreadPool(size_t threads, const Spawn &spawn) {
    if (threads > 1)
        m_workers.reserve(threads - 1);
    for (size_t worker = 1; worker < threads; ++worker) {
        try {
            m_workers.push_back(spawn([this, worker] { serve(worker); }));
        } catch (const std::exception &) {
            break; // the system gives no more threads: work with those started
        }
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_workers)
        t.join();
    m_workers.clear();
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
        m_failure = nullptr;
        ++m_generation;
    }
    if (helpers == m_workers.size())
        m_wake.notify_all();
    else
        for (size_t k = 0; k < helpers; ++k)
            m_wake.notify_one();
    work(0);
    // Workers may still run `task`, which lives on the caller's stack: wait
    // for every one of them, even when a task failed.
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_task = nullptr;
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void ThreadPool::work(size_t worker) {
    for (size_t i; (i = m_next.fetch_add(1)) < m_items;) {
        try {
            (*m_task)(i, worker);
        } catch (...) {
            fail(std::current_exception());
        }
    }
}

void ThreadPool::fail(std::exception_ptr failure) {
    std::lock_guard lock(m_mutex);
    if (!m_failure)
        m_failure = std::move(failure);
    m_next = m_items; // hand out no more items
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

} // namespace zarn
