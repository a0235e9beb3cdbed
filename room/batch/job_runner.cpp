#include "room/batch/job_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "room/batch/job_run.h"

namespace room {
namespace {

using clock_type = std::chrono::steady_clock;

struct Finished {
    size_t serial, job;
    nlohmann::json entry;
    unsigned threads;
    size_t memory;
};

/// What the jobs in flight hold, and the finished ones waiting to be handed back.
struct InFlight {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Finished> finished;
};

struct Waiting {
    size_t job;
    std::optional<PreparedJob> prepared; ///< none: it failed already
    nlohmann::json entry;                ///< of the failure
};

class Runner {
public:
    Runner(const kelvane::PluginManager &manager, const std::vector<Job> &jobs, const std::string &out, JobFeed &feed,
           const RunnerSettings &settings)
        : m_manager(manager), m_jobs(jobs), m_out(out), m_feed(feed), m_settings(settings),
          m_free(std::max(1u, settings.threads)) {
        // Without a figure for the memory available, the jobs in flight are bounded by the threads alone.
        size_t available = available_memory_bytes();
        m_budget = settings.memory_budget ? settings.memory_budget
                                          : available ? available / 2 : std::numeric_limits<size_t>::max();
    }

    void run() {
        try {
            loop();
        } catch (...) {
            // The jobs in flight finish before the error goes on (their outputs are whole).
            for (auto &[serial, thread] : m_threads)
                thread.join();
            throw;
        }
    }

private:
    void loop() {
        bool exhausted = false;
        std::optional<Waiting> waiting;
        while (true) {
            m_feed.poll();
            hand_back();
            if (!waiting && !exhausted && m_free > 0) {
                if (std::optional<size_t> job = m_feed.next())
                    waiting = prepare(*job);
                else
                    exhausted = true;
            }
            if (waiting && try_start(*waiting)) {
                waiting.reset();
                continue;
            }
            if (exhausted && !waiting && m_running == 0 && !m_feed.busy())
                break;
            std::unique_lock lock(m_flight.lock);
            m_flight.changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return !m_flight.finished.empty(); });
        }
    }

    Waiting prepare(size_t job) {
        auto start = clock_type::now();
        try {
            return {job, prepare_job(m_jobs[job], 1), {}};
        } catch (const std::exception &e) {
            nlohmann::json entry = failed_entry(m_jobs[job], e.what());
            entry["time_s"] = std::chrono::duration<double>(clock_type::now() - start).count();
            return {job, std::nullopt, entry};
        }
    }

    /// Starts the job when its threads and memory are free; false when it must wait.
    bool try_start(Waiting &w) {
        if (!w.prepared) {
            m_feed.finished(w.job, std::move(w.entry));
            return true;
        }
        const unsigned all = std::max(1u, m_settings.threads);
        unsigned threads = 1;
        if (w.prepared->work >= m_settings.large_work)
            threads = all;
        else // the last jobs share what is left
            threads = std::max<unsigned>(1, unsigned(m_free / (m_feed.remaining() + 1)));
        if (threads > m_free)
            return false;
        if (threads != w.prepared->settings.threads) {
            w.prepared->settings.threads = threads;
            w.prepared->plan = plan_trace(w.prepared->built.scene, w.prepared->settings);
        }
        size_t memory = w.prepared->plan.memory_bytes;
        if (m_running > 0 && m_memory + memory > m_budget)
            return false;
        m_free -= threads;
        m_memory += memory;
        ++m_running;
        size_t serial = m_serial++;
        m_threads.emplace(serial, std::thread([this, serial, job = w.job, prepared = std::move(*w.prepared), threads, memory]() mutable {
            auto start = clock_type::now();
            nlohmann::json entry;
            try {
                entry = run_job(m_manager, m_jobs[job], prepared, m_out);
            } catch (const std::exception &e) {
                entry = failed_entry(m_jobs[job], e.what());
            } catch (...) {
                entry = failed_entry(m_jobs[job], "failed with an exception that says nothing");
            }
            entry["time_s"] = std::chrono::duration<double>(clock_type::now() - start).count();
            {
                std::lock_guard lock(m_flight.lock);
                m_flight.finished.push_back({serial, job, std::move(entry), threads, memory});
            }
            m_flight.changed.notify_one();
        }));
        return true;
    }

    void hand_back() {
        std::deque<Finished> finished;
        {
            std::lock_guard lock(m_flight.lock);
            finished.swap(m_flight.finished);
        }
        for (Finished &f : finished) {
            auto thread = m_threads.find(f.serial);
            thread->second.join();
            m_threads.erase(thread);
            m_free += f.threads;
            m_memory -= f.memory;
            --m_running;
            m_feed.finished(f.job, std::move(f.entry));
        }
    }

    const kelvane::PluginManager &m_manager;
    const std::vector<Job> &m_jobs;
    const std::string &m_out;
    JobFeed &m_feed;
    RunnerSettings m_settings;
    unsigned m_free;
    size_t m_budget, m_memory = 0, m_running = 0, m_serial = 0;
    InFlight m_flight;
    std::map<size_t, std::thread> m_threads;
};

} // namespace

void run_jobs(const kelvane::PluginManager &manager, const std::vector<Job> &jobs, const std::string &out,
              JobFeed &feed, const RunnerSettings &settings) {
    Runner(manager, jobs, out, feed, settings).run();
}

} // namespace room
