/*
 * BSDFSample3: a direction drawn by BSDF::sample, in the local frame, with
 * its density, relative index of refraction and the lobe it came from.
 * The field order is part of the plugin interface.
 */
#pragma once

#include "kelvane/vector.h"
#include "zarn/traits.h"

namespace kelvane {

template <typename Float, typename Spectrum> struct BSDFSample3 {
    using UInt32 = zarn::uint32_array_t<Float>;

    Vector3<Float> wo;
    Float pdf{};
    Float eta{};
    UInt32 sampled_flags{};
    UInt32 sampled_lobe{};
};

} // namespace kelvane
