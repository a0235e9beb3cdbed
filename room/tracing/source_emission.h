/*
 * SourceEmission: the directions a source's rays leave in, for both
 * tracers, written once over the number type (numbers.h). An
 * omnidirectional source sends them uniformly over the sphere; a directional
 * one draws them by importance from its directivity factor, averaged over
 * the bands that share the rays (a piecewise-linear density in cos θ about
 * the front axis, drawn exactly by its inverse distribution), and each
 * band's energy is then weighted by its own factor over that average. The
 * source emits 1 J in every band: the factors have a mean of 1.
 *
 * A direction takes two uniform numbers in [0, 1): cos θ (or z) from the
 * first, the azimuth from the second.
 */
#pragma once

#include <type_traits>
#include <vector>

#include "room/geometry/local_frame.h"
#include "room/geometry/numbers.h"
#include "room/tracing/random.h"
#include "room/tracing/room_scene.h"

namespace room {

/// A direction uniform over the sphere: z uniform in [-1, 1], the azimuth uniform.
template <typename Float> vector_of<Float> uniform_sphere(const Float &u1, const Float &u2) {
    Float z = literal<Float>(1.0) - literal<Float>(2.0) * u1, phi = literal<Float>(2.0 * M_PI) * u2;
    Float r = safe_sqrt(literal<Float>(1.0) - z * z);
    auto [sin_phi, cos_phi] = sincos(phi);
    return {r * cos_phi, r * sin_phi, z};
}

/// The density of a directional source's rays over cos θ: the bands' mean factor at the knots, and the
/// share of the density below each knot segment's start and end.
struct EmissionDensity {
    EmissionDensity(const Directivity &directivity, const std::vector<size_t> &bands);

    std::vector<double> mean, before, cumulative; ///< cumulative ends at 1
};

template <typename Float = double> class SourceEmission {
public:
    using Vector = vector_of<Float>;

    /// For the rays that `bands` of the scene share.
    SourceEmission(const Source &source, const std::vector<size_t> &bands)
        : m_directivity(source.directivity.get()), m_bands(bands), m_front(normalize(source.front)),
          m_frame(uniform<Float>(m_front)) {
        if (m_directivity)
            m_density.emplace_back(*m_directivity, bands);
    }

    /// A direction from the uniform numbers u1, u2; `weights[i]` is the energy weight of the i-th of the bands.
    Vector draw(const Float &u1, const Float &u2, Float *weights) const {
        if (!m_directivity) {
            std::fill(weights, weights + m_bands.size(), literal<Float>(1.0));
            return uniform_sphere(u1, u2);
        }
        // cos θ from the density ∝ mean factor: pick the segment, then invert its linear density.
        const EmissionDensity &density = m_density[0];
        const std::vector<double> &knots = m_directivity->knots();
        index_of<Float> i = count_at_most(density.cumulative, 0, density.cumulative.size() - 1, u1);
        Float before = at(table<Float>(density.before), i);
        Float share = (u1 - before) / (at(table<Float>(density.cumulative), i) - before);
        auto mean = table<Float>(density.mean);
        Float q0 = at(mean, i), q1 = at_next(mean, i);
        // Solve q0 t + (q1 − q0) t²/2 = share (q0 + q1)/2 for t in [0, 1], in the form stable at q1 ≈ q0.
        Float a = literal<Float>(0.5) * (q1 - q0), c = share * literal<Float>(0.5) * (q0 + q1);
        Float t = literal<Float>(2) * c / (q0 + safe_sqrt(q0 * q0 + literal<Float>(4) * a * c));
        Float along = clamp(t, literal<Float>(0.0), literal<Float>(1.0));
        auto u = table<Float>(knots);
        Float cos_theta =
            clamp(at(u, i) + along * (at_next(u, i) - at(u, i)), literal<Float>(-1.0), literal<Float>(1.0));
        Float drawn_by = q0 + along * (q1 - q0);
        for (size_t k = 0; k < m_bands.size(); ++k)
            weights[k] = m_directivity->factor_at(m_bands[k], cos_theta) / drawn_by;
        Float sin_theta = safe_sqrt(literal<Float>(1) - cos_theta * cos_theta);
        auto [sin_phi, cos_phi] = sincos(literal<Float>(2.0 * M_PI) * u2);
        // The front axis is the frame's normal.
        return m_frame.to_world(Vector{sin_theta * cos_phi, sin_theta * sin_phi, cos_theta});
    }

    /// The same from a ray's own random numbers.
    Vec3 draw(RayRandom &random, double *weights) const requires std::is_same_v<Float, double> {
        double u1 = random.next_double(), u2 = random.next_double();
        return draw(u1, u2, weights);
    }

private:
    const Directivity *m_directivity;
    std::vector<size_t> m_bands;
    Vec3 m_front;
    LocalFrame<Vector> m_frame;
    std::vector<EmissionDensity> m_density; ///< one, of a directional source
};

} // namespace room
