/*
 * What the host's textures share: handing the channels' array variables to
 * visitors and updaters, and reading channels out for their text forms.
 * A scalar variant has no variables; a differentiable one has one per
 * channel.
 */
#pragma once

#include <vector>

#include "zarn/jit.h"
#include "zarn/traits.h"
#include "zarn/traversable_base.h"

namespace kelvane {

template <typename Spectrum> void visit_channels(const Spectrum &value, void *payload, zarn::VariableVisitor visitor) {
    using Float = typename Spectrum::Value;
    if constexpr (zarn::is_jit_v<Float>) {
        if (!jit_flag(JitFlag_EnableObjectTraversal))
            return;
        for (const Float &channel : value.entries)
            visitor(payload, channel.index(), "value", "");
    }
}

/// The updater's result is borrowed: the channel takes its own reference.
template <typename Spectrum> void update_channels(Spectrum &value, void *payload, zarn::VariableUpdater updater) {
    using Float = typename Spectrum::Value;
    if constexpr (zarn::is_jit_v<Float>) {
        if (!jit_flag(JitFlag_EnableObjectTraversal))
            return;
        for (Float &channel : value.entries)
            channel = Float::borrow(updater(payload, channel.index(), "value", ""));
    }
}

/// The elements of one channel (evaluating it if needed).
template <typename Float> std::vector<double> channel_elements(const Float &channel) {
    if constexpr (zarn::is_jit_v<Float>) {
        std::vector<float> values = channel.to_vector();
        return {values.begin(), values.end()};
    } else {
        return {static_cast<double>(channel)};
    }
}

} // namespace kelvane
