/*
 * BSDFContext: what a call of a BSDF may use. `enabled_flags` holds the lobe
 * bits that are enabled (all ones: every lobe); `component` is the one lobe
 * index enabled (all ones: every lobe).
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvane {

struct BSDFContext {
    uint32_t mode = 0;
    uint32_t enabled_flags = 0xFFFFFFFFu;
    uint32_t component = 0xFFFFFFFFu;
};

/// The context of a lobe's index (-1: every lobe), which the model's side has
/// checked against its lobes, and a mask of lobe flags as a user gives it; a
/// mask wider than 32 bits is std::invalid_argument naming it.
inline BSDFContext lobe_context(int32_t component, int64_t flags) {
    if (flags < 0 || flags > int64_t(0xFFFFFFFFu))
        throw std::invalid_argument("flags: expected a mask of 32 bits such as 0x8, got " + std::to_string(flags));
    BSDFContext ctx;
    ctx.enabled_flags = uint32_t(flags);
    ctx.component = component < 0 ? 0xFFFFFFFFu : uint32_t(component);
    return ctx;
}

} // namespace kelvane
