// Physics of the model by quadrature over the hemisphere: densities
// integrate to one, energy is conserved, the diffuse part is reciprocal.
#include <cmath>

#include "lanes.h"
#include "plugin_fixture.h"
#include "reference_model.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

constexpr double pi = 3.14159265358979323846;
using Tag = VariantTag<float, kelvane::Spectrum<float, 1>>;

struct Model {
    kelvane::ref<kelvane::Object> object;
    const Tag::BSDF *bsdf() const { return static_cast<const Tag::BSDF *>(object.get()); }
    kelvane::SurfaceInteraction<float, kelvane::Spectrum<float, 1>> incident(double theta) const {
        kelvane::SurfaceInteraction<float, kelvane::Spectrum<float, 1>> si;
        si.wi = zarn::Array<float, 3>(float(std::sin(theta)), 0.f, float(std::cos(theta)));
        return si;
    }
};

Model model(double absorption, double scattering, double width) {
    return {create("scalar_acoustic", model_properties(absorption, scattering, width))};
}

/// Integrates f(wo) over the sphere of outgoing directions, by the half
/// vector h (wo = 2 (wi.h) h - wi, d omega_o = 4 (wi.h) d omega_h), with the
/// polar angle of h substituted by tan(theta_h) / alpha so that the
/// quadrature follows the lobe however narrow it is. f takes wo in double.
template <typename F> double integrate_by_half_vector(double theta_i, double alpha, F &&f) {
    const int nt = 3000, nphi = 256;
    const double t_max = 12;
    double wix = std::sin(theta_i), wiz = std::cos(theta_i), sum = 0;
    for (int i = 0; i < nt; ++i) {
        double t = (i + 0.5) * t_max / nt, theta = std::atan(alpha * t);
        double dtheta = alpha / (1 + alpha * alpha * t * t) * t_max / nt;
        for (int j = 0; j < nphi; ++j) {
            double phi = (j + 0.5) * 2 * pi / nphi;
            double hx = std::sin(theta) * std::cos(phi), hy = std::sin(theta) * std::sin(phi), hz = std::cos(theta);
            double dot = wix * hx + wiz * hz;
            if (dot <= 0)
                continue;
            Vector wo{2 * dot * hx - wix, 2 * dot * hy, 2 * dot * hz - wiz};
            sum += f(wo) * 4 * dot * std::sin(theta) * dtheta * (2 * pi / nphi);
        }
    }
    return sum;
}

zarn::Array<float, 3> single(const Vector &v) { return {float(v[0]), float(v[1]), float(v[2])}; }

/// The specular lobe alone, in double precision.
ReferenceModel specular_reference(double absorption, double scattering, double width) {
    ReferenceModel model{.absorption = absorption, .scattering = scattering, .width = width};
    model.diffuse_lobe = false;
    return model;
}

kelvane::BSDFContext only(uint32_t component) {
    kelvane::BSDFContext ctx;
    ctx.component = component;
    return ctx;
}

struct Config {
    double width, theta_deg;
};
const Config configs[] = {{0.001, 0}, {0.001, 60}, {0.001, 89}, {0.05, 30}, {0.05, 85}, {0.3, 0},
                          {0.3, 60},  {0.3, 89},   {1.0, 30},   {1.0, 85}};

class Energy : public LeakCheck {};

// Float against double on the same nodes: the rounding of single values averages out to
// below 1e-6 of the total.
constexpr double quadrature_tolerance = 1e-5;

// The rational masking term exceeds the exact Smith term by up to 0.31%, and
// so may the specular density's total. Where the lobe reaches below the
// surface, what it loses there is the double-precision model's loss.
TEST_F(Energy, SpecularDensityIntegratesToAtMostOne) {
    for (Config c : configs) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " incidence " << c.theta_deg);
        Model m = model(0.5, 0.5, c.width);
        double theta = c.theta_deg * pi / 180;
        auto si = m.incident(theta);
        double alpha = std::max(c.width, 1e-4);
        double total = integrate_by_half_vector(theta, alpha, [&](const Vector &wo) {
            return m.bsdf()->pdf(only(0), si, single(wo), true);
        });
        ReferenceModel reference = specular_reference(0.5, 0.5, c.width);
        Vector wi{si.wi.x(), si.wi.y(), si.wi.z()};
        double expected = integrate_by_half_vector(theta, alpha, [&](const Vector &wo) {
            return reference.density(wi, wo);
        });
        EXPECT_LE(total, 1.0031);
        EXPECT_NEAR(total, expected, quadrature_tolerance * expected);
        // Where the lobe stays above the surface nothing is lost.
        if (c.width * std::tan(theta) < 0.1) {
            EXPECT_NEAR(total, 1.0, 3.2e-3);
        }
    }
}

TEST_F(Energy, AlbedoNeverExceedsWhatIsNotAbsorbed) {
    const double absorption = 0.2, scattering = 0.3;
    for (Config c : configs) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " incidence " << c.theta_deg);
        Model m = model(absorption, scattering, c.width);
        double theta = c.theta_deg * pi / 180;
        auto si = m.incident(theta);
        double alpha = std::max(c.width, 1e-4);
        double specular = integrate_by_half_vector(theta, alpha, [&](const Vector &wo) {
            return m.bsdf()->eval(only(0), si, single(wo), true)[0];
        });
        ReferenceModel reference = specular_reference(absorption, scattering, c.width);
        Vector wi{si.wi.x(), si.wi.y(), si.wi.z()};
        double expected = integrate_by_half_vector(theta, alpha, [&](const Vector &wo) {
            return reference.value(wi, wo);
        });
        EXPECT_NEAR(specular, expected, quadrature_tolerance * expected);
        double albedo = specular + (1 - absorption) * scattering; // the diffuse lobe reflects all it gets
        EXPECT_LE(albedo, (1 - absorption) * 1.0031);
        if (c.width * std::tan(theta) < 0.1) {
            EXPECT_NEAR(albedo, 1 - absorption, 3.2e-3);
        }
    }
}

TEST_F(Energy, DiffuseDensityIntegratesToOne) {
    Model m = model(0.5, 0.5, 0.1);
    auto si = m.incident(0.7);
    const int n = 400;
    double total = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double cos_t = (i + 0.5) / n, phi = (j + 0.5) * 2 * pi / n, sin_t = std::sqrt(1 - cos_t * cos_t);
            zarn::Array<float, 3> wo(float(sin_t * std::cos(phi)), float(sin_t * std::sin(phi)), float(cos_t));
            total += m.bsdf()->pdf(only(1), si, wo, true) * (1.0 / n) * (2 * pi / n);
        }
    EXPECT_NEAR(total, 1.0, 1e-4);
}

TEST_F(Energy, DiffusePartIsReciprocal) {
    Model m = model(0.3, 0.6, 0.1);
    for (double a : {0.1, 0.6, 1.2})
        for (double b : {0.2, 0.9, 1.5}) {
            auto si_a = m.incident(a), si_b = m.incident(b);
            zarn::Array<float, 3> wo_b(-si_b.wi.x(), 0.f, si_b.wi.z()), wo_a(-si_a.wi.x(), 0.f, si_a.wi.z());
            double f_ab = m.bsdf()->eval(only(1), si_a, wo_b, true)[0] / wo_b.z();
            double f_ba = m.bsdf()->eval(only(1), si_b, wo_a, true)[0] / wo_a.z();
            EXPECT_NEAR(f_ab, f_ba, 1e-6) << a << " " << b;
        }
}

} // namespace
} // namespace plugin_test
