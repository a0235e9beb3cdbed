#include "room/tracing/source_emission.h"

#include <algorithm>
#include <cmath>

namespace room {

SourceEmission::SourceEmission(const Source &source, const std::vector<size_t> &bands)
    : m_directivity(source.directivity.get()), m_bands(bands), m_frame(normalize(source.front)) {
    if (!m_directivity)
        return;
    const std::vector<double> &u = m_directivity->knots();
    m_mean.assign(u.size(), 0.0);
    for (size_t band : bands)
        for (size_t i = 0; i < u.size(); ++i)
            m_mean[i] += m_directivity->factors(band)[i] / double(bands.size());
    double total = 0;
    for (size_t i = 0; i + 1 < u.size(); ++i)
        m_cumulative.push_back(total += 0.5 * (u[i + 1] - u[i]) * (m_mean[i] + m_mean[i + 1]));
    for (double &c : m_cumulative)
        c /= total;
    m_cumulative.back() = 1;
}

Vec3 SourceEmission::draw(RayRandom &random, double *weights) const {
    if (!m_directivity) {
        std::fill(weights, weights + m_bands.size(), 1.0);
        return uniform_sphere(random);
    }
    // cos θ from the density ∝ mean factor: pick the segment, then invert its linear density.
    const std::vector<double> &u = m_directivity->knots();
    double xi = random.next_double(), phi = 2.0 * M_PI * random.next_double();
    size_t i = size_t(std::upper_bound(m_cumulative.begin(), m_cumulative.end() - 1, xi) - m_cumulative.begin());
    double before = i ? m_cumulative[i - 1] : 0.0;
    double share = (xi - before) / (m_cumulative[i] - before);
    double q0 = m_mean[i], q1 = m_mean[i + 1];
    // Solve q0 t + (q1 − q0) t²/2 = share (q0 + q1)/2 for t in [0, 1], in the form stable at q1 ≈ q0.
    double a = 0.5 * (q1 - q0), c = share * 0.5 * (q0 + q1);
    double t = 2 * c / (q0 + std::sqrt(std::max(0.0, q0 * q0 + 4 * a * c)));
    double cos_theta = std::clamp(u[i] + std::clamp(t, 0.0, 1.0) * (u[i + 1] - u[i]), -1.0, 1.0);
    double mean = m_mean[i] + std::clamp(t, 0.0, 1.0) * (m_mean[i + 1] - m_mean[i]);
    for (size_t k = 0; k < m_bands.size(); ++k)
        weights[k] = m_directivity->factor(m_bands[k], cos_theta) / mean;
    double sin_theta = std::sqrt(std::max(0.0, 1 - cos_theta * cos_theta));
    // The front axis is the frame's normal.
    return m_frame.to_world({sin_theta * std::cos(phi), sin_theta * std::sin(phi), cos_theta});
}

} // namespace room
