/*
 * The spectrum types of the variants: Color (three rgb channels) and
 * Spectrum (one acoustic channel). Both are small arrays of the variant's
 * Float; the results of their arithmetic convert back.
 */
#pragma once

#include <cstddef>

#include "zarn/static_array.h"

namespace kelvane {

template <typename Float, size_t N> struct Color : zarn::Array<Float, N> {
    using Base = zarn::Array<Float, N>;
    using Base::Base;
    Color() = default;
    Color(const Base &value) : Base(value) {}
};

template <typename Float, size_t N> struct Spectrum : zarn::Array<Float, N> {
    using Base = zarn::Array<Float, N>;
    using Base::Base;
    Spectrum() = default;
    Spectrum(const Base &value) : Base(value) {}
};

} // namespace kelvane
