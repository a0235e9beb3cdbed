/*
 * The runner of a batch's jobs on one machine (or one MPI rank): small jobs
 * run several at once, one thread each, a large one (about 2·10^7 wall hits
 * or more) on every thread alone, and the last jobs share the threads that
 * are left. No job starts while the echograms of the jobs in flight and its
 * own would pass the memory budget (unless nothing else runs), so memory is
 * bounded by the jobs in flight, not by the batch.
 *
 * Jobs come from a JobFeed, which the runner calls from its own thread only:
 * the jobs of this process, or of an MPI rank that asks another for them.
 */
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/batch/job.h"

namespace room {

class JobFeed {
public:
    virtual ~JobFeed() = default;
    /// The next job to run, or none once every job has been handed out; it may wait.
    virtual std::optional<size_t> next() = 0;
    /// A job's index entry, once its outputs are written (or it failed).
    virtual void finished(size_t job, nlohmann::json entry) = 0;
    /// Called while the runner waits, so that a feed can serve others.
    virtual void poll() {}
    /// Whether the feed still waits for others after every job of its own is done.
    virtual bool busy() const { return false; }
    /// About how many jobs are left to hand out.
    virtual size_t remaining() const = 0;
};

struct RunnerSettings {
    unsigned threads = 1;
    size_t memory_budget = 0;      ///< bytes of echograms in flight; 0: half the memory available
    double large_work = 2e7;       ///< wall hits from which a job takes every thread
};

/// Runs what the feed hands out, writing outputs under `out`; each entry gets "time_s".
void run_jobs(const kelvane::PluginManager &manager, const std::vector<Job> &jobs, const std::string &out,
              JobFeed &feed, const RunnerSettings &settings);

} // namespace room
