/*
 * A batch shared between MPI ranks. Rank 0 holds the batch: it hands out
 * the next job to whichever rank asks (its own runner too), so that uneven
 * rooms balance, and it records every finished job's entry in the index.
 * The other ranks ask for a job whenever they can start one, write its
 * outputs themselves (every rank sees the same folder) and send the entry
 * back. Which rank runs a job changes nothing in its outputs.
 *
 * Messages: a request (empty), a job's number in reply (-1: no more), and an
 * entry: the job's number and its JSON text.
 */
#pragma once

#include <cstdint>

#include "room/batch/batch.h"
#include "room/batch/job_runner.h"
#include "room/mpi/mpi_session.h"

namespace room::mpi {

/// Rank 0's feed: its own jobs and every other rank's.
class LeaderFeed : public JobFeed {
public:
    LeaderFeed(const Session &session, Batch &batch) : m_session(session), m_batch(batch) {}

    std::optional<size_t> next() override;
    void finished(size_t job, nlohmann::json entry) override { m_batch.record(job, std::move(entry)); }
    void poll() override;
    /// Until every other rank has been told that no job is left and has sent back all its entries.
    bool busy() const override { return m_out_there > 0 || m_stopped < m_session.size() - 1; }
    size_t remaining() const override { return m_batch.to_run().size() - m_next; }

private:
    std::optional<size_t> take();

    const Session &m_session;
    Batch &m_batch;
    size_t m_next = 0, m_out_there = 0;
    int m_stopped = 0;
};

/// The feed of any other rank: it asks rank 0.
class FollowerFeed : public JobFeed {
public:
    explicit FollowerFeed(const Session &session) : m_session(session) {}

    std::optional<size_t> next() override;
    void finished(size_t job, nlohmann::json entry) override;
    /// Rank 0 knows; a follower shares the last jobs' threads as if few were left.
    size_t remaining() const override { return m_last ? 0 : 1000; }

private:
    const Session &m_session;
    bool m_last = false;
};

} // namespace room::mpi
