/*
 * Maps points of the unit square to outgoing directions and back, so that densities can be
 * integrated over the same cells in which samples are counted. point and cell_of must stay exact
 * inverses in both kinds of grid, or the two would disagree.
 */
#include "direction_grids.h"

#include <algorithm>
#include <cmath>

namespace validation {
namespace {

constexpr double pi = 3.14159265358979323846;

double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// atan2 returns negative angles for y below 0; a full turn is added, so -pi/2 becomes 0.75.
double azimuth_fraction(double x, double y) {
    double phi = std::atan2(y, x);
    return (phi < 0 ? phi + 2 * pi : phi) / (2 * pi);
}

} // namespace

// The last two arguments only fill the members; this kind never reads them.
DirectionGrid DirectionGrid::outgoing(int rows, int cols) { return {Kind::outgoing, rows, cols, {0, 0, 1}, 1}; }

DirectionGrid DirectionGrid::half_vector(int rows, int cols, const Vec3 &wi, double alpha) {
    return {Kind::half_vector, rows, cols, wi, alpha};
}

// Clamping puts the upper edge into the last cell: u = 1 with 4 rows would otherwise give row 4.
int DirectionGrid::cell(double u, double v) const {
    int r = std::clamp(int(u * m_rows), 0, m_rows - 1), c = std::clamp(int(v * m_cols), 0, m_cols - 1);
    return r * m_cols + c;
}

GridPoint DirectionGrid::point(double u, double v) const {
    double phi = 2 * pi * v;
    if (m_kind == Kind::outgoing) {
        double sin_t = std::sqrt(std::max(0.0, 1 - u * u));
        return {{sin_t * std::cos(phi), sin_t * std::sin(phi), u}, 2 * pi};
    }
    // tan theta_h = alpha t with t^2 = u / (1 - u); d omega_h = alpha^2 cos^3 / (2 (1 - u)^2) du dphi
    double t2 = u / (1 - u), tan2 = m_alpha * m_alpha * t2;
    double cos_h = 1 / std::sqrt(1 + tan2), sin_h = std::sqrt(tan2) * cos_h;
    Vec3 h{sin_h * std::cos(phi), sin_h * std::sin(phi), cos_h};
    double d = dot(m_wi, h);
    Vec3 wo{2 * d * h[0] - m_wi[0], 2 * d * h[1] - m_wi[1], 2 * d * h[2] - m_wi[2]};
    if (d <= 0 || wo[2] <= 0)
        return {wo, 0};
    double d_omega_h = m_alpha * m_alpha * cos_h * cos_h * cos_h / (2 * (1 - u) * (1 - u)) * 2 * pi;
    // Reflecting wi about h gives d omega_o = 4 (wi . h) d omega_h.
    return {wo, 4 * d * d_omega_h};
}

std::optional<int> DirectionGrid::cell_of(const Vec3 &wo) const {
    // Written as a negation so that NaN is refused too.
    if (!(wo[2] > 0))
        return std::nullopt;
    if (m_kind == Kind::outgoing)
        return cell(wo[2], azimuth_fraction(wo[0], wo[1]));
    Vec3 sum{m_wi[0] + wo[0], m_wi[1] + wo[1], m_wi[2] + wo[2]};
    double length = std::sqrt(dot(sum, sum));
    if (!(length > 0))
        return std::nullopt;
    Vec3 h{sum[0] / length, sum[1] / length, sum[2] / length};
    double tan2 = (h[0] * h[0] + h[1] * h[1]) / (h[2] * h[2]);
    double t2 = tan2 / (m_alpha * m_alpha);
    // Undoes t^2 = u / (1 - u): tan theta_h = alpha gives t2 = 1 and u = 0.5.
    return cell(t2 / (1 + t2), azimuth_fraction(h[0], h[1]));
}

} // namespace validation
