/*
 * The model's eval, pdf and sample written by hand over plain floats, as a
 * user who needs no gradients would: every lobe enabled, uniform textures,
 * one function per lane. The formulas are those of the plugin, step for
 * step; the elementary functions are the array library's own scalar ones,
 * which vectorise.
 */
#pragma once

#include <cmath>
#include <cstddef>

#include "zarn/math.h"
#include "zarn/scalar_math.h"

namespace hand {

constexpr float pi = 3.1415927f, inv_pi = 0.31830987f, inv_sqrt_pi = 0.5641896f;

struct V3 {
    float x, y, z;
};

inline float clamp(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }
inline float rsqrt(float x) { return 1.f / std::sqrt(x); }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 normalize(V3 v) {
    float inv = rsqrt(dot(v, v));
    return {v.x * inv, v.y * inv, v.z * inv};
}

/// Uniform textures per channel and the lobe width (already floored).
template <int Channels> struct Params {
    float absorption[Channels], scattering[Channels];
    float alpha;
};

inline float beckmann_d(V3 m, float alpha) {
    float s = (m.x / alpha) * (m.x / alpha) + (m.y / alpha) * (m.y / alpha);
    float z2 = m.z * m.z;
    float d = zarn::scalar::exp(-s / z2) / (pi * alpha * alpha * (z2 * z2));
    return m.z * d > 1e-20f ? d : 0.f;
}

inline float smith_g1(V3 v, V3 m, float alpha) {
    float t = (alpha * v.x) * (alpha * v.x) + (alpha * v.y) * (alpha * v.y);
    float a = rsqrt(t / (v.z * v.z)), a2 = a * a;
    float g = a >= 1.6f ? 1.f : (3.535f * a + 2.181f * a2) / (1.f + 2.276f * a + 2.577f * a2);
    g = t == 0.f ? 1.f : g;
    return dot(v, m) * v.z <= 0.f ? 0.f : g;
}

template <int C> void eval(const Params<C> &p, V3 wi, V3 wo, float *value) {
    bool valid = wi.z > 0.f && wo.z > 0.f;
    V3 h = normalize({wi.x + wo.x, wi.y + wo.y, wi.z + wo.z});
    float specular = beckmann_d(h, p.alpha) * smith_g1(wi, h, p.alpha) * smith_g1(wo, h, p.alpha) / (4.f * wi.z);
    float diffuse = wo.z * inv_pi;
    for (int c = 0; c < C; ++c) {
        float v = (1.f - p.absorption[c]) * ((1.f - p.scattering[c]) * specular + p.scattering[c] * diffuse);
        value[c] = valid ? v : 0.f;
    }
}

template <int C> float pdf(const Params<C> &p, V3 wi, V3 wo) {
    bool valid = wi.z > 0.f && wo.z > 0.f;
    float s = clamp(p.scattering[0], 0.f, 1.f);
    V3 h = normalize({wi.x + wo.x, wi.y + wo.y, wi.z + wo.z});
    float specular = beckmann_d(h, p.alpha) * smith_g1(wi, h, p.alpha) / (4.f * wi.z);
    float density = s * (wo.z * inv_pi) + (1.f - s) * specular;
    return valid ? density : 0.f;
}

/// A visible normal of the lobe for wi (slopes by inverting the visible CDF).
inline V3 visible_normal(V3 wi, float u1, float u2, float alpha) {
    V3 w = normalize({alpha * wi.x, alpha * wi.y, wi.z});
    float r2 = std::fma(w.x, w.x, w.y * w.y), rho = rsqrt(r2);
    bool along_normal = std::fabs(r2) <= 2.3841858e-7f;
    float cos_phi = along_normal ? 1.f : clamp(w.x * rho, -1.f, 1.f);
    float sin_phi = along_normal ? 0.f : clamp(w.y * rho, -1.f, 1.f);

    float sin_i = std::sqrt(std::fmax(std::fma(-w.z, w.z, 1.f), 0.f));
    float tan_i = sin_i / w.z, cot_i = 1.f / tan_i;
    float e = zarn::scalar::erf(cot_i);
    float ux = std::fmax(std::fmin(u1, 0.999999f), 1e-6f), uy = std::fmax(std::fmin(u2, 0.999999f), 1e-6f);
    float x = e - (e + 1.f) * zarn::scalar::erf(std::sqrt(-zarn::scalar::log(ux)));
    float k = tan_i * inv_sqrt_pi;
    float target = ux * ((e + 1.f) + k * zarn::scalar::exp(-(cot_i * cot_i)));
    for (int step = 0; step < 3; ++step) {
        float s = zarn::erfinv(x);
        float f = ((1.f + x) + k * zarn::scalar::exp(-(s * s))) - target;
        x = x - f / (1.f - s * tan_i);
    }
    float sx = zarn::erfinv(x), sy = zarn::erfinv(std::fma(2.f, uy, -1.f));
    float tx = std::fma(cos_phi, sx, -(sin_phi * sy)) * alpha;
    float ty = std::fma(sin_phi, sx, cos_phi * sy) * alpha;
    return normalize({-tx, -ty, 1.f});
}

inline V3 cosine_hemisphere(float u1, float u2) {
    float a = std::fma(2.f, u1, -1.f), b = std::fma(2.f, u2, -1.f);
    bool b_dominates = std::fabs(a) < std::fabs(b);
    float r = b_dominates ? b : a, other = b_dominates ? a : b;
    float phi = (0.78539819f * other) / r;
    phi = b_dominates ? 1.5707964f - phi : phi;
    phi = a == 0.f && b == 0.f ? 0.f : phi;
    float s, c;
    zarn::scalar::sincos(phi, s, c);
    float px = r * c, py = r * s;
    return {px, py, std::sqrt(std::fmax(1.f - std::fma(py, py, px * px), 0.f))};
}

template <int C> struct Sample {
    V3 wo;
    float pdf;
    unsigned lobe;
    float weight[C];
};

template <int C> Sample<C> sample(const Params<C> &p, V3 wi, float u0, float u1, float u2) {
    Sample<C> out{};
    float s = clamp(p.scattering[0], 0.f, 1.f);
    bool valid = wi.z > 0.f, take_specular = valid && u0 > s, take_diffuse = valid && u0 <= s;
    V3 m = visible_normal(wi, u1, u2, p.alpha);
    float factor = 2.f * dot(wi, m);
    V3 specular{std::fma(m.x, factor, -wi.x), std::fma(m.y, factor, -wi.y), std::fma(m.z, factor, -wi.z)};
    V3 diffuse = cosine_hemisphere(u1, u2);
    out.wo = take_specular ? specular : take_diffuse ? diffuse : V3{0.f, 0.f, 0.f};
    out.lobe = take_diffuse ? 1u : 0u;
    out.pdf = valid ? pdf(p, wi, out.wo) : 0.f;
    float value[C];
    eval(p, wi, out.wo, value);
    bool weighted = valid && out.pdf > 0.f;
    for (int c = 0; c < C; ++c)
        out.weight[c] = weighted ? value[c] / out.pdf : 0.f;
    return out;
}

} // namespace hand
