/*
 * share_tasks: tasks numbered 0 … n−1 shared between threads, each worker
 * taking the next task as it finishes one; the calling thread is worker 0.
 * The first failure stops the others and is rethrown.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace room {

/// work(task, worker) for every task in [0, tasks), on up to `threads` workers.
template <class Work> void share_tasks(size_t tasks, unsigned threads, Work &&work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    auto run = [&](unsigned worker) {
        try {
            for (size_t task; !failed && (task = next.fetch_add(1)) < tasks;)
                work(task, worker);
        } catch (...) {
            if (!failed.exchange(true))
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned worker = 1; worker < threads && worker < tasks; ++worker)
        pool.emplace_back(run, worker);
    run(0);
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace room
