/*
 * RoomScene: what is simulated, the one description that both tracers take:
 * the room's boundary and materials, the source, the receiver, the speed of
 * sound and, optionally, air absorption.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "room/acoustics/air_absorption.h"
#include "room/acoustics/material.h"
#include "room/geometry/room_shape.h"

namespace room {

/// An omnidirectional point source.
struct Source {
    Vec3 position;
};

/// A sphere that counts the energy crossing it.
struct Receiver {
    Vec3 position;
    double radius = 0; ///< 0: default_receiver_radius for the run
};

struct RoomScene {
    const RoomShape *shape = nullptr;
    std::vector<Material> materials; ///< one per material slot of the shape
    Source source;
    Receiver receiver;
    double speed_of_sound = 343;
    std::optional<AirCondition> air;

    /// Throws std::invalid_argument naming the input when the scene cannot be simulated.
    void check() const;
    double surface_area() const;
    /// Area-weighted mean absorption per band.
    BandValues mean_absorption() const;
    /// Energy attenuation of air per band (1/m); zeros without air.
    BandValues air_coefficients() const;
    /// The receiver's radius, or the default one for `rays` rays and bins of `bin_width`.
    double receiver_radius(uint64_t rays, double bin_width) const;
    /// The longest path's time when a run sets none: 1.5 times the longest
    /// Eyring time of the bands, within [0.3, 10] s.
    double automatic_max_time() const;
};

/// The receiver radius for `rays` rays. In a diffuse field a sphere is crossed N·c·Δt·π·r²/V times per
/// time bin; Vorländer (Auralization, 2008) asks for at least one crossing. A hundred make the decay fits
/// steady to about one per cent: r = sqrt(100 V / (π N c Δt)), but at most an eighth of V^(1/3).
double default_receiver_radius(double volume, uint64_t rays, double speed_of_sound, double bin_width);

} // namespace room
