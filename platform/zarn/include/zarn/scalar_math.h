/*
 * Single-precision elementary functions for plain floats. The array
 * library's evaluators call the same functions lane by lane, so scalar and
 * array code agree to the bit on them.
 *
 * Each is a range reduction, a minimax polynomial and a few selects: no
 * tables, no branches on the value, no calls into the C library, so a loop
 * over them vectorises. They rely on strict IEEE arithmetic (no -ffast-math).
 * Errors stay within 2 ulp of the correctly rounded result (exp, log and
 * erf everywhere, sincos for |x| <= 12868).
 *
 * Special values: exp underflows to 0 below -88.37626 and overflows to +inf
 * above 88.37626; log(+-0) = -inf, log(+inf) = +inf, log of a negative number
 * or NaN is NaN; sincos(+-inf) = NaN; erf is exactly +-1 for |x| >= 3.92;
 * NaN gives NaN throughout.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace zarn::scalar {
namespace detail {

/// a * b + c, fused where the hardware has it.
inline float madd(float a, float b, float c) {
#if defined(__FMA__)
    return __builtin_fmaf(a, b, c);
#else
    return a * b + c;
#endif
}

/// c0 + x (c1 + x (c2 + ...)).
inline float horner(float, float c0) { return c0; }
template <typename... C> float horner(float x, float c0, C... rest) {
    return madd(x, horner(x, rest...), c0);
}

inline uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }
inline float from_bits(uint32_t b) { return std::bit_cast<float>(b); }
inline float abs(float x) { return from_bits(bits(x) & 0x7fffffffu); }
inline float with_sign_of(float magnitude, float sign) {
    return from_bits(bits(magnitude) | (bits(sign) & 0x80000000u));
}

/// t rounded to the nearest integer (ties to even) for |t| < 2^22, as a
/// float and as an integer, read from the bits of t + 1.5 * 2^23.
struct Rounded {
    float value;
    int32_t integer;
};
inline Rounded round_nearest(float t) {
    constexpr float shifter = 0x1.8p23f;
    float shifted = t + shifter;
    return {shifted - shifter, static_cast<int32_t>(bits(shifted) - bits(shifter))};
}

/// 2^k for k in [-126, 127].
inline float pow2(int32_t k) { return from_bits(static_cast<uint32_t>(k + 127) << 23); }

/// p * 2^k for k in [-252, 254]: two normal factors, so only the last
/// product rounds, and only when it is subnormal.
inline float scale(float p, int32_t k) {
    int32_t half = k >> 1;
    return p * pow2(half) * pow2(k - half);
}

/* Cody-Waite splits: the leading parts have few bits, so n * part is exact. */
constexpr float ln2_hi = 0x1.63p-1f, ln2_lo = -0x1.bd0106p-13f;
constexpr float half_pi_1 = 0x1.92p0f, half_pi_2 = 0x1.fb4p-12f, half_pi_3 = 0x1.444p-24f,
                half_pi_4 = 0x1.68cp-39f, half_pi_5 = 0x1.1a6264p-54f;

/// r - b, with the rounding error added to lo (Fast2Sum: |r| >= |b|, or
/// the difference is exact).
inline float subtract_tracked(float r, float b, float &lo) {
    float difference = r - b;
    lo += (r - difference) - b;
    return difference;
}

/// x - n pi/2 as hi + lo. The first two steps are exact; the later ones
/// keep their rounding errors in lo.
struct Reduced {
    float hi, lo;
};
inline Reduced reduce(float x, float n) {
    float r = madd(-n, half_pi_2, madd(-n, half_pi_1, x)), lo = 0.f;
    r = subtract_tracked(r, n * half_pi_3, lo);
    r = subtract_tracked(r, n * half_pi_4, lo);
    r = subtract_tracked(r, n * half_pi_5, lo);
    // Clamped beyond the accurate range, so the polynomials stay bounded.
    float clamped = r > 1.f ? 1.f : r < -1.f ? -1.f : r;
    return {clamped, clamped == r ? lo : 0.f};
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

} // namespace detail

/// e^x = 2^n e^r, |r| <= ln 2 / 2, e^r = 1 + r + r^2 Q(r).
inline float exp(float x) {
    using namespace detail;
    Rounded n = round_nearest(x * 1.44269502f);
    float r = madd(n.value, -ln2_lo, madd(n.value, -ln2_hi, x));
    float q = horner(r, 0.49999994f, 0.166665211f, 0.041668389f, 0.00836871006f, 0.00138146139f);
    float y = scale(madd(r * r, q, r) + 1.f, n.integer);
    y = x > 88.37626f ? inf : y;
    return x < -88.37626f ? 0.f : y;
}

/// log x = e ln 2 + log(1 + f), 1 + f in [sqrt(1/2), sqrt(2)),
/// log(1 + f) = f + f^2 Q(f).
inline float log(float x) {
    using namespace detail;
    constexpr uint32_t sqrt_half = 0x3f3504f3u;
    bool subnormal = x < 0x1p-126f;
    float normal = subnormal ? x * 0x1p23f : x;
    uint32_t offset = bits(normal) - sqrt_half;
    float e = static_cast<float>(static_cast<int32_t>(offset) >> 23) - (subnormal ? 23.f : 0.f);
    float f = from_bits((offset & 0x7fffffu) + sqrt_half) - 1.f;
    float q = horner(f, -0.499999881f, 0.333333254f, -0.250015825f, 0.200019747f, -0.166090831f,
                     0.14181824f, -0.132429868f, 0.129044369f, -0.0762178451f);
    float y = madd(e, ln2_hi, f + madd(f * f, q, e * ln2_lo));
    y = x == inf ? inf : y;
    y = x == 0.f ? -inf : y;
    return x >= 0.f ? y : nan;
}

/// x = n pi/2 + r, |r| <= pi/4; the quadrant n mod 4 picks and signs
/// sin r = r + r^3 S(r^2) and cos r = 1 - r^2/2 + r^4 C(r^2).
/// Accurate to 2 ulp for |x| <= 12868 (n < 2^13, where every n * part
/// is exact); beyond, r is clamped, so results stay finite in [-1, 1].
inline void sincos(float x, float &s, float &c) {
    using namespace detail;
    Rounded n = round_nearest(x * 0.636619747f);
    Reduced r = reduce(x, n.value);
    float z = r.hi * r.hi;
    float sin_r = r.hi + madd(r.hi * z, horner(z, -0.166666552f, 0.0083321603f, -0.000195152825f), r.lo);
    float cos_r = 1.f + madd(z, horner(z, -0.5f, 0.0416666456f, -0.00138873165f, 2.44331568e-05f), -r.lo * r.hi);

    uint32_t quadrant = static_cast<uint32_t>(n.integer);
    bool odd = quadrant & 1u;
    s = from_bits(bits(odd ? cos_r : sin_r) ^ ((quadrant & 2u) << 30));
    c = from_bits(bits(odd ? sin_r : cos_r) ^ (((quadrant + 1u) & 2u) << 30));
}

/// erf x = x + x P(x^2) for |x| < 1, else 1 - e^{Q(|x| - 1)}, Q ~ log erfc;
/// |x| is clamped to 4, where erfc is below half an ulp of 1.
inline float erf(float x) {
    using namespace detail;
    float a = abs(x);
    a = a > 4.f ? 4.f : a;
    float near = madd(a, horner(a * a, 0.128379166f, -0.37612626f, 0.112835854f, -0.0268538129f,
                                0.00518832775f, -0.000801019371f, 7.85386146e-05f), a);
    float far = 1.f - exp(horner(a - 1.f, -1.84960556f, -2.6389668f, -0.84311831f, -0.0415006876f,
                                 0.00989089161f, -0.00182616326f, 0.000185574012f));
    return with_sign_of(a < 1.f ? near : far, x);
}

} // namespace zarn::scalar
