/*
 * Small fixed vectors of a variant's Float: directions, points, normals and
 * two-dimensional samples. Directions are given in the local shading frame,
 * whose z axis is the surface normal.
 */
#pragma once

#include "zarn/static_array.h"

namespace kelvane {

template <typename Float> using Vector2 = zarn::Array<Float, 2>;
template <typename Float> using Vector3 = zarn::Array<Float, 3>;
template <typename Float> using Point2 = zarn::Array<Float, 2>;
template <typename Float> using Point3 = zarn::Array<Float, 3>;
template <typename Float> using Normal3 = zarn::Array<Float, 3>;

} // namespace kelvane
