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

/// `max_time` is the trace's length, for the reasons.
EchogramParameters echogram_parameters(const BandEchogram &band, double bin_width, double max_time);

/// The mean of one figure over pairs, named for the reasons; absent where any pair's is.
Figure mean_over_pairs(const std::vector<const Figure *> &figures, const std::vector<std::string> &pair_names);

} // namespace room
