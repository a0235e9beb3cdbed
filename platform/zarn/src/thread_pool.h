/*
 * ThreadPool: the workers that evaluators spread blocks of lanes over. The
 * calling thread works too, as worker 0; each block is one task, so results
 * do not depend on how many workers there are or who runs what.
 *
 * A worker that cannot be started (thread or memory limits) is left out:
 * the pool runs with the threads it got. A task that throws, on any thread,
 * stops the handing out of further items; run waits for the tasks already
 * running and rethrows the first exception on the calling thread.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn {

class ThreadPool {
public:
    /// `Task(item, worker)`; `worker` is below size(), one thread per value.
    using Task = std::function<void(size_t item, size_t worker)>;
    /// Starts a thread running `body`, or throws when it cannot.
    using Spawn = std::function<std::thread(std::function<void()> body)>;

    /// `threads` counts the calling thread.
    explicit ThreadPool(size_t threads, const Spawn &spawn = start_thread);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    size_t size() const { return m_workers.size() + 1; }

    /// Runs task(i, worker) for every i in [0, items) and returns when all
    /// are done. One call at a time.
    void run(size_t items, const Task &task);

    static std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

private:
    void work(size_t worker);
    void serve(size_t worker);
    void fail(std::exception_ptr failure);
    void stop();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const Task *m_task = nullptr;
    size_t m_items = 0;
    size_t m_busy = 0; ///< workers inside the current run's task
    uint64_t m_generation = 0;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::atomic<size_t> m_next{0};
};

} // namespace zarn

namespace zarn {

/// The most threads a pool is asked for: beyond it a setting is a mistake.
constexpr size_t max_threads = 1024;

/// Threads from ZARN_THREADS if set (a whole number from 1 to max_threads,
/// else it fails naming the variable), else one per hardware thread.
size_t default_thread_count();

/// The shared pool; expects the registry lock held.
ThreadPool &thread_pool();
/// Replaces the shared pool (0: the default size); expects the registry lock held.
void set_thread_count(size_t threads);

} // namespace zarn
