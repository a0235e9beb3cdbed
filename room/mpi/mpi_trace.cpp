#include "room/mpi/mpi_trace.h"

#include <algorithm>
#include <climits>
#include <mpi.h>
#include <stdexcept>

namespace room::mpi {
namespace {

void add_units(void *in, void *inout, int *count, MPI_Datatype *) {
    const __int128 *a = static_cast<const __int128 *>(in);
    __int128 *b = static_cast<__int128 *>(inout);
    for (int i = 0; i < *count; ++i)
        b[i] += a[i];
}

/// Reduces `values` to rank 0 in pieces small enough for an int count.
template <class T>
void reduce_in_pieces(const Session &session, std::vector<T> &values, MPI_Datatype type, MPI_Op op) {
    constexpr size_t piece = size_t(1) << 24;
    std::vector<T> total(session.rank() == 0 ? values.size() : 0);
    for (size_t first = 0; first < values.size(); first += piece) {
        int count = int(std::min(piece, values.size() - first));
        MPI_Reduce(values.data() + first, session.rank() == 0 ? total.data() + first : nullptr, count, type, op, 0,
                   MPI_COMM_WORLD);
    }
    if (session.rank() == 0)
        values = std::move(total);
}

} // namespace

void reduce_sums(const Session &session, TraceSums &sums) {
    // Every rank has sums of the same shape: the same scene and plan.
    MPI_Datatype units;
    MPI_Type_contiguous(int(sizeof(__int128)), MPI_BYTE, &units);
    MPI_Type_commit(&units);
    MPI_Op add;
    MPI_Op_create(&add_units, 1, &add);
    reduce_in_pieces(session, sums.units, units, add);
    MPI_Op_free(&add);
    MPI_Type_free(&units);
    reduce_in_pieces(session, sums.lowest, MPI_DOUBLE, MPI_MIN);
    reduce_in_pieces(session, sums.highest, MPI_DOUBLE, MPI_MAX);
}

std::optional<TraceResult> trace_across_ranks(const Session &session, const kelvane::PluginManager &manager,
                                              const RoomScene &scene, TraceSettings settings) {
    settings.part = size_t(session.rank());
    settings.parts = size_t(session.size());
    TraceSums sums = trace_sums(manager, scene, settings);
    reduce_sums(session, sums);
    if (session.rank() != 0)
        return std::nullopt;
    settings.part = 0;
    settings.parts = 1;
    return finish_trace(scene, settings, sums);
}

} // namespace room::mpi
