/*
 * SurfaceModels: one instance of the reflection model per material and
 * band (every material has a value per band of the scene), built through the
 * host's plugin manager, and the bounce they give. Directions passed to the
 * model are in the wall's local frame, +z the normal facing into the room.
 *
 * Bands that share a path draw at each reflection from the same random
 * numbers, each band by its own lobes (its scattering s_b against u1, then
 * its lobe's direction from u2, u3) with its own weight, the model's value
 * over that band's density: each band is traced exactly as alone. Bands that
 * draw alike (the same lobe, of the same width) go on along one direction;
 * where they differ, the path splits. The scattering is passed per call, so
 * it may be an effective one that changes from bounce to bounce. Bands of
 * one scattering and lobe width on a direction take the model's own draw for
 * the least absorbing of them, scaled by their reflected shares (the model's
 * value is 1 − a times its lobes' mixture): one call serves them all.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

/// Bands that share one path, at most.
inline constexpr size_t most_shared_bands = 32;

/// Where the bands that share a path go from one reflection: one direction while they draw alike.
struct SharedBounce {
    size_t directions = 0;
    std::array<Bounce, most_shared_bands> bounces; ///< each direction, its lobe, its bands' largest weight
    std::array<uint8_t, most_shared_bands> direction_of; ///< per band, the index of its direction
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

    /// The draws of `count` bands from the same numbers, `scattering[k]` that of `bands[k]` at this
    /// reflection; `weights[k]` becomes the energy weight of `bands[k]`.
    SharedBounce scatter_bands(size_t material, const size_t *bands, size_t count, const double *scattering, Vec3 wi,
                               float u1, float u2, float u3, double *weights) const;

private:
    /// The band of direction `d` whose model absorbs least, if every band there has one scattering, at
    /// this reflection too, and one lobe width: their draws are that band's, scaled.
    std::optional<size_t> least_absorbing_alike(size_t material, const size_t *bands, size_t count,
                                                const double *scattering, const SharedBounce &shared,
                                                size_t d) const;
    /// Direction `d` as the model draws it for `bands[least]`, and its bands' weights.
    void own_draw(size_t material, const size_t *bands, size_t count, size_t least, Vec3 wi, float u1, float u2,
                  float u3, SharedBounce &shared, size_t d, double *weights) const;
    /// Direction `d` drawn from its lobe `key` alone, and its bands' weights: each one's value over its density.
    void lobe_draw(size_t material, const size_t *bands, size_t count, const double *scattering, size_t key, Vec3 wi,
                   float u1, float u2, float u3, SharedBounce &shared, size_t d, double *weights) const;

    std::vector<kelvane::ref<kelvane::Object>> m_objects; ///< every instance, to keep them alive
    std::vector<const ModelBSDF *> m_models;              ///< material-major, band-minor
    std::vector<Material> m_materials;
    /// The lobes alone, without absorption: a specular one per distinct lobe width, and the diffuse one.
    std::vector<const ModelBSDF *> m_specular;
    const ModelBSDF *m_diffuse = nullptr;
    std::vector<size_t> m_lobe_of; ///< material-major, band-minor: the index of its width in m_specular
    size_t m_bands = 0;
};

} // namespace room
