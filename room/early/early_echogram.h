/*
 * The early arrivals in a trace's echograms: each adds its band energies to
 * the bin of its time, so that every parameter (EDT, C80, ...) counts them,
 * and an equal share to every batch, as it carries no Monte Carlo error.
 * With the tracer leaving out the purely specular paths of as many
 * reflections (TraceSettings::image_source_order), the echograms hold on
 * average what the tracer alone gives, bin by bin.
 */
#pragma once

#include <vector>

#include "room/tracing/early_arrival.h"
#include "room/tracing/tracer.h"

namespace room {

/// Adds each pair's arrivals (source-major) to its echograms and keeps them with the pair (PairTrace::early);
/// the direct sound (order 0) counts as direct energy too, and each arrival's direction joins the harmonics,
/// if the trace has them. Arrivals after the trace's end are left out.
void add_early_arrivals(TraceResult &trace, std::vector<std::vector<EarlyArrival>> arrivals);

} // namespace room
