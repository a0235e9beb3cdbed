/*
 * VariantTypes: the types a class template written over (Float, Spectrum)
 * imports, so that one source serves every variant.
 */
#pragma once

#include "kelvane/bsdf_sample.h"
#include "kelvane/frame.h"
#include "kelvane/spectrum.h"
#include "kelvane/surface_interaction.h"
#include "kelvane/vector.h"
#include "zarn/traits.h"

namespace kelvane {

// Declared but not defined here, because the aliases below only name these templates; code that
// calls into a texture or BSDF, or derives from one, needs the full definition from its own
// header.
template <typename Float, typename Spectrum> class Texture;
template <typename Float, typename Spectrum> class BSDF;

// The parameters have their own names since a member alias may not redeclare a template parameter.
// Color3f keeps three channels whatever SpectrumType is: in scalar_acoustic, Spectrum has one
// channel and Color3f is still Color<float, 3>.
template <typename FloatType, typename SpectrumType> struct VariantTypes {
    using Float = FloatType;
    using Spectrum = SpectrumType;
    using Mask = zarn::mask_t<Float>;
    using UInt32 = zarn::uint32_array_t<Float>;
    using Vector2f = Vector2<Float>;
    using Vector3f = Vector3<Float>;
    using Point2f = Point2<Float>;
    using Point3f = Point3<Float>;
    using Normal3f = Normal3<Float>;
    using Color3f = Color<Float, 3>;
    using Frame3f = Frame3<Float>;
    using SurfaceInteraction3f = SurfaceInteraction<Float, Spectrum>;
    using BSDFSample3f = BSDFSample3<Float, Spectrum>;
    using TextureT = Texture<Float, Spectrum>;
    using BSDFT = BSDF<Float, Spectrum>;
};

} // namespace kelvane
