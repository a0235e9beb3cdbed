/*
 * The process's part in an MPI run: started by mpirun, it joins the other
 * ranks (MPI_Init_thread, only the calling thread talking to MPI) and
 * leaves when the session ends. A process that mpirun did not start stays
 * alone and never initialises MPI, so the same command runs with or without
 * it.
 */
#pragma once

#include <string>

namespace room::mpi {

/// Whether mpirun (or another launcher of Open MPI) started this process.
bool launched_by_mpirun();

class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int rank() const { return m_rank; }
    int size() const { return m_size; }
    /// The ranks on this machine, which share its cores.
    int local_size() const { return m_local_size; }

    /// Every rank's `value` combined: the largest, on every rank.
    int max_over_ranks(int value) const;
    /// Ends every rank at once, for a failure that leaves the others waiting.
    [[noreturn]] void abort(int status) const;

private:
    int m_rank = 0, m_size = 1, m_local_size = 1;
};

} // namespace room::mpi
