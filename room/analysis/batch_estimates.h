/*
 * Monte Carlo standard errors of a simulation's room-acoustic parameters,
 * from independent batches of rays: the parameters of the batches' summed
 * echogram (all rays), with the spread of the batches' own parameters over
 * √(batches) as its standard error; an estimate's error falls as 1/√rays,
 * which says how many rays would bring it under a given size.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/analysis/decay_derivatives.h"
#include "room/tracing/tracer.h"

namespace room {

struct Estimate {
    double value = 0;          ///< NaN when the echogram cannot give it
    double standard_error = 0; ///< NaN when fewer than two batches give it
};

/// One parameter of the sum of `batches` (each an echogram of the same number of rays), and its error.
Estimate estimate_from_batches(const std::vector<std::vector<double>> &batches, double bin_width, DecayParameter p);

/// The parameter of each batch's own echogram (NaN where it cannot give it).
std::vector<double> batch_values(const std::vector<std::vector<double>> &batches, double bin_width, DecayParameter p);

/// The standard error of the mean of independent `values`, those that are finite; NaN for fewer than two.
double standard_error_of_mean(const std::vector<double> &values);

/// The rays that would bring an estimate's standard error to `target`, from the `rays` it took.
double rays_for_error(const Estimate &e, uint64_t rays, double target);

/// Per band, the echograms of `batches` independent scalar traces of `scene` with `settings.rays / batches`
/// rays each (seeds derived from `settings.seed`).
std::vector<std::vector<std::vector<double>>> trace_batches(const kelvane::PluginManager &manager,
                                                            const RoomScene &scene, const TraceSettings &settings,
                                                            size_t batches);

} // namespace room
