/*
 * SurfaceInteraction: the point where a BSDF or a texture is evaluated.
 * `wi` is the incident direction in the local shading frame; `uv` the
 * surface coordinates that textures may read.
 */
#pragma once

#include "kelvane/vector.h"

namespace kelvane {

template <typename Float, typename Spectrum> struct SurfaceInteraction {
    Vector3<Float> wi;
    Point2<Float> uv;
};

} // namespace kelvane
