/*
 * The Beckmann microfacet distribution of the specular lobe: the density of
 * facet normals, Smith's masking term, and the sampling of visible normals.
 *
 * Conventions: local shading frame with the surface normal along +z; every
 * direction and normal is unit length and is not normalised here. A
 * distribution is a short-lived value, built on the stack by each call of the
 * model and dropped before it returns. Written once for plain floats and for
 * arrays: per-lane choices are select(), a plain conditional for floats.
 */
#pragma once

#include <cstdint>
#include <utility>

#include "zarn/math.h"
#include "zarn/traversable_base.h"

namespace microfacet {

using zarn::select;

template <typename Float, typename Spectrum> class MicrofacetDistribution : public zarn::TraversableBase {
public:
    using Mask = zarn::mask_t<Float>;
    using Vector2f = zarn::Array<Float, 2>;
    using Vector3f = zarn::Array<Float, 3>;
    using Point2f = zarn::Array<Float, 2>;
    using Normal3f = zarn::Array<Float, 3>;

    static constexpr float min_roughness = 1e-4f;
    static constexpr float pi = 3.1415927f;
    static constexpr float inv_sqrt_pi = 0.5641896f;

    /// `kind` 0 is the Beckmann distribution, the only one there is.
    MicrofacetDistribution(uint32_t kind, Float alpha, bool visible_normals)
        : m_kind(kind), m_roughness_u(alpha), m_roughness_v(alpha), m_visible_normals(visible_normals) {
        m_roughness_u = raise_to_min_roughness(m_roughness_u);
        m_roughness_v = raise_to_min_roughness(m_roughness_v);
    }

    uint32_t kind() const { return m_kind; }
    const Float &roughness_u() const { return m_roughness_u; }
    const Float &roughness_v() const { return m_roughness_v; }
    bool visible_normals() const { return m_visible_normals; }

    /// Normal density D(m).
    Float eval(const Normal3f &m) const {
        Float s = zarn::sqr(m.x() / m_roughness_u) + zarn::sqr(m.y() / m_roughness_v);
        Float z2 = m.z() * m.z();
        Float D = zarn::exp(-s / z2) / (Float(pi) * m_roughness_u * m_roughness_v * (z2 * z2));
        // Too small to matter, below the surface, or NaN.
        return select(m.z() * D > Float(1e-20f), D, Float(0.f));
    }

    /// Smith's masking term G1(v, m), by its rational approximation
    /// (Walter et al. 2007, eq. 27).
    Float masking(const Vector3f &v, const Normal3f &m) const {
        Float t = zarn::sqr(m_roughness_u * v.x()) + zarn::sqr(m_roughness_v * v.y());
        Float tan2 = t / zarn::sqr(v.z());
        Float a = zarn::rsqrt(tan2);
        Float a2 = a * a;
        Float rational = (Float(3.535f) * a + Float(2.181f) * a2) /
                         (Float(1.f) + Float(2.276f) * a + Float(2.577f) * a2);
        Float g = select(a >= Float(1.6f), Float(1.f), rational);
        g = select(t == Float(0.f), Float(1.f), g);
        // v on the far side of the facet, or in the surface plane.
        return select(zarn::dot(v, m) * v.z() <= Float(0.f), Float(0.f), g);
    }

    /// Draws a normal from those visible from `wi` (Heitz and d'Eon 2014).
    Normal3f sample(const Vector3f &wi, const Point2f &u) const {
        // Stretch to unit roughness
        Vector3f w(m_roughness_u * wi.x(), m_roughness_v * wi.y(), wi.z());
        Float length = zarn::norm(w);
        w = Vector3f(w.x() / length, w.y() / length, w.z() / length);

        auto [sin_phi, cos_phi] = azimuth_sincos(w);
        Vector2f slope = sample_unit_slope(w.z(), u);

        // Rotate back to the incident azimuth and unstretch
        Float tx = zarn::fmadd(cos_phi, slope.x(), -(sin_phi * slope.y())) * m_roughness_u;
        Float ty = zarn::fmadd(sin_phi, slope.x(), cos_phi * slope.y()) * m_roughness_v;
        return zarn::normalize(Normal3f(-tx, -ty, Float(1.f)));
    }

    /// A slope of the unit-roughness distribution seen from elevation
    /// cos_theta_i and azimuth 0, by inverting the conditional distribution of
    /// its x component in the domain erf(slope).
    Vector2f sample_unit_slope(const Float &cos_theta_i, const Point2f &sample) const {
        Float sin_theta_i = zarn::safe_sqrt(zarn::fmadd(-cos_theta_i, cos_theta_i, Float(1.f)));
        Float tan_theta_i = sin_theta_i / cos_theta_i;
        Float cot_theta_i = zarn::rcp(tan_theta_i);
        Float e = zarn::erf(cot_theta_i);

        Float ux = zarn::max(zarn::min(sample.x(), Float(0.999999f)), Float(1e-6f));
        Float uy = zarn::max(zarn::min(sample.y(), Float(0.999999f)), Float(1e-6f));

        Float x = e - (e + Float(1.f)) * zarn::erf(zarn::sqrt(-zarn::log(ux)));
        Float k = tan_theta_i * Float(inv_sqrt_pi);
        Float target = ux * ((e + Float(1.f)) + k * zarn::exp(-(cot_theta_i * cot_theta_i)));

        // Three Newton steps, always: the work must not depend on the data
        for (int step = 0; step < 3; ++step) {
            Float s = zarn::erfinv(x);
            Float f = ((Float(1.f) + x) + k * zarn::exp(-(s * s))) - target;
            Float df = Float(1.f) - s * tan_theta_i;
            x = x - f / df;
        }
        return Vector2f(zarn::erfinv(x), zarn::erfinv(zarn::fmadd(Float(2.f), uy, Float(-1.f))));
    }

    /// (sin phi, cos phi) of the azimuth of v; (0, 1) along the normal.
    static std::pair<Float, Float> azimuth_sincos(const Vector3f &v) {
        Float r2 = zarn::fmadd(v.x(), v.x(), v.y() * v.y());
        Float rho = zarn::rsqrt(r2);
        Float cos_phi = clamp_unit(v.x() * rho);
        Float sin_phi = clamp_unit(v.y() * rho);
        auto along_normal = zarn::abs(r2) <= Float(2.3841858e-7f);
        return {select(along_normal, Float(0.f), sin_phi), select(along_normal, Float(1.f), cos_phi)};
    }

    void visit_variables(void *payload, zarn::VariableVisitor visitor) override {
        if (!jit_flag(JitFlag_EnableObjectTraversal))
            return;
        if constexpr (zarn::is_jit_v<Float>) {
            visitor(payload, m_roughness_u.index(), "", "");
            visitor(payload, m_roughness_v.index(), "", "");
        }
    }

    void update_variables(void *payload, zarn::VariableUpdater updater) override {
        if (!jit_flag(JitFlag_EnableObjectTraversal))
            return;
        if constexpr (zarn::is_jit_v<Float>) {
            m_roughness_u = Float::borrow(updater(payload, m_roughness_u.index(), "", ""));
            m_roughness_v = Float::borrow(updater(payload, m_roughness_v.index(), "", ""));
        }
    }

private:
    static Float raise_to_min_roughness(const Float &alpha) {
        return zarn::max(alpha, Float(min_roughness)); // keeps a NaN
    }
    static Float clamp_unit(const Float &x) { return zarn::min(zarn::max(x, Float(-1.f)), Float(1.f)); }

    uint32_t m_kind;
    Float m_roughness_u;
    Float m_roughness_v;
    bool m_visible_normals;
};

} // namespace microfacet
