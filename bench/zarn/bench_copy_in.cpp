/*
 * Building an array from host memory against the best plain copy of the
 * same bytes: memcpy split into one contiguous piece per thread, on a team
 * of as many threads as the library uses (sleeping between calls, as the
 * library's do, so that neither side spins against the other or a loaded
 * machine), into a destination that is reused: its pages are in place, as
 * the library's buffer cache keeps them for a repeated size. Each pair runs
 * at the same size in one process; the summary prints the library's share
 * of memcpy's bandwidth. Taking over a vector (from_vector of an rvalue)
 * copies nothing and is timed alone.
 */
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "zarn/diff_array.h"

namespace {

using Float = zarn::DiffArray<JitBackend_LLVM, float>;

std::vector<float> inputs(size_t lanes) {
    std::vector<float> x(lanes);
    for (size_t i = 0; i < lanes; ++i)
        x[i] = static_cast<float>(i % 1000) * 0.001f;
    return x;
}

int library_threads() { return static_cast<int>(jit_thread_count()); }

void count_bytes(benchmark::State &state) {
    state.SetBytesProcessed(state.iterations() * state.range(0) * int64_t(sizeof(float)));
}

/// Threads that run job(t) for t in [1, size) while the caller runs job(0).
class Team {
public:
    explicit Team(int size) {
        for (int t = 1; t < size; ++t)
            m_threads.emplace_back([this, t] { serve(t); });
    }
    ~Team() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }
    void run(const std::function<void(int)> &job) {
        {
            std::lock_guard lock(m_mutex);
            m_job = &job;
            m_left = static_cast<int>(m_threads.size());
            ++m_round;
        }
        m_wake.notify_all();
        job(0);
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_left == 0; });
    }

private:
    void serve(int t) {
        for (uint64_t seen = 0;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_round != seen; });
            if (m_stop)
                return;
            seen = m_round;
            lock.unlock();
            (*m_job)(t);
            lock.lock();
            if (--m_left == 0)
                m_done.notify_one();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(int)> *m_job = nullptr;
    int m_left = 0;
    uint64_t m_round = 0;
    bool m_stop = false;
};

void hand_memcpy(benchmark::State &state) {
    const std::vector<float> x = inputs(state.range(0));
    std::vector<float> y(x.size(), 0.f); // touched once: its pages are in place
    const int threads = library_threads();
    const size_t piece = (x.size() + threads - 1) / threads;
    Team team(threads);
    const std::function<void(int)> copy = [&](int t) {
        size_t first = t * piece, count = first < x.size() ? std::min(piece, x.size() - first) : 0;
        std::memcpy(y.data() + first, x.data() + first, count * sizeof(float));
    };
    for (auto _ : state) {
        team.run(copy);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    count_bytes(state);
}

void library_copy(benchmark::State &state) {
    const std::vector<float> x = inputs(state.range(0));
    for (auto _ : state) {
        Float a = Float::from_vector(x);
        benchmark::DoNotOptimize(a.index());
    }
    count_bytes(state);
}

void library_take_over(benchmark::State &state) {
    const std::vector<float> x = inputs(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float> copy = x;
        state.ResumeTiming();
        Float a = Float::from_vector(std::move(copy));
        benchmark::DoNotOptimize(a.index());
    }
}

const int64_t sizes[] = {1 << 20, 1 << 21, 1 << 22, 1 << 24};

void register_all() {
    for (int64_t n : sizes) {
        benchmark::RegisterBenchmark("copy_in/memcpy", hand_memcpy)->Arg(n)->UseRealTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("copy_in/library", library_copy)->Arg(n)->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
    // Its untimed copy costs a thousand times the call: a fixed count of runs.
    benchmark::RegisterBenchmark("take_over/library", library_take_over)
        ->Arg(1 << 22)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

/// Collects each run's real time per iteration for the table of shares.
class ShareReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            std::string name = run.benchmark_name();
            int64_t lanes = std::stoll(name.substr(name.find('/', name.find('/') + 1) + 1));
            seconds[name.substr(0, name.find('/', name.find('/') + 1))][lanes] = run.GetAdjustedRealTime();
        }
    }
    void print_summary() const {
        std::printf("\n%-10s %12s %12s %12s %10s\n", "floats", "memcpy us", "library us", "share", "target");
        const auto &hand = seconds.at("copy_in/memcpy"), &library = seconds.at("copy_in/library");
        for (const auto &[lanes, h] : hand) {
            auto found = library.find(lanes);
            if (found != library.end())
                std::printf("%-10lld %12.1f %12.1f %11.0f%% %10s\n", static_cast<long long>(lanes), h,
                            found->second, 100.0 * h / found->second, lanes == 1 << 22 ? ">= 50%" : "");
        }
        if (auto take = seconds.find("take_over/library"); take != seconds.end())
            for (const auto &[lanes, t] : take->second)
                std::printf("taking over a vector of %lld floats: %.1f us\n", static_cast<long long>(lanes), t);
        std::printf("threads: %d\n", library_threads());
    }
    /// The share at 2^22 floats, for the table of targets.
    void report_figures() const {
        std::optional<double> share;
        auto hand = seconds.find("copy_in/memcpy"), library = seconds.find("copy_in/library");
        if (hand != seconds.end() && library != seconds.end() && hand->second.count(1 << 22) &&
            library->second.count(1 << 22))
            share = hand->second.at(1 << 22) / library->second.at(1 << 22);
        bench::report_figure("copy_in_over_memcpy_4194304", share,
                             "from_vector's bandwidth over memcpy's split over as many threads");
    }

private:
    std::map<std::string, std::map<int64_t, double>> seconds;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    reporter.report_figures();
    benchmark::Shutdown();
}
