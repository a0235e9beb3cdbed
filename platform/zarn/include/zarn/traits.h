/*
 * Type traits that let one template serve plain floats and arrays alike:
 * the mask, the unsigned integer type and the back end of a number type.
 */
#pragma once

#include <cstdint>
#include <type_traits>

#include "zarn/diff_array.h"

namespace zarn {

template <typename Float> struct number_traits {
    using Mask = bool;
    using UInt32 = uint32_t;
    static constexpr JitBackend backend = JitBackend_None;
};

template <JitBackend B> struct number_traits<DiffArray<B, float>> {
    using Mask = JitMask<B>;
    using UInt32 = JitUInt32<B>;
    static constexpr JitBackend backend = B;
};

template <typename Float> using mask_t = typename number_traits<Float>::Mask;
template <typename Float> using uint32_array_t = typename number_traits<Float>::UInt32;
template <typename Float> inline constexpr JitBackend backend_v = number_traits<Float>::backend;
template <typename Float> inline constexpr bool is_jit_v = backend_v<Float> != JitBackend_None;

} // namespace zarn
