/*
 * The worker pool under failure: workers that cannot be started, and tasks
 * that throw on the calling thread or on a worker. In every case run starts
 * each item at most once, returns only when no task runs any more, passes
 * the first exception to the caller, and leaves the pool ready for the next
 * call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "thread_pool.h"

namespace zarn::test {
namespace {

/// Counts every run of each item and checks that each item ran once.
void expect_every_item_once(ThreadPool &pool, size_t items = 2000) {
    std::vector<std::atomic<int>> runs(items);
    std::atomic<size_t> bad_worker{0};
    pool.run(items, [&](size_t i, size_t worker) {
        ++runs[i];
        if (worker >= pool.size())
            ++bad_worker;
    });
    size_t wrong = 0;
    for (const auto &r : runs)
        wrong += r != 1;
    EXPECT_EQ(wrong, 0u) << "items not run exactly once";
    EXPECT_EQ(bad_worker, 0u) << "a worker number at or above size()";
}

struct Creation {
    size_t threads, fail_at; ///< thread creation number `fail_at` (from 1) fails
    bool out_of_memory;      ///< it fails as an allocation does, else as the thread limit
    size_t expected_size;
};

class ThreadCreation : public ::testing::TestWithParam<Creation> {};

TEST_P(ThreadCreation, FailingLeavesAWorkingPoolOfTheThreadsStarted) {
    const Creation c = GetParam();
    size_t calls = 0;
    auto spawn = [&](std::function<void()> body) {
        if (++calls == c.fail_at) {
            if (c.out_of_memory)
                throw std::bad_alloc();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "cannot start a thread");
        }
        return std::thread(std::move(body));
    };
    ThreadPool pool(c.threads, spawn);
    EXPECT_EQ(pool.size(), c.expected_size);
    EXPECT_EQ(calls, std::min(c.fail_at, c.threads - 1)) << "no creation is tried after one failed";
    expect_every_item_once(pool);
    expect_every_item_once(pool, 1);
} // the pool's destructor must find every started worker waiting, not hang

INSTANTIATE_TEST_SUITE_P(Pools, ThreadCreation,
                         ::testing::Values(Creation{8, 1, false, 1}, Creation{8, 4, false, 4},
                                           Creation{8, 7, false, 7}, Creation{8, 3, true, 3},
                                           Creation{8, 100, false, 8}));

/// Makes the caller and a worker run items at the same time, so that a
/// failure on either side meets a task in flight. Each side waits for the
/// other while holding one item: items are left for whoever is late.
struct Meeting {
    std::atomic<bool> caller_entered{false}, worker_entered{false}, caller_threw{false};
    std::atomic<int> in_flight{0}, started{0};

    static void wait_for(const std::atomic<bool> &flag) {
        while (!flag)
            std::this_thread::yield();
    }
};

enum class Thrower { caller, worker, every_item };

std::string thrower_name(const ::testing::TestParamInfo<Thrower> &info) {
    const char *names[] = {"OnTheCaller", "OnAWorker", "InEveryItem"};
    return names[int(info.param)];
}

class ThrowingTask : public ::testing::TestWithParam<Thrower> {};

TEST_P(ThrowingTask, RethrowsTheFirstOnTheCallerOnceNoTaskRuns) {
    const Thrower thrower = GetParam();
    ThreadPool pool(4);
    ASSERT_GT(pool.size(), 1u) << "this machine gave the pool no workers";
    Meeting m;
    std::vector<std::atomic<int>> runs(2000);
    auto task = [&](size_t i, size_t worker) {
        ++m.in_flight;
        ++m.started;
        ++runs[i];
        struct Leave {
            Meeting &m;
            ~Leave() { --m.in_flight; }
        } leave{m};
        if (thrower == Thrower::every_item)
            throw std::runtime_error("item failed");
        if (worker == 0) {
            m.caller_entered = true;
            Meeting::wait_for(m.worker_entered);
            if (thrower == Thrower::caller && !m.caller_threw.exchange(true))
                throw std::runtime_error("caller failed");
            return;
        }
        Meeting::wait_for(m.caller_entered);
        if (!m.worker_entered.exchange(true)) {
            if (thrower == Thrower::worker)
                throw std::runtime_error("worker failed");
            // Still busy when the caller throws: run must wait for this task.
            while (!m.caller_threw)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const char *expected = thrower == Thrower::caller   ? "caller failed"
                           : thrower == Thrower::worker ? "worker failed"
                                                        : "item failed";
    try {
        pool.run(runs.size(), task);
        ADD_FAILURE() << "run returned normally";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(m.in_flight, 0) << "run returned while a task still ran";
        EXPECT_STREQ(e.what(), expected);
    }
    for (const auto &r : runs) {
        ASSERT_LE(r, 1) << "an item ran twice";
    }
    if (thrower == Thrower::every_item) {
        EXPECT_LE(size_t(m.started), pool.size()) << "items were handed out after a failure";
    }
    expect_every_item_once(pool);
}

INSTANTIATE_TEST_SUITE_P(Pools, ThrowingTask,
                         ::testing::Values(Thrower::caller, Thrower::worker, Thrower::every_item),
                         thrower_name);

TEST(ThrowingTaskAlone, PassesStraightThroughAPoolWithoutWorkers) {
    ThreadPool pool(1);
    int runs = 0;
    EXPECT_THROW(pool.run(10, [&](size_t, size_t) { ++runs, throw std::logic_error("no"); }), std::logic_error);
    EXPECT_EQ(runs, 1);
    expect_every_item_once(pool);
}

} // namespace
} // namespace zarn::test
