// Gradients of eval and pdf in the differentiable variants against central
// differences of the scalar variant, taken in double.
#include <cmath>

#include "kelvane/parameter_gradients.h"
#include "lanes.h"
#include "plugin_fixture.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

constexpr double pi = 3.14159265358979323846;

struct Point {
    double absorption, scattering, width;
    double theta_i, phi_i, theta_o, phi_o; // degrees
};

// Away from the guards: lobes wide enough that D and G vary smoothly, the
// outgoing direction off the exact mirror direction so that it matters.
const Point points[] = {
    {0.2, 0.3, 0.1, 30, 0, 35, 175},
    {0.5, 0.5, 0.3, 60, 20, 50, 210},
    {0.1, 0.8, 0.05, 10, 0, 12, 183},
    {0.7, 0.1, 0.5, 75, 0, 40, 90},
};

Direction at_angle(double theta_deg, double phi_deg) {
    double t = theta_deg * pi / 180, p = phi_deg * pi / 180;
    return {float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))};
}

/// What the scalar variant computes at a point; `which` picks eval (summed
/// over channels) or pdf.
struct ScalarModel {
    enum Quantity { eval, pdf } which;
    double operator()(double absorption, double scattering, double width, Direction wi, Direction wo) const {
        auto object = create("scalar_acoustic", model_properties(absorption, scattering, width));
        auto *bsdf = static_cast<const kelvane::BSDF<float, kelvane::Spectrum<float, 1>> *>(object.get());
        kelvane::SurfaceInteraction<float, kelvane::Spectrum<float, 1>> si;
        si.wi = zarn::Array<float, 3>(wi[0], wi[1], wi[2]);
        zarn::Array<float, 3> o(wo[0], wo[1], wo[2]);
        kelvane::BSDFContext ctx;
        return which == eval ? bsdf->eval(ctx, si, o, true)[0] : bsdf->pdf(ctx, si, o, true);
    }
};

/// d/dx by central differences with a step relative to x (absolute for directions).
template <typename F> double central_difference(F &&f, double x, double h) { return (f(x + h) - f(x - h)) / (2 * h); }

/// The scalar derivatives of one quantity: lobe width, both textures, wi and wo.
struct Derivatives {
    double width, absorption, scattering;
    double wi[3], wo[3];
};

Derivatives scalar_derivatives(ScalarModel f, const Point &p) {
    Direction wi = at_angle(p.theta_i, p.phi_i), wo = at_angle(p.theta_o, p.phi_o);
    Derivatives d{};
    d.width = central_difference([&](double w) { return f(p.absorption, p.scattering, w, wi, wo); }, p.width,
                                 1e-2 * p.width);
    d.absorption = central_difference([&](double a) { return f(a, p.scattering, p.width, wi, wo); }, p.absorption,
                                      1e-2);
    d.scattering = central_difference([&](double s) { return f(p.absorption, s, p.width, wi, wo); }, p.scattering,
                                      1e-2);
    for (int k = 0; k < 3; ++k) {
        auto moved = [&](Direction d0, double x) {
            d0[k] = float(x);
            return d0;
        };
        d.wi[k] = central_difference([&](double x) { return f(p.absorption, p.scattering, p.width, moved(wi, x), wo); },
                                     wi[k], 1e-3);
        d.wo[k] = central_difference([&](double x) { return f(p.absorption, p.scattering, p.width, wi, moved(wo, x)); },
                                     wo[k], 1e-3);
    }
    return d;
}

template <typename Tag> Derivatives array_derivatives(const char *variant, ScalarModel::Quantity which, const Point &p) {
    using Float = typename Tag::Float;
    auto object = create(variant, model_properties(p.absorption, p.scattering, p.width));

    kelvane::ParameterGradients<Float> parameters(object.get()); // the lobe width and both textures
    std::vector<std::string> names;
    for (const auto &parameter : parameters.parameters())
        names.push_back(parameter.name);
    EXPECT_EQ(names, (std::vector<std::string>{"absorption", "scattering", "specular_lobe_width"}));

    Direction wi_d = at_angle(p.theta_i, p.phi_i), wo_d = at_angle(p.theta_o, p.phi_o);
    kelvane::SurfaceInteraction<Float, typename Tag::Spectrum> si;
    zarn::Array<Float, 3> wo;
    for (int k = 0; k < 3; ++k) {
        si.wi[k] = Float(wi_d[k]);
        si.wi[k].enable_grad();
        wo[k] = Float(wo_d[k]);
        wo[k].enable_grad();
    }
    auto *bsdf = static_cast<const typename Tag::BSDF *>(object.get());
    kelvane::BSDFContext ctx;
    zarn::mask_t<Float> active(true);
    Float quantity(0.f);
    if (which == ScalarModel::eval) {
        auto value = bsdf->eval(ctx, si, wo, active);
        quantity = value[0];
        for (size_t c = 1; c < Tag::Spectrum::Size; ++c)
            quantity = quantity + value[c];
        quantity = quantity * Float(1.f / Tag::Spectrum::Size); // equal channels: the mean is the acoustic value
    } else {
        quantity = bsdf->pdf(ctx, si, wo, active);
    }
    ad_backward(quantity.index());

    // One variable per channel in rgb: the sum moves with the texture's value.
    std::vector<float> gradients = parameters.gradients();
    Derivatives d{};
    d.absorption = gradients.at(0);
    d.scattering = gradients.at(1);
    d.width = gradients.at(2);
    for (int k = 0; k < 3; ++k) {
        d.wi[k] = si.wi[k].grad().read(0);
        d.wo[k] = wo[k].grad().read(0);
    }
    return d;
}

// Central differences of float evaluations carry about 1e-7 |f| / h of
// noise; the tolerance allows that plus 0.1% of the derivative (seen: up to 0.03%).
void expect_close(double ad, double fd, double noise, const char *what) {
    EXPECT_NEAR(ad, fd, 1e-3 * std::fabs(fd) + noise) << what;
}

class Gradients : public LeakCheck, public ::testing::WithParamInterface<const char *> {};

TEST_P(Gradients, OfEvalAndPdfMatchCentralDifferences) {
    for (ScalarModel::Quantity which : {ScalarModel::eval, ScalarModel::pdf}) {
        for (const Point &p : points) {
            SCOPED_TRACE(::testing::Message() << (which == ScalarModel::eval ? "eval" : "pdf") << " at width "
                                              << p.width << ", incidence " << p.theta_i);
            ScalarModel f{which};
            Derivatives fd = scalar_derivatives(f, p);
            Derivatives ad = with_variant(GetParam(), [&](auto tag) {
                if constexpr (decltype(tag)::is_array)
                    return array_derivatives<decltype(tag)>(GetParam(), which, p);
                else
                    return Derivatives{};
            });
            double value = f(p.absorption, p.scattering, p.width, at_angle(p.theta_i, p.phi_i),
                             at_angle(p.theta_o, p.phi_o));
            expect_close(ad.width, fd.width, 1e-5 * value / p.width, "d/d specular_lobe_width");
            expect_close(ad.absorption, fd.absorption, 1e-5 * value, "d/d absorption");
            expect_close(ad.scattering, fd.scattering, 1e-5 * value, "d/d scattering");
            for (int k = 0; k < 3; ++k) {
                expect_close(ad.wi[k], fd.wi[k], 1e-4 * value, "d/d wi");
                expect_close(ad.wo[k], fd.wo[k], 1e-4 * value, "d/d wo");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Differentiable, Gradients,
                         ::testing::Values("llvm_ad_acoustic", "cuda_ad_acoustic", "llvm_ad_rgb", "cuda_ad_rgb"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace plugin_test
