#include "room/early/hybrid_trace.h"

#include "room/early/early_arrivals.h"
#include "room/early/early_echogram.h"
#include "room/early/image_source_tree.h"

namespace room {

EarlyPart early_part(const kelvane::PluginManager &manager, const RoomScene &scene, std::optional<size_t> order,
                     unsigned threads, const InputNames &names) {
    EarlyPart part;
    for (part.order = order.value_or(default_image_source_order); part.order > 0; --part.order)
        try {
            part.arrivals = early_arrivals(manager, scene, part.order, threads);
            return part;
        } catch (const TooManyImageSources &e) {
            if (order)
                throw TooManyImageSources(names("ism_order") + ": " + e.what());
            part.note = "image sources to order " + std::to_string(part.order - 1) + " only: " + e.what();
        }
    return part;
}

TraceResult hybrid_trace(const kelvane::PluginManager &manager, const RoomScene &scene, TraceSettings settings,
                         EarlyPart early) {
    settings.image_source_order = early.order;
    TraceResult result = trace(manager, scene, settings);
    if (early.order > 0)
        add_early_arrivals(result, std::move(early.arrivals));
    return result;
}

} // namespace room
