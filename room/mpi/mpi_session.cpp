#include "room/mpi/mpi_session.h"

#include <cstdlib>
#include <mpi.h>
#include <stdexcept>

namespace room::mpi {

bool launched_by_mpirun() {
    for (const char *name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"})
        if (std::getenv(name))
            return true;
    return false;
}

Session::Session() {
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
        throw std::runtime_error("mpi: cannot join the other ranks");
    if (provided < MPI_THREAD_FUNNELED) {
        MPI_Finalize();
        throw std::runtime_error("mpi: the library does not allow threads beside the one that talks to it");
    }
    MPI_Comm_rank(MPI_COMM_WORLD, &m_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &m_size);
    MPI_Comm local;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, m_rank, MPI_INFO_NULL, &local);
    MPI_Comm_size(local, &m_local_size);
    MPI_Comm_free(&local);
}

Session::~Session() { MPI_Finalize(); }

int Session::max_over_ranks(int value) const {
    int result = value;
    MPI_Allreduce(&value, &result, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return result;
}

void Session::abort(int status) const {
    MPI_Abort(MPI_COMM_WORLD, status);
    std::exit(status);
}

} // namespace room::mpi
