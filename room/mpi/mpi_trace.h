/*
 * One large room traced by every rank: rank r traces the batches of rays b
 * with b % ranks == r (a ray's random numbers follow from the seed and its
 * number alone, never from the rank), and the exact sums of all ranks are
 * added on rank 0 by an MPI reduction of 128-bit integers. The result is bit
 * for bit that of one process with the same seed.
 */
#pragma once

#include <optional>

#include "kelvane/plugin_manager.h"
#include "room/mpi/mpi_session.h"
#include "room/tracing/tracer.h"

namespace room::mpi {

/// The whole trace on rank 0; none on the other ranks.
std::optional<TraceResult> trace_across_ranks(const Session &session, const kelvane::PluginManager &manager,
                                              const RoomScene &scene, TraceSettings settings);

/// Adds every rank's sums on rank 0 (which gets the total; the others keep theirs).
void reduce_sums(const Session &session, TraceSums &sums);

} // namespace room::mpi
