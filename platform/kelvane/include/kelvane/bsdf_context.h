/*
 * BSDFContext: what a call of a BSDF may use. `enabled_flags` holds the lobe
 * bits that are enabled (all ones: every lobe); `component` is the one lobe
 * index enabled (all ones: every lobe).
 */
#pragma once

#include <cstdint>

namespace kelvane {

struct BSDFContext {
    uint32_t mode = 0;
    uint32_t enabled_flags = 0xFFFFFFFFu;
    uint32_t component = 0xFFFFFFFFu;
};

} // namespace kelvane
