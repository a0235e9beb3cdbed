/*
 * The math that models use, written once for plain floats and for
 * differentiable arrays. Per-lane choices go through select(), which is a
 * plain conditional for floats.
 */
#pragma once

#include <cmath>
#include <utility>

#include "zarn/diff_array.h"
#include "zarn/scalar_math.h"
#include "zarn/static_array.h"
#include "zarn/traits.h"

namespace zarn {

/* Plain floats */
inline float fmadd(float a, float b, float c) { return std::fma(a, b, c); }
inline float rcp(float x) { return 1.f / x; }
inline float sqrt(float x) { return std::sqrt(x); }
inline float rsqrt(float x) { return 1.f / std::sqrt(x); }
inline float abs(float x) { return std::fabs(x); }
// This and the next three functions use zarn::scalar instead of the C library, so that they agree
// to the bit with the array versions.
inline float exp(float x) { return scalar::exp(x); }
inline float log(float x) { return scalar::log(x); }
inline float erf(float x) { return scalar::erf(x); }
inline std::pair<float, float> sincos(float x) {
    float s, c;
    scalar::sincos(x, s, c);
    return {s, c};
}
/// max/min that keep the first argument when the comparison fails (NaN).
inline float max(float a, float b) { return a < b ? b : a; }
// The order of the comparison matters: min(NaN, 1) gives NaN, but min(1, NaN) gives 1.
inline float min(float a, float b) { return b < a ? b : a; }
inline float select(bool mask, float t, float f) { return mask ? t : f; }
// Slightly negative input from rounding, such as -1e-7, gives 0. NaN stays NaN, since max keeps
// its first argument.
inline float safe_sqrt(float x) { return std::sqrt(max(x, 0.f)); }

/* Differentiable arrays */
template <JitBackend B> using DA = DiffArray<B, float>;

template <JitBackend B> DA<B> fmadd(const DA<B> &a, const DA<B> &b, const DA<B> &c) {
    return DA<B>::steal(ad_var_fma(a.index(), b.index(), c.index()));
}
// The name is pasted into the call, so ZARN_UNARY(rcp) defines rcp(), which calls ad_var_rcp.
#define ZARN_UNARY(name)                                                                           \
    template <JitBackend B> DA<B> name(const DA<B> &x) { return DA<B>::steal(ad_var_##name(x.index())); }
ZARN_UNARY(rcp)
ZARN_UNARY(sqrt)
ZARN_UNARY(rsqrt)
ZARN_UNARY(abs)
ZARN_UNARY(exp)
ZARN_UNARY(log)
ZARN_UNARY(erf)
#undef ZARN_UNARY
template <JitBackend B> DA<B> max(const DA<B> &a, const DA<B> &b) {
    return DA<B>::steal(ad_var_max(a.index(), b.index()));
}
template <JitBackend B> DA<B> min(const DA<B> &a, const DA<B> &b) {
    return DA<B>::steal(ad_var_min(a.index(), b.index()));
}
// The mask passes a plain JIT index and carries no gradient; t and f pass their full
// differentiable indices.
template <JitBackend B> DA<B> select(const JitMask<B> &mask, const DA<B> &t, const DA<B> &f) {
    return DA<B>::steal(ad_var_select(mask.index(), t.index(), f.index()));
}
template <JitBackend B> std::pair<DA<B>, DA<B>> sincos(const DA<B> &x) {
    UInt64Pair p = ad_var_sincos(x.index());
    // Both halves are owned references, so both must be wrapped even if a caller uses only one.
    return {DA<B>::steal(p.first), DA<B>::steal(p.second)};
}
template <JitBackend B> DA<B> sum(const DA<B> &x) { return DA<B>::steal(ad_var_sum(x.index())); }

/// The value of `a` with the gradient of `b`.
template <JitBackend B> DA<B> replace_grad(const DA<B> &a, const DA<B> &b) {
    size_t sa = a.size(), sb = b.size();
    // Sizes must match unless one is 1: 4 and 1 pass, 4 and 3 fail.
    if (sa != sb && sa != 1 && sb != 1)
        jit_fail("replace_grad() : incompatible input sizes (%zu and %zu)", sa, sb);
    // The upper 32 bits of an index name the gradient node, the lower 32 the value. With b at
    // 0x0000000700000005 and a's value 9, the result is 0x0000000700000009; a gradient of a is
    // dropped.
    uint64_t combined = (b.index() & 0xFFFFFFFF00000000ull) | a.jit_index();
    // a and b still own the two halves, so the result needs references of its own; steal would
    // release ones that were never taken.
    return DA<B>::borrow(combined);
}

/// sqrt(max(x, 0)) whose derivative stays finite at 0.
template <JitBackend B> DA<B> safe_sqrt(const DA<B> &x) {
    DA<B> value = sqrt(max(x, DA<B>(0.f)));
    if (!x.grad_enabled())
        return value;
    // The derivative 1 / (2 sqrt(x)) is infinite at 0. The second root is taken at no less than
    // 2^-24, where it is 2048, and only its gradient is kept.
    return replace_grad(value, sqrt(max(x, DA<B>(5.9604645e-8f))));
}

/* Written once for both */
template <typename Float> Float sqr(const Float &x) { return x * x; }

/// Giles, "Approximating the erfinv function" (2010), single precision.
template <typename Float> Float erfinv(const Float &x) {
    // The factored form of 1 - x^2 keeps precision near |x| = 1. For |x| > 1 the product is
    // negative and the log gives NaN.
    Float w = -log((Float(1.f) - x) * (Float(1.f) + x));
    Float w1 = w - Float(2.5f);
    Float p1 = Float(2.81022636e-08f);
    // Horner's scheme starts at the highest power, so the order of the coefficients matters.
    for (float c : {3.43273939e-07f, -3.5233877e-06f, -4.39150654e-06f, 0.00021858087f,
                    -0.00125372503f, -0.00417768164f, 0.246640727f, 1.50140941f})
        p1 = Float(c) + p1 * w1;
    Float w2 = sqrt(w) - Float(3.f);
    Float p2 = Float(-0.000200214257f);
    for (float c : {0.000100950558f, 0.00134934322f, -0.00367342844f, 0.00573950773f,
                    -0.0076224613f, 0.00943887047f, 1.00167406f, 2.83297682f})
        p2 = Float(c) + p2 * w2;
    // Arrays compute both polynomials and choose per lane. x = 0.5 has w = 0.288 and takes p1; x =
    // 0.999 has w = 6.2 and takes p2. The final factor x restores the sign.
    if constexpr (is_jit_v<Float>)
        return select(w < Float(5.f), p1, p2) * x;
    else
        return (w < 5.f ? p1 : p2) * x;
}

/* Small vectors */
template <typename T, size_t N> Array<T, N> select(const mask_t<T> &mask, const Array<T, N> &t, const Array<T, N> &f) {
    Array<T, N> r;
    // One mask decides for all N components, so a lane takes its whole vector from t or from f.
    for (size_t i = 0; i < N; ++i)
        r[i] = select(mask, t[i], f[i]);
    return r;
}

/// Dot product; arrays accumulate it with fused multiply-adds.
template <typename T> T dot(const Array<T, 3> &a, const Array<T, 3> &b) {
    // The fused steps round differently from the plain sum, so float and array results can differ
    // in the last bits.
    if constexpr (is_jit_v<T>)
        return fmadd(a.z(), b.z(), fmadd(a.y(), b.y(), a.x() * b.x()));
    else
        return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
}
template <typename T> T squared_norm(const Array<T, 3> &v) { return dot(v, v); }
template <typename T> T norm(const Array<T, 3> &v) { return sqrt(squared_norm(v)); }
template <typename T> Array<T, 3> normalize(const Array<T, 3> &v) {
    // v must not be zero: the scale would be infinite and 0 times infinity is NaN. For (3, 0, 4)
    // the scale is 0.2, giving (0.6, 0, 0.8).
    T scale = rsqrt(squared_norm(v));
    return Array<T, 3>(v.x() * scale, v.y() * scale, v.z() * scale);
}

} // namespace zarn
