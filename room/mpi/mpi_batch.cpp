#include "room/mpi/mpi_batch.h"

#include <cstring>
#include <mpi.h>
#include <string>
#include <vector>

namespace room::mpi {
namespace {

enum Tag : int { request_tag = 1, job_tag = 2, entry_tag = 3 };

} // namespace

std::optional<size_t> LeaderFeed::take() {
    if (m_next == m_batch.to_run().size())
        return std::nullopt;
    return m_batch.to_run()[m_next++];
}

std::optional<size_t> LeaderFeed::next() { return take(); }

void LeaderFeed::poll() {
    for (;;) {
        int waiting = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
        if (!waiting)
            return;
        if (status.MPI_TAG == request_tag) {
            MPI_Recv(nullptr, 0, MPI_BYTE, status.MPI_SOURCE, request_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            std::optional<size_t> job = take();
            int64_t reply = job ? int64_t(*job) : -1;
            MPI_Send(&reply, 1, MPI_INT64_T, status.MPI_SOURCE, job_tag, MPI_COMM_WORLD);
            if (job)
                ++m_out_there;
            else
                ++m_stopped;
        } else if (status.MPI_TAG == entry_tag) {
            int bytes = 0;
            MPI_Get_count(&status, MPI_BYTE, &bytes);
            std::vector<char> message(static_cast<size_t>(bytes));
            MPI_Recv(message.data(), bytes, MPI_BYTE, status.MPI_SOURCE, entry_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            int64_t job = 0;
            std::memcpy(&job, message.data(), sizeof job);
            --m_out_there;
            m_batch.record(size_t(job), nlohmann::json::parse(message.begin() + sizeof job, message.end()));
        } else {
            throw std::runtime_error("mpi: a message of an unknown kind from rank " + std::to_string(status.MPI_SOURCE));
        }
    }
}

std::optional<size_t> FollowerFeed::next() {
    if (m_last)
        return std::nullopt;
    MPI_Send(nullptr, 0, MPI_BYTE, 0, request_tag, MPI_COMM_WORLD);
    int64_t job = -1;
    MPI_Recv(&job, 1, MPI_INT64_T, 0, job_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (job < 0) {
        m_last = true;
        return std::nullopt;
    }
    return size_t(job);
}

void FollowerFeed::finished(size_t job, nlohmann::json entry) {
    int64_t number = int64_t(job);
    std::string text = entry.dump();
    std::vector<char> message(sizeof number + text.size());
    std::memcpy(message.data(), &number, sizeof number);
    std::memcpy(message.data() + sizeof number, text.data(), text.size());
    MPI_Send(message.data(), int(message.size()), MPI_BYTE, 0, entry_tag, MPI_COMM_WORLD);
}

} // namespace room::mpi
