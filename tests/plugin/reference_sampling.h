/*
 * The model's drawing of directions in double precision, derived again from
 * the distributions rather than from the plugin's steps: the diffuse lobe by
 * Shirley and Chiu's concentric disk mapping lifted onto the hemisphere; the
 * specular lobe by reflecting wi about a normal visible from it (Heitz and
 * d'Eon 2014), whose slope is found by solving its distribution function to
 * convergence where the plugin takes a fixed number of Newton steps.
 *
 * Local frame with +z the normal; directions unit length; sample numbers in
 * [0, 1), clamped to [1e-6, 0.999999] for the slope as the model does.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "reference_model.h"

namespace plugin_test {

struct ReferenceSampling {
    static constexpr double pi = ReferenceModel::pi;

    /// The x of [lo, hi] where the increasing f reaches `target`, by bisection to the last bit.
    template <typename F> static double solve_increasing(F &&f, double target, double lo, double hi) {
        for (int i = 0; i < 200 && lo < hi; ++i) {
            double mid = 0.5 * (lo + hi);
            if (mid == lo || mid == hi)
                break;
            (f(mid) < target ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }

    static double erfinv(double y) {
        return solve_increasing([](double x) { return std::erf(x); }, y, -7, 7);
    }

    static double clamp_sample(double u) { return std::clamp(u, 1e-6, 0.999999); }

    /// Diffuse: the square [0, 1)² onto the unit disk, square rings to circles, then up onto the hemisphere.
    static Vector cosine_hemisphere(std::array<double, 2> u) {
        double a = 2 * u[0] - 1, b = 2 * u[1] - 1, r = 0, phi = 0;
        if (std::fabs(a) >= std::fabs(b) && a != 0) {
            r = a;
            phi = pi / 4 * (b / a);
        } else if (b != 0) {
            r = b;
            phi = pi / 2 - pi / 4 * (a / b);
        }
        double x = r * std::cos(phi), y = r * std::sin(phi);
        return {x, y, std::sqrt(std::max(0.0, 1 - x * x - y * y))};
    }

    /// A slope of the unit-roughness Beckmann distribution visible from elevation cos_theta at azimuth 0.
    /// Along x the visible slopes have the density (1 - x tan θ) exp(-x²) for x < cot θ, whose integral
    /// from -∞ to x is in proportion to 1 + erf(x) + tan θ / √π exp(-x²); along y they are Gaussian.
    static std::array<double, 2> visible_unit_slope(double cos_theta, std::array<double, 2> u) {
        double tan_theta = std::sqrt(1 - cos_theta * cos_theta) / cos_theta;
        double k = tan_theta / std::sqrt(pi);
        auto cumulative = [&](double x) {
            return x < 1 / tan_theta ? 1 + std::erf(x) + k * std::exp(-x * x) : cumulative_total(tan_theta);
        };
        double x = solve_increasing(cumulative, clamp_sample(u[0]) * cumulative_total(tan_theta), -7,
                                    std::min(7.0, 1 / tan_theta));
        return {x, erfinv(2 * clamp_sample(u[1]) - 1)};
    }
    static double cumulative_total(double tan_theta) {
        double cot = 1 / tan_theta;
        return 1 + std::erf(cot) + tan_theta / std::sqrt(pi) * std::exp(-cot * cot);
    }

    /// A normal of the Beckmann distribution of roughness alpha, visible from wi: stretch wi to unit
    /// roughness, draw a slope there, turn it to wi's azimuth, unstretch.
    static Vector visible_normal(const Vector &wi, double alpha, std::array<double, 2> u) {
        Vector w{alpha * wi[0], alpha * wi[1], wi[2]};
        double length = std::sqrt(ReferenceModel::dot(w, w)), sin_theta = std::hypot(w[0], w[1]) / length;
        double cos_phi = sin_theta > 0 ? w[0] / std::hypot(w[0], w[1]) : 1;
        double sin_phi = sin_theta > 0 ? w[1] / std::hypot(w[0], w[1]) : 0;
        auto [sx, sy] = visible_unit_slope(w[2] / length, u);
        double tx = alpha * (cos_phi * sx - sin_phi * sy), ty = alpha * (sin_phi * sx + cos_phi * sy);
        double norm = std::sqrt(tx * tx + ty * ty + 1);
        return {-tx / norm, -ty / norm, 1 / norm};
    }

    /// Specular: wi reflected about a visible normal, 2 (wi . m) m - wi.
    static Vector specular_direction(const Vector &wi, double width, std::array<double, 2> u) {
        Vector m = visible_normal(wi, std::max(width, 1e-4), u);
        double f = 2 * ReferenceModel::dot(wi, m);
        return {f * m[0] - wi[0], f * m[1] - wi[1], f * m[2] - wi[2]};
    }
};

} // namespace plugin_test
