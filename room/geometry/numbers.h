/*
 * The number types the physics of both tracers is written over, and the few
 * operations it needs of them: a double for the scalar tracer, one ray at a
 * time, and the wavefront's lanes of floats. Per-lane choices go through
 * select(), a plain conditional for a double; a table (a vector of doubles,
 * an array of lanes) is read at an index of the number's own kind (size_t,
 * unsigned lanes). The double versions are the scalar tracer's own
 * arithmetic, operation for operation, so its results stay what they were.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "room/geometry/vec3.h"
#include "zarn/lane_index.h"
#include "zarn/math.h"

namespace room {

template <typename Float> struct Numbers {
    using Mask = zarn::mask_t<Float>;
    using Index = zarn::uint32_array_t<Float>;
    using Vector = zarn::Array<Float, 3>;
    using Table = Float;
};

template <> struct Numbers<double> {
    using Mask = bool;
    using Index = size_t;
    using Vector = Vec3;
    using Table = std::vector<double>;
};

template <typename Float> using mask_of = typename Numbers<Float>::Mask;
template <typename Float> using index_of = typename Numbers<Float>::Index;
template <typename Float> using vector_of = typename Numbers<Float>::Vector;
template <typename Float> using table_of = typename Numbers<Float>::Table;

/* A double */
inline double select(bool mask, double t, double f) { return mask ? t : f; }
inline double safe_sqrt(double x) { return std::sqrt(std::max(0.0, x)); }
inline double exp(double x) { return std::exp(x); }
inline std::pair<double, double> sincos(double x) { return {std::sin(x), std::cos(x)}; }
inline double clamp(double x, double low, double high) { return std::clamp(x, low, high); }
inline size_t whole(double x) { return size_t(x); }
inline double at(const std::vector<double> &table, size_t i) { return table[i]; }
inline double at_next(const std::vector<double> &table, size_t i) { return table[i + 1]; }

/* Lanes */
template <typename Float>
    requires zarn::is_jit_v<Float>
Float clamp(const Float &x, const Float &low, const Float &high) {
    return zarn::min(zarn::max(x, low), high);
}
/// Truncated towards zero, as an index.
template <typename Float>
    requires zarn::is_jit_v<Float>
index_of<Float> whole(const Float &x) {
    return zarn::to_index(x);
}
template <typename Float>
    requires zarn::is_jit_v<Float>
Float at(const Float &table, const index_of<Float> &i) {
    return zarn::gather(table, i);
}
/// The entry after the one at `i`.
template <typename Float>
    requires zarn::is_jit_v<Float>
Float at_next(const Float &table, const index_of<Float> &i) {
    return zarn::gather(table, i + index_of<Float>(1u));
}

/* Either */
/// A constant of the formulas: a literal of the kernels.
template <typename Float> Float literal(double value) {
    if constexpr (std::is_same_v<Float, double>)
        return value;
    else
        return Float(float(value));
}

/// A value of the trace (a size, a position): for lanes a one-element input, which the kernels read
/// without being compiled again when it changes.
template <typename Float> Float uniform(double value) {
    if constexpr (std::is_same_v<Float, double>)
        return value;
    else
        return Float::from_vector({float(value)});
}
template <typename Float> index_of<Float> uniform_index(size_t value) {
    if constexpr (std::is_same_v<Float, double>)
        return value;
    else
        return index_of<Float>::from_vector({uint32_t(value)});
}
template <typename Float> vector_of<Float> uniform(Vec3 v) {
    return {uniform<Float>(v.x), uniform<Float>(v.y), uniform<Float>(v.z)};
}

/// The values to read at() an index: the vector itself for a double.
template <typename Float>
std::conditional_t<std::is_same_v<Float, double>, const std::vector<double> &, Float>
table(const std::vector<double> &values) {
    if constexpr (std::is_same_v<Float, double>)
        return values;
    else
        return Float::from_vector(std::vector<float>(values.begin(), values.end()));
}

/// How many of values[first], ..., values[last − 1], rising, are at most x: for a double by binary
/// search, for lanes by comparing each lane with each value.
template <typename Float>
index_of<Float> count_at_most(const std::vector<double> &values, size_t first, size_t last, const Float &x) {
    if constexpr (std::is_same_v<Float, double>) {
        return size_t(std::upper_bound(values.begin() + long(first), values.begin() + long(last), x) -
                      (values.begin() + long(first)));
    } else {
        using Index = index_of<Float>;
        Index count(0u);
        for (size_t i = first; i < last; ++i)
            count = count + zarn::select(uniform<Float>(values[i]) <= x, Index(1u), Index(0u));
        return count;
    }
}

} // namespace room
