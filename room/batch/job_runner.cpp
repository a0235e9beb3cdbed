#include "room/batch/job_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "room/batch/job_run.h"
#include "room/tracing/interruption.h"

namespace room {
namespace {

using clock_type = std::chrono::steady_clock;

/// A job on its thread: what it holds and, once done, its entry or why it failed. Made before its thread
/// starts, so that a job that runs out of memory can still say so.
struct Flight {
    size_t job;
    unsigned threads;
    size_t memory;
    std::thread thread;
    nlohmann::json entry;
    std::exception_ptr failure;
    double seconds = 0;
    bool done = false; ///< under InFlight::lock
};

/// The jobs in flight, by serial, and how many of them are done.
struct InFlight {
    std::mutex lock;
    std::condition_variable changed;
    std::map<size_t, Flight> flights;
    size_t done = 0;
};

/// What a job's failure says; running out of memory is one like any other.
std::string failure_message(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc &) {
        return "out of memory while running the job";
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "failed with an exception that says nothing";
    }
}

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
            for (auto &[serial, flight] : m_flight.flights)
                flight.thread.join();
            throw;
        }
    }

private:
    void loop() {
        bool exhausted = false;
        std::optional<Waiting> waiting;
        while (true) {
            throw_if_interrupted(); // the jobs in flight stop too, their tracers checking the same request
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
            m_flight.changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return m_flight.done > 0; });
        }
    }

    Waiting prepare(size_t job) {
        auto start = clock_type::now();
        try {
            return {job, prepare_job(m_jobs[job], 1), {}};
        } catch (...) {
            nlohmann::json entry = failed_entry(m_jobs[job], failure_message(std::current_exception()));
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
        size_t serial = m_serial++;
        Flight &flight = m_flight.flights.try_emplace(serial, Flight{w.job, threads, memory, {}, {}, {}}).first->second;
        try {
            flight.thread = std::thread([this, &flight, prepared = std::move(*w.prepared)]() mutable {
                auto start = clock_type::now();
                try {
                    flight.entry = run_job(m_manager, m_jobs[flight.job], prepared, m_out);
                } catch (...) {
                    flight.failure = std::current_exception();
                }
                flight.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
                {
                    std::lock_guard lock(m_flight.lock);
                    flight.done = true;
                    ++m_flight.done;
                }
                m_flight.changed.notify_one();
            });
        } catch (const std::system_error &e) {
            m_flight.flights.erase(serial);
            throw std::runtime_error("cannot start a thread for job " + m_jobs[w.job].id + ": " + e.code().message());
        }
        m_free -= threads;
        m_memory += memory;
        ++m_running;
        return true;
    }

    void hand_back() {
        std::vector<size_t> done;
        {
            std::lock_guard lock(m_flight.lock);
            for (const auto &[serial, flight] : m_flight.flights)
                if (flight.done)
                    done.push_back(serial);
            m_flight.done = 0;
        }
        for (size_t serial : done) {
            auto found = m_flight.flights.find(serial);
            Flight flight = std::move(found->second);
            m_flight.flights.erase(found);
            flight.thread.join();
            m_free += flight.threads;
            m_memory -= flight.memory;
            --m_running;
            nlohmann::json entry =
                flight.failure ? failed_entry(m_jobs[flight.job], failure_message(flight.failure)) : std::move(flight.entry);
            entry["time_s"] = flight.seconds;
            m_feed.finished(flight.job, std::move(entry));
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
};

} // namespace

void run_jobs(const kelvane::PluginManager &manager, const std::vector<Job> &jobs, const std::string &out,
              JobFeed &feed, const RunnerSettings &settings) {
    Runner(manager, jobs, out, feed, settings).run();
}

} // namespace room
