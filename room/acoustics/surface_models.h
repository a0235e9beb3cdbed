/*
 * SurfaceModels: one instance of the reflection model per material and
 * band (every material has a value per band of the scene), built through the host's plugin manager, and the bounce they give.
 * Directions passed to the model are in the wall's local frame, +z the
 * normal facing into the room.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "kelvane/bsdf.h"
#include "kelvane/plugin_manager.h"
#include "kelvane/spectrum.h"
#include "room/acoustics/material.h"
#include "room/geometry/vec3.h"

namespace room {

/// The model's lobe that reflects specularly (its component 0); the other (1) is diffuse.
inline constexpr uint32_t specular_lobe = 0;

struct Bounce {
    Vec3 direction; ///< outgoing, in the local frame
    double weight;  ///< the model's sample weight: 0 ends the path
    uint32_t lobe;  ///< the lobe the model drew the direction from
};

class SurfaceModels {
public:
    using ModelBSDF = kelvane::BSDF<float, kelvane::Spectrum<float, 1>>;
    static constexpr const char *variant = "scalar_acoustic";

    SurfaceModels(const kelvane::PluginManager &manager, const std::vector<Material> &materials);

    /// `wi` points away from the wall, in its local frame; u1, u2, u3 uniform in [0, 1).
    Bounce scatter(size_t material, size_t band, Vec3 wi, float u1, float u2, float u3) const;

    /// The share of the energy incident at `cos_incidence` that the model sends into its specular lobe:
    /// the mean of its sample weights with that lobe alone enabled, over a fixed stratified set of samples,
    /// the same every call.
    double specular_reflectance(size_t material, size_t band, double cos_incidence) const;

private:
    std::vector<kelvane::ref<kelvane::Object>> m_objects; ///< material-major, band-minor
    std::vector<const ModelBSDF *> m_models;
    size_t m_bands = 0;
};

} // namespace room
