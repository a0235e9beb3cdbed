/*
 * Calls a generic lambda with the number and spectrum types of a variant,
 * named as the host names it, so that code written once over (Float,
 * Spectrum) can serve a variant chosen at run time: visit_variant over the
 * table of variants.h, with the types as one tag argument.
 */
#pragma once

#include <string_view>

#include "kelvane/bsdf.h"
#include "kelvane/variants.h"
#include "zarn/traits.h"

namespace kelvane {

template <typename F, typename S> struct VariantTag {
    using Float = F;
    using Spectrum = S;
    using BSDF = kelvane::BSDF<F, S>;
    static constexpr bool is_array = zarn::is_jit_v<F>;
};

/// fn(VariantTag<Float, Spectrum>{}) for the variant `variant`; throws
/// std::invalid_argument naming the known variants if there is none.
template <typename Fn> decltype(auto) with_variant(std::string_view variant, Fn &&fn) {
    return visit_variant(variant, [&]<typename Float, typename Spectrum>() -> decltype(auto) {
        return fn(VariantTag<Float, Spectrum>{});
    });
}

} // namespace kelvane
