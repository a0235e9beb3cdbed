/*
 * The early arrivals of a scene by image sources: every specular path of
 * at most `order` reflections from each source to each receiver (a
 * shoebox's lattice, or a mesh's planar faces checked for visibility),
 * with the energy the tracer's purely specular paths carry on average:
 *
 *   E_b = Q_b(departure) · Π_k R_b(m_k, θ_k) · e^(−m_b L) / (4π L²),
 *
 * Q the source's directivity factor along the first segment, R the share
 * of the energy the model sends into its specular lobe at the incidence θ
 * (SurfaceModels::specular_reflectance: (1 − absorption)(1 − scattering)
 * times the lobe's albedo), m the air's attenuation and L the path's
 * length.
 */
#pragma once

#include <vector>

#include "kelvane/plugin_manager.h"
#include "room/tracing/early_arrival.h"
#include "room/early/specular_path.h"
#include "room/tracing/room_scene.h"

namespace room {

/// Per pair, source-major, the specular paths of at most `order` reflections, by order. Throws
/// std::invalid_argument for a room that is neither a shoebox nor a mesh, TooManyImageSources for an
/// order too high for a mesh.
std::vector<std::vector<SpecularPath>> specular_paths(const RoomScene &scene, size_t order, unsigned threads);

/// Per pair, source-major, the arrivals by time; those of no energy in any band are left out.
std::vector<std::vector<EarlyArrival>> early_arrivals(const kelvane::PluginManager &manager, const RoomScene &scene,
                                                      size_t order, unsigned threads);

} // namespace room
