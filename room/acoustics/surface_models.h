/*
 * SurfaceModels: one instance of the reflection model per material and
 * band (every material has a value per band of the scene), built through the host's plugin manager, and the bounce they give.
 * Directions passed to the model are in the wall's local frame, +z the
 * normal facing into the room.
 */
#pragma once

#include <vector>

#include "kelvane/bsdf.h"
#include "kelvane/plugin_manager.h"
#include "kelvane/spectrum.h"
#include "room/acoustics/material.h"
#include "room/geometry/vec3.h"

namespace room {

struct Bounce {
    Vec3 direction; ///< outgoing, in the local frame
    double weight;  ///< the model's sample weight: 0 ends the path
};

class SurfaceModels {
public:
    using ModelBSDF = kelvane::BSDF<float, kelvane::Spectrum<float, 1>>;
    static constexpr const char *variant = "scalar_acoustic";

    /// With `lobes`, also an instance of each lobe alone (reflect_in_lobe).
    SurfaceModels(const kelvane::PluginManager &manager, const std::vector<Material> &materials, bool lobes = false);

    /// `wi` points away from the wall, in its local frame; u1, u2, u3 uniform in [0, 1).
    Bounce scatter(size_t material, size_t band, Vec3 wi, float u1, float u2, float u3) const;
    /// A direction of the diffuse lobe alone or of the specular one, weighted as if that lobe took all the
    /// energy the surface reflects; needs the lobes' instances.
    Bounce reflect_in_lobe(size_t material, size_t band, bool diffuse, Vec3 wi, float u2, float u3) const;

private:
    static Bounce sample(const ModelBSDF *model, Vec3 wi, float u1, float u2, float u3);

    std::vector<kelvane::ref<kelvane::Object>> m_objects; ///< material-major, band-minor
    std::vector<const ModelBSDF *> m_models;
    /// The same with scattering 0 (specular lobe) and 1 (diffuse lobe), or none.
    std::vector<const ModelBSDF *> m_specular, m_diffuse;
    size_t m_bands = 0;
};

} // namespace room
