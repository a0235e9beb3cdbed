/*
 * Directivity: how a source radiates, per band, as the energy gain over the
 * angle θ from its front axis, the same all around that axis. It is given as
 * a table in dB at angles from 0° (front) to 180° (back); between them the
 * gain, as energy, is interpolated linearly in cos θ. A source's power does
 * not depend on its directivity: the gains are scaled to a mean of 1 over
 * the sphere, the directivity factor Q (the intensity relative to that of an
 * omnidirectional source of the same power).
 *
 * File: {"angles_deg": [0, 30, ..., 180], "gain_db": [0, -1, ...]} for every
 * band, or {"angles_deg": [...], "bands": [{"band_hz": 125, "gain_db": [...]}, ...]},
 * whose bands map onto the scene's as material values do.
 */
#pragma once

#include <string>
#include <vector>

#include "room/acoustics/bands.h"
#include "room/geometry/numbers.h"

namespace room {

class Directivity {
public:
    /// `angles_deg` rising from 0 to 180; `gains_db[band]` one finite value per angle. Throws
    /// std::invalid_argument naming `where` otherwise.
    Directivity(const std::vector<double> &angles_deg, const std::vector<std::vector<double>> &gains_db,
                const std::string &where);

    size_t bands() const { return m_factors.size(); }
    /// Q in `band` at cos θ = u.
    double factor(size_t band, double u) const { return factor_at(band, u); }
    /// The same for a double or lanes (numbers.h).
    template <typename Float> Float factor_at(size_t band, const Float &u) const;
    /// The table's cos θ, rising from -1 to 1.
    const std::vector<double> &knots() const { return m_knots; }
    /// Q at the knots.
    const std::vector<double> &factors(size_t band) const { return m_factors.at(band); }

private:
    std::vector<double> m_knots;
    std::vector<std::vector<double>> m_factors;
};

template <typename Float> Float Directivity::factor_at(size_t band, const Float &u) const {
    Float v = clamp(u, literal<Float>(-1), literal<Float>(1));
    // Between knots i and i + 1, the last segment's end included.
    index_of<Float> i = count_at_most(m_knots, 1, m_knots.size() - 1, v);
    auto knots = table<Float>(m_knots);
    auto q = table<Float>(m_factors.at(band));
    Float u0 = at(knots, i), t = (v - u0) / (at_next(knots, i) - u0);
    return at(q, i) + t * (at_next(q, i) - at(q, i));
}

/// Throws std::invalid_argument naming the file and the key that is wrong.
Directivity load_directivity(const std::string &path, const BandSet &bands);
Directivity parse_directivity(const std::string &text, const std::string &where, const BandSet &bands);

} // namespace room
