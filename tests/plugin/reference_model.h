/*
 * The model's value and density in double precision, written from the
 * published formulas rather than from the plugin: the Beckmann normal
 * density, the rational approximation of Smith's masking term for it
 * (Walter et al. 2007, eq. 27), the mix of a specular and a diffuse lobe,
 * a share absorbed. Tests compare the plugin's float results with it.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace plugin_test {

using Vector = std::array<double, 3>;

struct ReferenceModel {
    double absorption = 0.5, scattering = 0.5, width = 0.001;
    bool specular_lobe = true, diffuse_lobe = true;

    static constexpr double pi = 3.14159265358979323846;

    static double dot(const Vector &a, const Vector &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    static Vector half_vector(const Vector &wi, const Vector &wo) {
        Vector h{wi[0] + wo[0], wi[1] + wo[1], wi[2] + wo[2]};
        double length = std::sqrt(dot(h, h));
        return {h[0] / length, h[1] / length, h[2] / length};
    }
    double alpha() const { return std::max(width, 1e-4); }

    /// D(m) = exp(-tan² θm / α²) / (π α² cos⁴ θm), for m above the surface.
    double beckmann(const Vector &m) const {
        if (m[2] <= 0)
            return 0;
        double cos2 = m[2] * m[2], tan2 = (m[0] * m[0] + m[1] * m[1]) / cos2, a2 = alpha() * alpha();
        return std::exp(-tan2 / a2) / (pi * a2 * cos2 * cos2);
    }

    /// G1(v, m) with a = 1 / (α tan θv): 1 from a = 1.6 on, else (3.535 a + 2.181 a²) / (1 + 2.276 a + 2.577 a²).
    double masking(const Vector &v, const Vector &m) const {
        if (dot(v, m) * v[2] <= 0)
            return 0;
        double sin_v = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        if (sin_v == 0)
            return 1;
        double a = v[2] / (alpha() * sin_v);
        return a >= 1.6 ? 1 : (3.535 * a + 2.181 * a * a) / (1 + 2.276 * a + 2.577 * a * a);
    }

    /// The reflected value times cos θo: (1 - A) ((1 - S) D G1(wi) G1(wo) / (4 cos θi) + S cos θo / π).
    double value(const Vector &wi, const Vector &wo) const {
        if (!(wi[2] > 0 && wo[2] > 0))
            return 0;
        Vector h = half_vector(wi, wo);
        double specular = specular_lobe ? beckmann(h) * masking(wi, h) * masking(wo, h) / (4 * wi[2]) : 0;
        double diffuse = diffuse_lobe ? wo[2] / pi : 0;
        return (1 - absorption) * ((1 - scattering) * specular + scattering * diffuse);
    }

    /// The density of drawing wo: visible normals D G1(wi) / (4 cos θi), cosine-weighted diffuse, mixed by
    /// the scattering clamped to [0, 1], or the one enabled lobe alone.
    double density(const Vector &wi, const Vector &wo) const {
        if (!(wi[2] > 0 && wo[2] > 0) || !(specular_lobe || diffuse_lobe))
            return 0;
        Vector h = half_vector(wi, wo);
        double s = std::clamp(scattering, 0.0, 1.0);
        double diffuse_weight = specular_lobe && diffuse_lobe ? s : diffuse_lobe ? 1 : 0;
        return (1 - diffuse_weight) * beckmann(h) * masking(wi, h) / (4 * wi[2]) + diffuse_weight * wo[2] / pi;
    }
};

} // namespace plugin_test
