/*
 * The room-acoustic parameters of a simulated band echogram as a user gets
 * them: each computed once, by analyse_decay; reported only where the
 * simulation's floor leaves its evaluation range reliable, else absent with
 * the reason; and with its Monte Carlo standard error from the batches of
 * rays.
 *
 * A decay time needs the floor 15 dB below the end of its range (EDT
 * −25 dB, T20 −40 dB, T30 −50 dB), where truncation biases T30 by less than
 * 0.3 %; C50, C80, D50 and the centre time Ts need the energy missing after
 * the trace's end below −30 dB of all of it.
 *
 * Advice that works when followed: from the receiver crossings after the
 * time the decay (at its T20's rate) reaches the level a figure needs, the
 * rays, at the largest sphere the receiver's place allows, that would leave
 * 1.5 times the 100 it needs there.
 */
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "room/analysis/decay_analysis.h"
#include "room/analysis/simulation_floor.h"
#include "room/tracing/tracer.h"

namespace room {

/// A reported figure: a value with its standard error, or none and the reason.
struct Figure {
    double value = NAN;
    double standard_error = NAN;   ///< from the batches; a traced figure they give no error for has no value
    std::string reason;            ///< why there is no value
    uint64_t rays_needed = 0;      ///< where too few crossings are the reason: the rays it advises, else 0
    std::vector<double> replicates; ///< the figure without each batch in turn

    bool available() const { return std::isfinite(value); }
};

struct EchogramParameters {
    DecayParameters decay; ///< of the whole echogram, unchecked
    SimulationFloor floor;
    Figure edt, t20, t30, c50, c80, d50, ts; ///< ts in ms

    /// The figures with their names as in the results: edt, t20, t30, c50_db, c80_db, d50, ts_ms.
    std::vector<std::pair<std::string, const Figure *>> figures() const;
};

/// How the trace that gave an echogram sampled it, so that a reason can say what would give a figure.
struct Sampling {
    uint64_t rays = 0;         ///< per source; 0: unknown, and the advice is in general terms
    double radius = 0;         ///< of the receiver's sphere, m
    double largest_radius = 0; ///< the largest the receiver's place allows, m
    double clearance = 0;      ///< the receiver's distance to the nearest surface or source, m
};

/// The sampling of the trace's pair (source-major index `pair`).
Sampling trace_sampling(const TraceResult &trace, size_t pair);

/// `max_time` is the trace's length, for the reasons. Where too few crossings leave a figure out, the
/// reason gives the rays that would give it at the largest radius `sampling` allows: the crossings below a
/// level grow as rays × radius² (a default radius shrinks as 1/√rays, so more rays alone keep them).
EchogramParameters echogram_parameters(const BandEchogram &band, double bin_width, double max_time,
                                       const Sampling &sampling = {});

/// The mean of one figure over pairs, named for the reasons; absent where any pair's is.
Figure mean_over_pairs(const std::vector<const Figure *> &figures, const std::vector<std::string> &pair_names);

} // namespace room
