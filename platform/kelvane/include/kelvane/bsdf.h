/*
 * BSDF<Float, Spectrum>: the base of every surface scattering model.
 *
 * Conventions: every direction is in the local shading frame, whose z axis
 * is the surface normal, and unit length. eval returns the scattered value
 * already multiplied by the outgoing cosine; pdf is per unit solid angle;
 * sample returns the drawn direction with the weight eval / pdf.
 *
 * The order of the virtual operations is part of the plugin interface:
 * after those of Object come the ones declared here, in declaration order.
 * A model fills combined_flags and component_flags (one word per lobe) in
 * its constructor; the base leaves them empty.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvane/bsdf_context.h"
#include "kelvane/jit_object.h"
#include "kelvane/properties.h"
#include "kelvane/variant_types.h"
#include "kelvane/variants.h"

namespace kelvane {

template <typename Float, typename Spectrum> class BSDF : public JitObject<BSDF<Float, Spectrum>> {
public:
    using Types = VariantTypes<Float, Spectrum>;
    using Mask = typename Types::Mask;
    using Vector3f = typename Types::Vector3f;
    using Point2f = typename Types::Point2f;
    using Color3f = typename Types::Color3f;
    using Frame3f = typename Types::Frame3f;
    using SurfaceInteraction3f = typename Types::SurfaceInteraction3f;
    using BSDFSample3f = typename Types::BSDFSample3f;

    virtual std::pair<BSDFSample3f, Spectrum> sample(const BSDFContext &ctx, const SurfaceInteraction3f &si,
                                                     Float sample1, const Point2f &sample2,
                                                     Mask active = true) const {
        (void) ctx, (void) si, (void) sample1, (void) sample2, (void) active;
        not_implemented("sample");
    }

    virtual Spectrum eval(const BSDFContext &ctx, const SurfaceInteraction3f &si, const Vector3f &wo,
                          Mask active = true) const {
        (void) ctx, (void) si, (void) wo, (void) active;
        not_implemented("eval");
    }

    virtual Float pdf(const BSDFContext &ctx, const SurfaceInteraction3f &si, const Vector3f &wo,
                      Mask active = true) const {
        (void) ctx, (void) si, (void) wo, (void) active;
        not_implemented("pdf");
    }

    virtual std::pair<Spectrum, Float> eval_pdf(const BSDFContext &ctx, const SurfaceInteraction3f &si,
                                                const Vector3f &wo, Mask active = true) const {
        return {eval(ctx, si, wo, active), pdf(ctx, si, wo, active)};
    }

    virtual std::tuple<Spectrum, Float, BSDFSample3f, Spectrum>
    eval_pdf_sample(const BSDFContext &ctx, const SurfaceInteraction3f &si, const Vector3f &wo, Float sample1,
                    const Point2f &sample2, Mask active = true) const {
        auto [value, density] = eval_pdf(ctx, si, wo, active);
        auto [record, weight] = sample(ctx, si, sample1, sample2, active);
        return {std::move(value), std::move(density), std::move(record), std::move(weight)};
    }

    /// What passes straight through the surface; by default nothing.
    virtual Spectrum eval_null_transmission(const SurfaceInteraction3f &si, Mask active = true) const {
        (void) si, (void) active;
        return Spectrum(Float(0.f));
    }

    virtual bool has_attribute(std::string_view name, Mask active = true) const {
        (void) name, (void) active;
        return false;
    }

    virtual Spectrum eval_attribute(std::string_view name, const SurfaceInteraction3f &si,
                                    Mask active = true) const {
        (void) si, (void) active;
        no_attribute(name);
    }

    virtual Float eval_attribute_1(std::string_view name, const SurfaceInteraction3f &si,
                                   Mask active = true) const {
        (void) si, (void) active;
        no_attribute(name);
    }

    virtual Color3f eval_attribute_3(std::string_view name, const SurfaceInteraction3f &si,
                                     Mask active = true) const {
        (void) si, (void) active;
        no_attribute(name);
    }

    /// By default π times eval for normal incidence and exit, wi = wo = +z:
    /// the albedo of a Lambertian surface.
    virtual Spectrum eval_diffuse_reflectance(const SurfaceInteraction3f &si, Mask active = true) const {
        SurfaceInteraction3f normal_si = si;
        Vector3f normal(Float(0.f), Float(0.f), Float(1.f));
        normal_si.wi = normal;
        return eval(BSDFContext{}, normal_si, normal, active) * Spectrum(Float(3.1415927f));
    }

    /// The shading frame; by default the local frame itself.
    virtual Frame3f sh_frame(const SurfaceInteraction3f &si, Mask active = true) const {
        (void) si, (void) active;
        return Frame3f::identity();
    }

    ObjectType type() const override { return ObjectType::BSDF; }
    std::string_view variant_name() const override { return variant_name_of<Float, Spectrum>(); }

    uint32_t combined_flags = 0;
    std::vector<uint32_t> component_flags;

protected:
    explicit BSDF(const Properties &props) { this->set_id(props.id()); }

private:
    [[noreturn]] void not_implemented(const char *op) const {
        throw std::logic_error(std::string(this->class_name()) + "::" + op + " is not implemented");
    }
    [[noreturn]] void no_attribute(std::string_view name) const {
        throw std::invalid_argument(std::string(this->class_name()) + ": no attribute \"" + std::string(name) + "\"");
    }
};

} // namespace kelvane
