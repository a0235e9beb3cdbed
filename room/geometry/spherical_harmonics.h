/*
 * Real spherical harmonics to order 3 in the ambisonic convention AmbiX:
 * channels in ACN order (index n² + n + m for degree n, order m), SN3D
 * normalisation (Y_0 = 1; each degree's harmonics have the same power over
 * the sphere, 1/(2n + 1) of Y_0's), no Condon–Shortley phase. Directions
 * are unit vectors in the listener's frame: x front, y left, z up, so
 * that Y_1 = y, Y_2 = z, Y_3 = x.
 */
#pragma once

#include <array>
#include <cstddef>

#include "room/geometry/vec3.h"

namespace room {

inline constexpr size_t most_ambisonic_order = 3;

/// The channels of an order: (order + 1)².
constexpr size_t harmonic_count(size_t order) { return (order + 1) * (order + 1); }

/// Y_0 … Y_15 of unit direction `d`, from their closed forms in x, y, z.
std::array<double, harmonic_count(most_ambisonic_order)> real_spherical_harmonics(Vec3 d);

} // namespace room
