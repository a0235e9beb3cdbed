/*
 * The hybrid trace every front door runs: image sources for the purely
 * specular paths up to an order, found first (an order too high fails
 * before any ray is traced), then the tracer for the rest, leaving those
 * paths out, and the arrivals added to its echograms.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/tracing/early_arrival.h"
#include "room/tracing/input_names.h"
#include "room/tracing/tracer.h"

namespace room {

/// The order when none is given: every reflection of second order is exact, and a mesh's faces rarely make
/// that slow.
inline constexpr size_t default_image_source_order = 2;

struct EarlyPart {
    size_t order = 0;
    std::vector<std::vector<EarlyArrival>> arrivals; ///< per pair, source-major
    std::string note;                                ///< why the order is lower than the default, if it is
};

/// The image sources' arrivals to `order`, or without one to the default order, or lower where a mesh has
/// too many faces for it (with a note). Throws TooManyImageSources for a given order too high, naming the
/// order as `names` call it.
EarlyPart early_part(const kelvane::PluginManager &manager, const RoomScene &scene, std::optional<size_t> order,
                     unsigned threads, const InputNames &names);

/// trace(), with `early`'s order and arrivals.
TraceResult hybrid_trace(const kelvane::PluginManager &manager, const RoomScene &scene, TraceSettings settings,
                         EarlyPart early);

} // namespace room
