/*
 * Array<T, N>: a small fixed vector of any element type (floats or array
 * handles), for directions, points, slopes and spectra. Arithmetic works
 * element by element; a plain value broadcasts to every element.
 */
#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace zarn {

// The operators are friends defined inside the class, so a plain value on either side converts
// through the one-value constructor: 2.f * Array<float, 3>(1, 2, 3) gives (2, 4, 6).
template <typename T, size_t N> struct Array {
    using Value = T;
    static constexpr size_t Size = N;

    std::array<T, N> entries{};

    Array() = default;
    /// Broadcasts one value to every element.
    Array(const T &value) {
        for (auto &e : entries)
            e = value;
    }
    // Takes exactly N arguments and converts each to T, so integers can fill a float array. N > 1
    // leaves the lone argument of a one-element array to the broadcasting constructor.
    template <typename... Ts>
        requires(sizeof...(Ts) == N && N > 1)
    Array(Ts &&...values) : entries{T(std::forward<Ts>(values))...} {}

    // Neither overload checks i, which must stay below N.
    T &operator[](size_t i) { return entries[i]; }
    const T &operator[](size_t i) const { return entries[i]; }
    T &x() { return entries[0]; }
    const T &x() const { return entries[0]; }
    T &y() requires(N >= 2) { return entries[1]; }
    const T &y() const requires(N >= 2) { return entries[1]; }
    T &z() requires(N >= 3) { return entries[2]; }
    const T &z() const requires(N >= 3) { return entries[2]; }
    static constexpr size_t size() { return N; }

    // Results go into a fresh array, so f reads unchanged operands throughout.
    template <typename F> friend Array map(const Array &a, const Array &b, F &&f) {
        Array r;
        for (size_t i = 0; i < N; ++i)
            r[i] = f(a[i], b[i]);
        return r;
    }
    friend Array operator+(const Array &a, const Array &b) { return map(a, b, [](const T &x, const T &y) { return T(x + y); }); }
    friend Array operator-(const Array &a, const Array &b) { return map(a, b, [](const T &x, const T &y) { return T(x - y); }); }
    friend Array operator*(const Array &a, const Array &b) { return map(a, b, [](const T &x, const T &y) { return T(x * y); }); }
    friend Array operator/(const Array &a, const Array &b) { return map(a, b, [](const T &x, const T &y) { return T(x / y); }); }
    Array operator-() const {
        Array r;
        for (size_t i = 0; i < N; ++i)
            r[i] = -entries[i];
        return r;
    }
    // The right side is complete before the assignment, and a plain value is first copied into an
    // array: v /= v.x() on (2, 4) divides both elements by the old 2 and gives (1, 2).
    Array &operator+=(const Array &b) { return *this = *this + b; }
    Array &operator-=(const Array &b) { return *this = *this - b; }
    Array &operator*=(const Array &b) { return *this = *this * b; }
    Array &operator/=(const Array &b) { return *this = *this / b; }
};

} // namespace zarn
