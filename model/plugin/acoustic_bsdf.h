/*
 * AcousticBSDF: how sound reflects off a surface. A share `absorption` of the
 * incident energy is absorbed; the rest is split by `scattering` between a
 * narrow Beckmann microfacet lobe (component 0, roughness
 * `specular_lobe_width`) and an ideal diffuse lobe (component 1).
 *
 * Conventions: directions are unit vectors in the local shading frame, the
 * normal is +z, so a cosine to the normal is a z component. Values returned
 * by eval already include the outgoing cosine. Written once for all
 * variants: per-lane choices are select() (a plain conditional for floats),
 * per-call choices (which lobes the context enables) are ordinary branches.
 * Scalar variants return early with zeros; array variants compute every lane
 * and zero the inactive ones.
 */
#pragma once

#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>

#include "kelvane/bsdf.h"
#include "kelvane/properties.h"
#include "kelvane/texture.h"
#include "model/microfacet/microfacet_distribution.h"
#include "model/plugin/array_text.h"
#include "zarn/math.h"

namespace acoustic {

using zarn::select;

/// Lobe flag words: bit 0x8 marks the specular lobe, 0x2 the diffuse one.
constexpr uint32_t specular_lobe_flags = 0x8008, diffuse_lobe_flags = 0x8002;
constexpr uint32_t specular_bit = 0x8, diffuse_bit = 0x2;
constexpr uint32_t all_lobes = 0xFFFFFFFFu;

inline bool lobe_enabled(const kelvane::BSDFContext &ctx, uint32_t component, uint32_t bit) {
    return (ctx.enabled_flags == all_lobes || (ctx.enabled_flags & bit) != 0) &&
           (ctx.component == all_lobes || ctx.component == component);
}

template <typename Float, typename Spectrum> class AcousticBSDF final : public kelvane::BSDF<Float, Spectrum> {
public:
    using Types = kelvane::VariantTypes<Float, Spectrum>;
    using Mask = typename Types::Mask;
    using UInt32 = typename Types::UInt32;
    using Vector3f = typename Types::Vector3f;
    using Point2f = typename Types::Point2f;
    using SurfaceInteraction3f = typename Types::SurfaceInteraction3f;
    using BSDFSample3f = typename Types::BSDFSample3f;
    using Texture = kelvane::Texture<Float, Spectrum>;
    using Distribution = microfacet::MicrofacetDistribution<Float, Spectrum>;
    using Base = kelvane::BSDF<Float, Spectrum>;
    using Base::combined_flags;
    using Base::component_flags;

    static constexpr bool is_array = zarn::is_jit_v<Float>;
    static constexpr float inv_pi = 0.31830987f;

    explicit AcousticBSDF(const kelvane::Properties &props)
        : Base(props), m_absorption(texture(props, "absorption")), m_scattering(texture(props, "scattering")),
          m_distribution_kind(0), m_specular_lobe_width(lobe_width(props)), m_visible_normals(true) {
        component_flags.push_back(specular_lobe_flags);
        component_flags.push_back(diffuse_lobe_flags);
        combined_flags = component_flags[0] | component_flags[1];
    }

    std::string_view class_name() const override { return "AcousticBSDF"; }

    const kelvane::ref<Texture> &absorption() const { return m_absorption; }
    const kelvane::ref<Texture> &scattering() const { return m_scattering; }
    const Float &specular_lobe_width() const { return m_specular_lobe_width; }

    /* Parameters */

    void traverse(kelvane::ParameterCallback *cb) override {
        cb->report_object("absorption", m_absorption.get(), 0);
        cb->report_object("scattering", m_scattering.get(), 0);
        cb->report_value("specular_lobe_width", &m_specular_lobe_width, 2, typeid(Float));
    }

    void visit_variables(void *payload, zarn::VariableVisitor visitor) override {
        if (!jit_flag(JitFlag_EnableObjectTraversal))
            return;
        if (m_absorption)
            m_absorption->visit_variables(payload, visitor);
        if (m_scattering)
            m_scattering->visit_variables(payload, visitor);
        if constexpr (is_array)
            visitor(payload, m_specular_lobe_width.index(), "", "");
    }

    void update_variables(void *payload, zarn::VariableUpdater updater) override {
        if (!jit_flag(JitFlag_EnableObjectTraversal))
            return;
        if (m_absorption)
            m_absorption->update_variables(payload, updater);
        if (m_scattering)
            m_scattering->update_variables(payload, updater);
        if constexpr (is_array) {
            // The updater's result is borrowed: take our own reference.
            uint64_t replacement = updater(payload, m_specular_lobe_width.index(), "", "");
            m_specular_lobe_width = Float::borrow(replacement);
        }
    }

    std::string to_string() const override {
        std::ostringstream oss;
        oss << "AcousticBSDF[" << std::endl
            << "  absorption = " << kelvane::string::indent(object_text(m_absorption.get()), 2) << "," << std::endl
            << "  scattering = " << kelvane::string::indent(object_text(m_scattering.get()), 2) << "," << std::endl
            << "  specular_lobe_width = " << kelvane::string::indent(width_text(), 2) << "," << std::endl
            << "]";
        return oss.str();
    }

    /* Evaluation */

    Spectrum eval(const kelvane::BSDFContext &ctx, const SurfaceInteraction3f &si, const Vector3f &wo,
                  Mask active = true) const override {
        bool has_specular = lobe_enabled(ctx, 0, specular_bit);
        bool has_diffuse = lobe_enabled(ctx, 1, diffuse_bit);
        Float cos_i = si.wi.z(), cos_o = wo.z();

        Mask valid = above_surface(cos_i, cos_o);
        if constexpr (is_array)
            valid = active && valid;
        if (!has_specular && !has_diffuse)
            return zero_spectrum();
        if constexpr (!is_array) {
            if (!valid)
                return zero_spectrum();
        }

        Float specular(0.f);
        if (has_specular) {
            Distribution distribution(m_distribution_kind, m_specular_lobe_width, m_visible_normals);
            Vector3f H = half_vector(si.wi, wo);
            Float D = distribution.eval(H);
            Float G = distribution.masking(si.wi, H) * distribution.masking(wo, H);
            specular = D * G / (Float(4.f) * cos_i);
        }
        Float diffuse = has_diffuse ? Float(cos_o * Float(inv_pi)) : Float(0.f);

        Spectrum A = m_absorption->eval(si, valid);
        Spectrum S = m_scattering->eval(si, valid);
        Spectrum one(Float(1.f));
        Spectrum value = (one - A) * ((one - S) * Spectrum(specular) + S * Spectrum(diffuse));
        return select_spectrum(valid, value);
    }

    /* Density */

    Float pdf(const kelvane::BSDFContext &ctx, const SurfaceInteraction3f &si, const Vector3f &wo,
              Mask active = true) const override {
        bool has_specular = lobe_enabled(ctx, 0, specular_bit);
        bool has_diffuse = lobe_enabled(ctx, 1, diffuse_bit);
        Float cos_i = si.wi.z(), cos_o = wo.z();

        Mask valid = active && above_surface(cos_i, cos_o);
        if (!has_specular && !has_diffuse)
            return Float(0.f);
        if constexpr (!is_array) {
            if (!valid)
                return 0.f;
        }

        Float s = clamped_scattering(si, valid);
        auto [specular_weight, diffuse_weight] = lobe_weights(has_specular, has_diffuse, s);

        Vector3f H = half_vector(si.wi, wo);
        Distribution distribution(m_distribution_kind, m_specular_lobe_width, m_visible_normals);
        // Visible-normal density of H times the Jacobian of reflection
        Float G1 = distribution.masking(si.wi, H);
        Float D = distribution.eval(H);
        Float specular = (D * G1) / (Float(4.f) * cos_i);

        Float density = diffuse_weight * (cos_o * Float(inv_pi)) + specular_weight * specular;
        return select(valid, density, Float(0.f));
    }

    /* Sampling */

    std::pair<BSDFSample3f, Spectrum> sample(const kelvane::BSDFContext &ctx, const SurfaceInteraction3f &si,
                                             Float sample1, const Point2f &sample2,
                                             Mask active = true) const override {
        bool has_specular = lobe_enabled(ctx, 0, specular_bit);
        bool has_diffuse = lobe_enabled(ctx, 1, diffuse_bit);

        Mask valid = si.wi.z() > Float(0.f);
        if constexpr (is_array)
            valid = active && valid;

        BSDFSample3f bs = zero_record();
        Spectrum weight = zero_spectrum();
        if (!has_specular && !has_diffuse)
            return {bs, weight};
        if constexpr (!is_array) {
            if (!valid)
                return {bs, weight};
        }

        Float s = clamped_scattering(si, valid);
        auto [take_specular, take_diffuse] = choose_lobe(has_specular, has_diffuse, sample1, s, valid);

        if constexpr (is_array) {
            // Both lobes for every lane, merged by the choice
            Vector3f wo_specular = specular_direction(si.wi, sample2);
            Vector3f wo_diffuse = cosine_hemisphere(sample2);
            bs.wo = select(take_specular, wo_specular, bs.wo);
            bs.sampled_lobe = select(take_specular, UInt32(0u), bs.sampled_lobe);
            bs.sampled_flags = select(take_specular, UInt32(specular_bit), bs.sampled_flags);
            bs.wo = select(take_diffuse, wo_diffuse, bs.wo);
            bs.sampled_lobe = select(take_diffuse, UInt32(1u), bs.sampled_lobe);
            bs.sampled_flags = select(take_diffuse, UInt32(diffuse_bit), bs.sampled_flags);
        } else {
            if (take_specular) {
                bs.wo = specular_direction(si.wi, sample2);
                bs.sampled_flags = specular_bit;
                bs.sampled_lobe = 0;
            } else if (take_diffuse) {
                bs.wo = cosine_hemisphere(sample2);
                bs.sampled_flags = diffuse_bit;
                bs.sampled_lobe = 1;
            }
        }

        Float d = AcousticBSDF::pdf(ctx, si, bs.wo, valid);
        bs.pdf = d;
        valid = valid && (d > Float(0.f));
        Spectrum v = AcousticBSDF::eval(ctx, si, bs.wo, valid);
        if constexpr (is_array) {
            weight = select_spectrum(valid, v * Spectrum(zarn::rcp(d)));
        } else if (valid) {
            Float inv_d = 1.f / d;
            weight = v * Spectrum(inv_d);
        }
        return {bs, weight};
    }

private:
    /* Construction helpers */

    static kelvane::ref<Texture> texture(const kelvane::Properties &props, const char *name) {
        kelvane::ref<kelvane::Object> object =
            props.get_texture_impl(name, std::string_view(Texture::Variant), false, false, 0.5);
        return kelvane::ref<Texture>(static_cast<Texture *>(object.get()));
    }

    static Float lobe_width(const kelvane::Properties &props) {
        int64_t index = props.key_index("specular_lobe_width");
        float width = 0.001f;
        if (index != -1) {
            if (const int64_t *integer = props.get_impl<int64_t>(index, false, true))
                width = static_cast<float>(*integer);
            else
                width = static_cast<float>(*props.get_impl<double>(index, true, true));
        }
        return Float(width);
    }

    /* Text */

    static std::string object_text(const kelvane::Object *object) {
        std::ostringstream oss;
        oss << object;
        return oss.str();
    }

    std::string width_text() const {
        if constexpr (is_array) {
            return array_text(m_specular_lobe_width);
        } else {
            std::ostringstream oss;
            oss << m_specular_lobe_width;
            return oss.str();
        }
    }

    /* Shared pieces of eval, pdf and sample */

    static Mask above_surface(const Float &cos_i, const Float &cos_o) {
        return (cos_i > Float(0.f)) && (cos_o > Float(0.f));
    }

    static Spectrum zero_spectrum() { return Spectrum(Float(0.f)); }

    static Spectrum select_spectrum(const Mask &mask, const Spectrum &value) {
        Spectrum result;
        for (size_t i = 0; i < Spectrum::Size; ++i)
            result[i] = select(mask, value[i], Float(0.f));
        return result;
    }

    static BSDFSample3f zero_record() {
        BSDFSample3f bs;
        bs.wo = Vector3f(Float(0.f), Float(0.f), Float(0.f));
        bs.pdf = Float(0.f);
        bs.eta = Float(0.f);
        bs.sampled_flags = UInt32(0u);
        bs.sampled_lobe = UInt32(0u);
        return bs;
    }

    /// H = (wi + wo) / |wi + wo|
    static Vector3f half_vector(const Vector3f &wi, const Vector3f &wo) {
        Vector3f sum = wi + wo;
        if constexpr (is_array) {
            return zarn::normalize(sum);
        } else {
            float length = zarn::norm(sum);
            return Vector3f(sum.x() / length, sum.y() / length, sum.z() / length);
        }
    }

    /// The first channel of `scattering`, clamped to [0, 1] (a NaN stays).
    Float clamped_scattering(const SurfaceInteraction3f &si, const Mask &active) const {
        Spectrum S = m_scattering->eval(si, active);
        return zarn::min(zarn::max(S[0], Float(0.f)), Float(1.f));
    }

    static std::pair<Float, Float> lobe_weights(bool has_specular, bool has_diffuse, const Float &s) {
        if (has_specular && has_diffuse)
            return {Float(1.f) - s, s};
        if (has_specular)
            return {Float(1.f), Float(0.f)};
        return {Float(0.f), Float(1.f)};
    }

    /// Masks of the lanes that take the specular and the diffuse lobe.
    static std::pair<Mask, Mask> choose_lobe(bool has_specular, bool has_diffuse, const Float &sample1,
                                             const Float &s, const Mask &active) {
        if (has_specular && has_diffuse)
            return {(sample1 > s) && active, (sample1 <= s) && active};
        if (has_specular)
            return {active, Mask(false)};
        return {Mask(false), active};
    }

    /// Reflection of wi about a visible normal: 2 (wi . m) m - wi
    Vector3f specular_direction(const Vector3f &wi, const Point2f &sample2) const {
        Distribution distribution(m_distribution_kind, m_specular_lobe_width, m_visible_normals);
        Vector3f m = distribution.sample(wi, sample2);
        Float factor = Float(2.f) * zarn::dot(wi, m);
        return Vector3f(zarn::fmadd(m.x(), factor, -wi.x()), zarn::fmadd(m.y(), factor, -wi.y()),
                        zarn::fmadd(m.z(), factor, -wi.z()));
    }

    /// Cosine-weighted hemisphere by the concentric disk mapping (Shirley and
    /// Chiu 1997), projected up onto the hemisphere.
    static Vector3f cosine_hemisphere(const Point2f &sample2) {
        constexpr float pi_over_4 = 0.78539819f, pi_over_2 = 1.5707964f;
        Float a = zarn::fmadd(Float(2.f), sample2.x(), Float(-1.f));
        Float b = zarn::fmadd(Float(2.f), sample2.y(), Float(-1.f));
        Float r, phi;
        if constexpr (is_array) {
            Mask b_dominates = zarn::abs(a) < zarn::abs(b);
            r = select(b_dominates, b, a);
            Float r_other = select(b_dominates, a, b);
            phi = (Float(pi_over_4) * r_other) / r;
            phi = select(b_dominates, Float(pi_over_2) - phi, phi);
            phi = select((a == Float(0.f)) && (b == Float(0.f)), Float(0.f), phi);
        } else if (a == 0.f && b == 0.f) {
            r = 0.f;
            phi = 0.f;
        } else if (zarn::abs(b) > zarn::abs(a)) {
            r = b;
            phi = pi_over_2 - (pi_over_4 * a) / b;
        } else {
            r = a;
            phi = (pi_over_4 * b) / a;
        }
        auto [sin_phi, cos_phi] = zarn::sincos(phi);
        Float px = r * cos_phi, py = r * sin_phi;
        Float radius2;
        if constexpr (is_array)
            radius2 = zarn::fmadd(py, py, px * px);
        else
            radius2 = px * px + py * py;
        Float z = zarn::safe_sqrt(Float(1.f) - radius2);
        return Vector3f(px, py, z);
    }

    kelvane::ref<Texture> m_absorption;
    kelvane::ref<Texture> m_scattering;
    uint32_t m_distribution_kind;
    Float m_specular_lobe_width;
    bool m_visible_normals;
};

} // namespace acoustic
