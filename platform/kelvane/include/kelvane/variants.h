/*
 * The six variants: a number type (float, or a differentiable array on the
 * CUDA or the LLVM back end) paired with a spectrum type (three rgb channels
 * or one acoustic channel). The table's order is the order of registration.
 * Everything that lists the variants (dispatch by name, the plugin's
 * registrations, the host's explicit instantiations) is made from this one
 * table.
 */
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelvane/spectrum.h"
#include "zarn/diff_array.h"

namespace kelvane {

using CudaFloat = zarn::DiffArray<JitBackend_CUDA, float>;
using LlvmFloat = zarn::DiffArray<JitBackend_LLVM, float>;

/// The table: X(name, Float, spectrum template, channels) for each variant,
/// in order. A macro only so that explicit instantiations, which no template
/// can write, are made from it too; everything else reads variant_table.
#define KELVANE_VARIANTS(X)                                                                                   \
    X(scalar_rgb, float, ::kelvane::Color, 3)                                                                 \
    X(scalar_acoustic, float, ::kelvane::Spectrum, 1)                                                         \
    X(cuda_ad_rgb, ::kelvane::CudaFloat, ::kelvane::Color, 3)                                                 \
    X(cuda_ad_acoustic, ::kelvane::CudaFloat, ::kelvane::Spectrum, 1)                                         \
    X(llvm_ad_rgb, ::kelvane::LlvmFloat, ::kelvane::Color, 3)                                                 \
    X(llvm_ad_acoustic, ::kelvane::LlvmFloat, ::kelvane::Spectrum, 1)

template <typename F, typename S> struct VariantEntry {
    using Float = F;
    using Spectrum = S;
    const char *name;
};

#define KELVANE_VARIANT_ENTRY(name, F, S, channels) VariantEntry<F, S<F, channels>>{#name},
inline constexpr std::tuple variant_table{KELVANE_VARIANTS(KELVANE_VARIANT_ENTRY)};
#undef KELVANE_VARIANT_ENTRY
inline constexpr size_t variant_count = std::tuple_size_v<std::remove_const_t<decltype(variant_table)>>;

inline constexpr std::array<std::string_view, variant_count> variant_names =
    std::apply([](auto... entry) { return std::array<std::string_view, variant_count>{entry.name...}; }, variant_table);

/// Position of (Float, Spectrum) in the table; variant_count if it is none.
template <typename Float, typename Spectrum>
inline constexpr size_t variant_index_v = []<size_t... I>(std::index_sequence<I...>) {
    size_t index = variant_count;
    ((std::is_same_v<typename std::tuple_element_t<I, std::remove_const_t<decltype(variant_table)>>::Float, Float> &&
              std::is_same_v<typename std::tuple_element_t<I, std::remove_const_t<decltype(variant_table)>>::Spectrum,
                             Spectrum>
          ? (index = I, 0)
          : 0),
     ...);
    return index;
}(std::make_index_sequence<variant_count>{});

template <typename Float, typename Spectrum> constexpr const char *variant_name_of() {
    constexpr size_t index = variant_index_v<Float, Spectrum>;
    static_assert(index < variant_count, "not one of the six variants");
    return std::get<index>(variant_table).name;
}

[[noreturn]] inline void throw_unknown_variant(std::string_view name) {
    std::string known;
    for (std::string_view v : variant_names)
        known += (known.empty() ? "" : ", ") + std::string(v);
    throw std::invalid_argument("unknown variant \"" + std::string(name) + "\"; known: " + known);
}

namespace detail {
template <typename R, size_t I, typename F> R visit_variant_from(std::string_view name, F &f) {
    if constexpr (I == variant_count) {
        throw_unknown_variant(name);
    } else {
        using Entry = std::tuple_element_t<I, std::remove_const_t<decltype(variant_table)>>;
        if (name == std::get<I>(variant_table).name)
            return f.template operator()<typename Entry::Float, typename Entry::Spectrum>();
        return visit_variant_from<R, I + 1>(name, f);
    }
}
} // namespace detail

/// Calls f.template operator()<Float, Spectrum>() for the variant `name`;
/// throws std::invalid_argument naming the known variants if there is none.
template <typename F> decltype(auto) visit_variant(std::string_view name, F &&f) {
    using R = decltype(f.template operator()<float, Color<float, 3>>());
    return detail::visit_variant_from<R, 0>(name, f);
}

/// Calls f.template operator()<Float, Spectrum>(name) for every variant, in order.
template <typename F> void for_each_variant(F &&f) {
    std::apply([&](auto... entry) {
        (f.template operator()<typename decltype(entry)::Float, typename decltype(entry)::Spectrum>(
             std::string_view(entry.name)),
         ...);
    }, variant_table);
}

} // namespace kelvane
