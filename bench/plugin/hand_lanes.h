/*
 * The lane types of the hand-written model: a plain float, or a register of
 * floats as wide as this CPU's widest vectors (GCC's vector extensions), and
 * the few functions the model needs over both. For floats they are the
 * standard ones and the array library's scalar elementary functions; for
 * registers, the same range reductions and polynomials written over whole
 * registers, so that a vectorised loop computes what a plain one computes.
 *
 * Masks are what comparisons give: bool for floats, a register of 0 / -1
 * integers for registers; select(mask, a, b) takes a where the mask is set.
 */
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "zarn/scalar_math.h"

namespace hand {

#if defined(__AVX512F__)
constexpr int width = 16;
#else
constexpr int width = 8;
#endif

typedef float Floats __attribute__((vector_size(4 * width)));
typedef int32_t Ints __attribute__((vector_size(4 * width)));
typedef uint32_t UInts __attribute__((vector_size(4 * width)));

template <typename T> struct LaneTraits;
template <> struct LaneTraits<float> {
    using Mask = bool;
    using UInt = uint32_t;
};
template <> struct LaneTraits<Floats> {
    using Mask = Ints;
    using UInt = UInts;
};
template <typename T> using MaskOf = typename LaneTraits<T>::Mask;
template <typename T> using UIntOf = typename LaneTraits<T>::UInt;

/* Loads and stores of one lane or one register */
inline float load(const float *p, float) { return *p; }
inline Floats load(const float *p, Floats) {
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float *p, float v) { *p = v; }
inline void store(float *p, const Floats &v) { std::memcpy(p, &v, sizeof v); }
inline void store(uint32_t *p, uint32_t v) { *p = v; }
inline void store(uint32_t *p, const UInts &v) { std::memcpy(p, &v, sizeof v); }

/* Plain floats */
inline float select(bool mask, float a, float b) { return mask ? a : b; }
inline uint32_t select(bool mask, uint32_t a, uint32_t b) { return mask ? a : b; }
inline float sqrt(float x) { return std::sqrt(x); }
inline float fma(float a, float b, float c) { return std::fma(a, b, c); }
inline float abs(float x) { return std::fabs(x); }
inline float min(float a, float b) { return std::fmin(a, b); }
inline float max(float a, float b) { return std::fmax(a, b); }
inline float exp(float x) { return zarn::scalar::exp(x); }
inline float log(float x) { return zarn::scalar::log(x); }
inline float erf(float x) { return zarn::scalar::erf(x); }
inline void sincos(float x, float &s, float &c) { zarn::scalar::sincos(x, s, c); }

/* Registers */
inline Floats select(const Ints &mask, const Floats &a, const Floats &b) { return mask ? a : b; }
inline UInts select(const Ints &mask, const UInts &a, const UInts &b) { return mask ? a : b; }
inline Floats min(const Floats &a, const Floats &b) { return b < a ? b : a; }
inline Floats max(const Floats &a, const Floats &b) { return a < b ? b : a; }

#if defined(__AVX512F__)
// The zero-masked forms: the plain ones leave GCC 12 warning about their
// undefined pass-through operand.
inline Floats sqrt(const Floats &x) { return (Floats) _mm512_maskz_sqrt_ps(0xffff, (__m512) x); }
inline Floats fma(const Floats &a, const Floats &b, const Floats &c) {
    return (Floats) _mm512_fmadd_ps((__m512) a, (__m512) b, (__m512) c);
}
inline Floats to_float(const Ints &k) { return (Floats) _mm512_maskz_cvtepi32_ps(0xffff, (__m512i) k); }
#else
inline Floats sqrt(const Floats &x) { return (Floats) _mm256_sqrt_ps((__m256) x); }
inline Floats fma(const Floats &a, const Floats &b, const Floats &c) {
#if defined(__FMA__)
    return (Floats) _mm256_fmadd_ps((__m256) a, (__m256) b, (__m256) c);
#else
    return a * b + c;
#endif
}
inline Floats to_float(const Ints &k) { return (Floats) _mm256_cvtepi32_ps((__m256i) k); }
#endif

// Bits as unsigned integers, as the scalar functions take them: their sums
// wrap around instead of overflowing.
inline UInts bits(const Floats &x) { return (UInts) x; }
inline Floats from_bits(const UInts &b) { return (Floats) b; }
inline Floats abs(const Floats &x) { return from_bits(bits(x) & 0x7fffffffu); }

namespace lanes {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float ln2_hi = 0x1.63p-1f, ln2_lo = -0x1.bd0106p-13f;

/// a * b + c, fused where the hardware has it (as the scalar functions do).
inline Floats madd(const Floats &a, const Floats &b, const Floats &c) {
#if defined(__FMA__)
    return fma(a, b, c);
#else
    return a * b + c;
#endif
}
inline Floats horner(const Floats &, float c0) { return Floats{} + c0; }
template <typename... C> Floats horner(const Floats &x, float c0, C... rest) {
    return madd(x, horner(x, rest...), Floats{} + c0);
}
inline Floats pow2(const Ints &k) { return from_bits(((UInts) k + 127u) << 23); }

} // namespace lanes

/// e^x = 2^n e^r, |r| <= ln 2 / 2, e^r = 1 + r + r^2 Q(r).
inline Floats exp(const Floats &x) {
    using namespace lanes;
    constexpr float shifter = 0x1.8p23f;
    Floats t = x * 1.44269502f;
    Floats shifted = t + shifter;
    Floats n = shifted - shifter;
    Ints k = (Ints) (bits(shifted) - bits(Floats{} + shifter));
    Floats r = madd(n, Floats{} - ln2_lo, madd(n, Floats{} - ln2_hi, x));
    Floats q = horner(r, 0.49999994f, 0.166665211f, 0.041668389f, 0.00836871006f, 0.00138146139f);
    Ints half = k >> 1;
    Floats y = (madd(r * r, q, r) + 1.f) * pow2(half) * pow2(k - half);
    y = x > 88.37626f ? inf : y;
    return x < -88.37626f ? 0.f : y;
}

/// log x = e ln 2 + log(1 + f), 1 + f in [sqrt(1/2), sqrt(2)).
inline Floats log(const Floats &x) {
    using namespace lanes;
    constexpr uint32_t sqrt_half = 0x3f3504f3u;
    Ints subnormal = x < 0x1p-126f;
    Floats normal = subnormal ? x * 0x1p23f : x;
    UInts offset = bits(normal) - sqrt_half;
    Floats e = to_float((Ints) offset >> 23) - (subnormal ? 23.f : 0.f);
    Floats f = from_bits((offset & 0x7fffffu) + sqrt_half) - 1.f;
    Floats q = horner(f, -0.499999881f, 0.333333254f, -0.250015825f, 0.200019747f, -0.166090831f, 0.14181824f,
                      -0.132429868f, 0.129044369f, -0.0762178451f);
    Floats y = madd(e, Floats{} + ln2_hi, f + madd(f * f, q, e * ln2_lo));
    y = x == inf ? inf : y;
    y = x == 0.f ? -inf : y;
    return x >= 0.f ? y : nan;
}

/// erf x = x + x P(x^2) for |x| < 1, else 1 - e^{Q(|x| - 1)}.
inline Floats erf(const Floats &x) {
    using namespace lanes;
    Floats a = min(abs(x), Floats{} + 4.f);
    Floats near = madd(a, horner(a * a, 0.128379166f, -0.37612626f, 0.112835854f, -0.0268538129f, 0.00518832775f,
                                 -0.000801019371f, 7.85386146e-05f),
                       a);
    Floats far = 1.f - exp(horner(a - 1.f, -1.84960556f, -2.6389668f, -0.84311831f, -0.0415006876f, 0.00989089161f,
                                  -0.00182616326f, 0.000185574012f));
    Floats magnitude = a < 1.f ? near : far;
    return from_bits(bits(magnitude) | (bits(x) & 0x80000000u));
}

/// x = n pi/2 + r, |r| <= pi/4, in hi + lo (Cody and Waite); the quadrant
/// picks and signs sin r and cos r.
inline void sincos(const Floats &x, Floats &s, Floats &c) {
    using namespace lanes;
    constexpr float shifter = 0x1.8p23f;
    constexpr float part1 = 0x1.92p0f, part2 = 0x1.fb4p-12f, part3 = 0x1.444p-24f, part4 = 0x1.68cp-39f,
                    part5 = 0x1.1a6264p-54f;
    Floats t = x * 0.636619747f;
    Floats shifted = t + shifter;
    Floats n = shifted - shifter;
    UInts quadrant = bits(shifted) - bits(Floats{} + shifter);
    Floats r = madd(-n, Floats{} + part2, madd(-n, Floats{} + part1, x)), lo = Floats{};
    for (float part : {part3, part4, part5}) {
        Floats b = n * part, difference = r - b;
        lo += (r - difference) - b;
        r = difference;
    }
    Floats clamped = min(max(r, Floats{} - 1.f), Floats{} + 1.f);
    lo = clamped == r ? lo : 0.f;
    Floats z = clamped * clamped;
    Floats sin_r = clamped + madd(clamped * z, horner(z, -0.166666552f, 0.0083321603f, -0.000195152825f), lo);
    Floats cos_r = 1.f + madd(z, horner(z, -0.5f, 0.0416666456f, -0.00138873165f, 2.44331568e-05f), -lo * clamped);
    Ints odd = (quadrant & 1u) != 0u;
    s = from_bits(bits(odd ? cos_r : sin_r) ^ ((quadrant & 2u) << 30));
    c = from_bits(bits(odd ? sin_r : cos_r) ^ (((quadrant + 1u) & 2u) << 30));
}

} // namespace hand
