/*
 * SourceEmission: the directions a source's rays leave in. An
 * omnidirectional source sends them uniformly over the sphere; a directional
 * one draws them by importance from its directivity factor, averaged over
 * the bands that share the rays (a piecewise-linear density in cos θ about
 * the front axis, drawn exactly by its inverse distribution), and each
 * band's energy is then weighted by its own factor over that average.
 */
#pragma once

#include <vector>

#include "room/geometry/local_frame.h"
#include "room/tracing/random.h"
#include "room/tracing/room_scene.h"

namespace room {

class SourceEmission {
public:
    /// For the rays that `bands` of the scene share.
    SourceEmission(const Source &source, const std::vector<size_t> &bands);

    /// A direction; `weights[i]` is the energy weight of the i-th of the bands.
    Vec3 draw(RayRandom &random, double *weights) const;

private:
    const Directivity *m_directivity;
    std::vector<size_t> m_bands;
    LocalFrame<Vec3> m_frame;
    std::vector<double> m_mean;       ///< the bands' mean factor at the knots
    std::vector<double> m_cumulative; ///< of the density over the knots' segments, ending at 1
};

} // namespace room
