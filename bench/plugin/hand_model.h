/*
 * The model's eval, pdf and sample written by hand, as a user who needs no
 * gradients would: every lobe enabled, uniform textures. Written once over
 * the lane type T (hand_lanes.h): a plain float, one lane per call, or a
 * register of floats, `width` lanes per call. The formulas are those of the
 * plugin, step for step; the elementary functions are the array library's
 * scalar ones, or the same polynomials over registers.
 */
#pragma once

#include <cstddef>

#include "hand_lanes.h"

namespace hand {

constexpr float pi = 3.1415927f, inv_pi = 0.31830987f, inv_sqrt_pi = 0.5641896f;

// Adding to a zero T broadcasts v over a register and leaves a float as it is; select, min and max
// need every operand to be a T.
template <typename T> T splat(float v) { return T{} + v; }

template <typename T> struct V3 {
    T x, y, z;
};

// A NaN fails both comparisons and passes through, so callers must mask it themselves.
template <typename T> T clamp(const T &x, float lo, float hi) {
    return select(x < lo, splat<T>(lo), select(x > hi, splat<T>(hi), x));
}
template <typename T> T rsqrt(const T &x) { return 1.f / sqrt(x); }
template <typename T> T dot(const V3<T> &a, const V3<T> &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
template <typename T> V3<T> normalize(const V3<T> &v) {
    T inv = rsqrt(dot(v, v));
    return {v.x * inv, v.y * inv, v.z * inv};
}
template <typename T> V3<T> select(const MaskOf<T> &mask, const V3<T> &a, const V3<T> &b) {
    return {select(mask, a.x, b.x), select(mask, a.y, b.y), select(mask, a.z, b.z)};
}

/// Uniform textures per channel and the lobe width (already floored).
template <int Channels> struct Params {
    // Only scattering[0] decides between the lobes in pdf and sample; the other channels affect
    // eval alone.
    float absorption[Channels], scattering[Channels];
    // Must be above zero, since beckmann_d divides by it.
    float alpha;
};

// Expects a unit m. At m.z = 0 the quotient is 0 / 0, and the NaN fails the comparison, so
// grazing, downward and negligible cases all return zero.
template <typename T> T beckmann_d(const V3<T> &m, float alpha) {
    T s = (m.x / alpha) * (m.x / alpha) + (m.y / alpha) * (m.y / alpha);
    T z2 = m.z * m.z;
    T d = exp(-s / z2) / (pi * alpha * alpha * (z2 * z2));
    return select(m.z * d > 1e-20f, d, T{});
}

template <typename T> T smith_g1(const V3<T> &v, const V3<T> &m, float alpha) {
    T t = (alpha * v.x) * (alpha * v.x) + (alpha * v.y) * (alpha * v.y);
    T a = rsqrt(t / (v.z * v.z)), a2 = a * a;
    T g = select(a >= 1.6f, splat<T>(1.f), (3.535f * a + 2.181f * a2) / (1.f + 2.276f * a + 2.577f * a2));
    g = select(t == 0.f, splat<T>(1.f), g);
    return select(dot(v, m) * v.z <= 0.f, T{}, g);
}

// The cosine of wo is already in the result: it multiplies diffuse and has cancelled out of
// specular's denominator. Invalid lanes are computed too and dropped by the select. With
// absorption 0.3 and scattering 0.4, v = 0.42 specular + 0.28 diffuse.
template <typename T, int C> void eval(const Params<C> &p, const V3<T> &wi, const V3<T> &wo, T *value) {
    MaskOf<T> valid = wi.z > 0.f && wo.z > 0.f;
    V3<T> h = normalize(V3<T>{wi.x + wo.x, wi.y + wo.y, wi.z + wo.z});
    T specular = beckmann_d(h, p.alpha) * smith_g1(wi, h, p.alpha) * smith_g1(wo, h, p.alpha) / (4.f * wi.z);
    T diffuse = wo.z * inv_pi;
    for (int c = 0; c < C; ++c) {
        T v = (1.f - p.absorption[c]) * ((1.f - p.scattering[c]) * specular + p.scattering[c] * diffuse);
        value[c] = select(valid, v, T{});
    }
}

// Density of the whole mixture, whichever lobe produced wo. The clamped s must match the one in
// sample, or the weights would be biased. The factor dot(wi, h) of the visible-normal density
// cancels against the reflection Jacobian.
template <typename T, int C> T pdf(const Params<C> &p, const V3<T> &wi, const V3<T> &wo) {
    MaskOf<T> valid = wi.z > 0.f && wo.z > 0.f;
    float s = p.scattering[0] < 0.f ? 0.f : p.scattering[0] > 1.f ? 1.f : p.scattering[0];
    V3<T> h = normalize(V3<T>{wi.x + wo.x, wi.y + wo.y, wi.z + wo.z});
    T specular = beckmann_d(h, p.alpha) * smith_g1(wi, h, p.alpha) / (4.f * wi.z);
    T density = s * (wo.z * inv_pi) + (1.f - s) * specular;
    return select(valid, density, T{});
}

/// Giles, "Approximating the erfinv function" (2010), single precision.
template <typename T> T erfinv(const T &x) {
    // The factored form of 1 - x^2 keeps precision near |x| = 1. Both polynomials are evaluated,
    // and w < 5 picks the first up to |x| of about 0.9966.
    T w = -log((1.f - x) * (1.f + x));
    T w1 = w - 2.5f;
    T p1 = splat<T>(2.81022636e-08f);
    for (float c : {3.43273939e-07f, -3.5233877e-06f, -4.39150654e-06f, 0.00021858087f, -0.00125372503f,
                    -0.00417768164f, 0.246640727f, 1.50140941f})
        p1 = c + p1 * w1;
    T w2 = sqrt(w) - 3.f;
    T p2 = splat<T>(-0.000200214257f);
    for (float c : {0.000100950558f, 0.00134934322f, -0.00367342844f, 0.00573950773f, -0.0076224613f,
                    0.00943887047f, 1.00167406f, 2.83297682f})
        p2 = c + p2 * w2;
    return select(w < 5.f, p1, p2) * x;
}

/// A visible normal of the lobe for wi (slopes by inverting the visible CDF).
template <typename T> V3<T> visible_normal(const V3<T> &wi, const T &u1, const T &u2, float alpha) {
    const T one = splat<T>(1.f);
    V3<T> w = normalize(V3<T>{alpha * wi.x, alpha * wi.y, wi.z});
    T r2 = fma(w.x, w.x, w.y * w.y), rho = rsqrt(r2);
    // Near the normal the azimuth is undefined and rho may be infinite, so phi = 0 is taken
    // instead.
    MaskOf<T> along_normal = abs(r2) <= 2.3841858e-7f;
    T cos_phi = select(along_normal, one, clamp(w.x * rho, -1.f, 1.f));
    T sin_phi = select(along_normal, T{}, clamp(w.y * rho, -1.f, 1.f));

    T sin_i = sqrt(max(fma(-w.z, w.z, one), T{}));
    T tan_i = sin_i / w.z, cot_i = 1.f / tan_i;
    T e = erf(cot_i);
    // Keeps the logarithm finite and the argument of erfinv for sy strictly inside (-1, 1).
    T ux = max(min(u1, splat<T>(0.999999f)), splat<T>(1e-6f));
    T uy = max(min(u2, splat<T>(0.999999f)), splat<T>(1e-6f));
    T x = e - (e + 1.f) * erf(sqrt(-log(ux)));
    T k = tan_i * inv_sqrt_pi;
    T target = ux * ((e + 1.f) + k * exp(-(cot_i * cot_i)));
    // Newton's method on x = erf(slope); the derivative of f reduces to 1 - s tan_i. The fixed
    // step count lets all lanes of a register run together.
    for (int step = 0; step < 3; ++step) {
        T s = erfinv(x);
        T f = ((1.f + x) + k * exp(-(s * s))) - target;
        x = x - f / (1.f - s * tan_i);
    }
    T sx = erfinv(x), sy = erfinv(fma(splat<T>(2.f), uy, splat<T>(-1.f)));
    // Rotates the slopes back to the azimuth of wi, then undoes the stretch by alpha.
    T tx = fma(cos_phi, sx, -(sin_phi * sy)) * alpha;
    T ty = fma(sin_phi, sx, cos_phi * sy) * alpha;
    return normalize(V3<T>{-tx, -ty, one});
}

/// Cosine-weighted hemisphere by the concentric disk mapping.
template <typename T> V3<T> cosine_hemisphere(const T &u1, const T &u2) {
    T a = fma(splat<T>(2.f), u1, splat<T>(-1.f)), b = fma(splat<T>(2.f), u2, splat<T>(-1.f));
    MaskOf<T> b_dominates = abs(a) < abs(b);
    // r keeps its sign, which reaches the opposite half of the disk: u1 = 0.5, u2 = 0.25 gives r =
    // -0.5, phi = pi/2 and the point (0, -0.5).
    T r = select(b_dominates, b, a), other = select(b_dominates, a, b);
    T phi = (0.78539819f * other) / r;
    phi = select(b_dominates, 1.5707964f - phi, phi);
    // The centre of the square gives 0 / 0 above, and that NaN would spread to the direction.
    phi = select(a == 0.f && b == 0.f, T{}, phi);
    T s, c;
    sincos(phi, s, c);
    T px = r * c, py = r * s;
    return {px, py, sqrt(max(1.f - fma(py, py, px * px), T{}))};
}

template <typename T, int C> struct Sample {
    V3<T> wo;
    T pdf;
    UIntOf<T> lobe;
    T weight[C];
};

// u0 picks the lobe, while u1 and u2 feed both candidates. With s = 0.4, u0 = 0.4 goes diffuse and
// 0.5 specular.
template <typename T, int C> Sample<T, C> sample(const Params<C> &p, const V3<T> &wi, const T &u0, const T &u1,
                                                 const T &u2) {
    Sample<T, C> out{};
    float s = p.scattering[0] < 0.f ? 0.f : p.scattering[0] > 1.f ? 1.f : p.scattering[0];
    MaskOf<T> valid = wi.z > 0.f, take_specular = valid && u0 > s, take_diffuse = valid && u0 <= s;
    V3<T> m = visible_normal(wi, u1, u2, p.alpha);
    T factor = 2.f * dot(wi, m);
    V3<T> specular{fma(m.x, factor, -wi.x), fma(m.y, factor, -wi.y), fma(m.z, factor, -wi.z)};
    V3<T> diffuse = cosine_hemisphere(u1, u2);
    out.wo = select(take_specular, specular, select(take_diffuse, diffuse, V3<T>{}));
    // Lobe 0 covers invalid lanes as well as specular ones.
    out.lobe = select(take_diffuse, UIntOf<T>{} + 1u, UIntOf<T>{});
    out.pdf = select(valid, pdf(p, wi, out.wo), T{});
    T value[C];
    eval(p, wi, out.wo, value);
    // A specular reflection may end below the surface, where pdf is zero; its weight becomes zero
    // instead of 0 / 0.
    MaskOf<T> weighted = valid && out.pdf > 0.f;
    for (int c = 0; c < C; ++c)
        out.weight[c] = select(weighted, value[c] / out.pdf, T{});
    return out;
}

} // namespace hand
