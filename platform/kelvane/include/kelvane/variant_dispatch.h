/*
 * Calls a generic lambda with the number and spectrum types of a variant,
 * named as the host names it, so that code written once over (Float,
 * Spectrum) can serve a variant chosen at run time.
 */
#pragma once

#include <stdexcept>
#include <string>

#include "kelvane/bsdf.h"
#include "kelvane/spectrum.h"
#include "zarn/traits.h"

namespace kelvane {

template <typename F, typename S> struct VariantTag {
    using Float = F;
    using Spectrum = S;
    using BSDF = kelvane::BSDF<F, S>;
    static constexpr bool is_array = zarn::is_jit_v<F>;
};

using CudaFloat = zarn::DiffArray<JitBackend_CUDA, float>;
using LlvmFloat = zarn::DiffArray<JitBackend_LLVM, float>;

template <typename Fn> decltype(auto) with_variant(const std::string &variant, Fn &&fn) {
    if (variant == "scalar_rgb")
        return fn(VariantTag<float, Color<float, 3>>{});
    if (variant == "scalar_acoustic")
        return fn(VariantTag<float, Spectrum<float, 1>>{});
    if (variant == "cuda_ad_rgb")
        return fn(VariantTag<CudaFloat, Color<CudaFloat, 3>>{});
    if (variant == "cuda_ad_acoustic")
        return fn(VariantTag<CudaFloat, Spectrum<CudaFloat, 1>>{});
    if (variant == "llvm_ad_rgb")
        return fn(VariantTag<LlvmFloat, Color<LlvmFloat, 3>>{});
    if (variant == "llvm_ad_acoustic")
        return fn(VariantTag<LlvmFloat, Spectrum<LlvmFloat, 1>>{});
    throw std::invalid_argument("unknown variant \"" + variant + "\"");
}

} // namespace kelvane
