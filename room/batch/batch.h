/*
 * A batch of room jobs and its output folder: which jobs are already done
 * (their outputs in place with the same input hash, so a rerun skips them),
 * the index that records every finished job, and the summary at the end.
 * A batch is run by one process, or shared between MPI ranks, whose jobs'
 * entries all come back here (rank 0).
 */
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "room/batch/batch_index.h"
#include "room/batch/folder_lock.h"
#include "room/batch/job.h"
#include "room/batch/job_runner.h"

namespace room {

struct BatchProgress {
    size_t total = 0, done = 0, failed = 0, skipped = 0;
    double seconds = 0; ///< since the batch started
};

struct BatchSummary {
    size_t total = 0, done = 0, skipped = 0, failed = 0;
    std::vector<std::string> failures; ///< "id: message", the message naming the line
};

class Batch {
public:
    /// Makes `out` if needed, locks it for this batch alone and reads what a previous run left there. Throws
    /// std::invalid_argument naming it as `out_name` ("--out", or Python's "out") when the folder cannot be made
    /// or written, or another batch holds it.
    Batch(std::vector<Job> jobs, std::string out, const std::string &out_name = "--out");

    const std::vector<Job> &jobs() const { return m_jobs; }
    const std::string &out() const { return m_out; }
    /// The jobs still to run, in order.
    const std::vector<size_t> &to_run() const { return m_to_run; }

    /// Records a finished job's entry in the index (appended at once).
    void record(size_t job, nlohmann::json entry);
    /// Rewrites the index in the jobs' order and says how the batch went.
    BatchSummary finish();

    /// Called on every entry recorded.
    std::function<void(const BatchProgress &)> progress;
    /// A test hook: after this many jobs recorded by this run, the process kills itself (0: never).
    size_t stop_after = 0;

private:
    std::vector<Job> m_jobs;
    std::string m_out;
    FolderLock m_lock;
    BatchIndex m_index;
    std::vector<nlohmann::json> m_entries; ///< per job; null until it finishes
    std::vector<size_t> m_to_run;
    BatchProgress m_progress;
    size_t m_recorded = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

/// Hands out a batch's jobs in order, to this process alone.
class LocalFeed : public JobFeed {
public:
    explicit LocalFeed(Batch &batch) : m_batch(batch) {}
    std::optional<size_t> next() override;
    void finished(size_t job, nlohmann::json entry) override { m_batch.record(job, std::move(entry)); }
    size_t remaining() const override { return m_batch.to_run().size() - m_next; }

private:
    Batch &m_batch;
    size_t m_next = 0;
};

/// "3 of 10 jobs failed: r3, r7, line-9" or "10 jobs done (2 done before this run)".
std::string summary_text(const BatchSummary &summary);

} // namespace room
