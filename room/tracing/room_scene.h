/*
 * RoomScene: what is simulated, the one description that both tracers, the
 * analysis and the report take: the room's boundary and materials, the
 * sources and the receivers, the frequency bands, the speed of sound and,
 * optionally, air absorption. Every source is heard at every receiver: the
 * pairs, source-major.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "room/acoustics/air_absorption.h"
#include "room/acoustics/bands.h"
#include "room/acoustics/directivity.h"
#include "room/acoustics/material.h"
#include "room/geometry/room_shape.h"

namespace room {

/// A point source: omnidirectional, or with a directivity whose front axis points along `front`.
struct Source {
    Source() = default;
    explicit Source(Vec3 at) : position(at) {}

    Vec3 position;
    std::shared_ptr<const Directivity> directivity; ///< per band of the scene; none: omnidirectional
    Vec3 front{1, 0, 0};
    std::string name; ///< empty: "source N"
};

/// A sphere that counts the energy crossing it.
struct Receiver {
    Receiver() = default;
    explicit Receiver(Vec3 at, double sphere_radius = 0, std::string label = {})
        : position(at), radius(sphere_radius), name(std::move(label)) {}

    Vec3 position;
    double radius = 0; ///< 0: the trace plan's default for the run (plan_trace)
    std::string name;  ///< empty: "receiver N"
};

struct RoomScene {
    const RoomShape *shape = nullptr;
    std::vector<Material> materials; ///< one per material slot of the shape
    std::vector<Source> sources;
    std::vector<Receiver> receivers;
    BandSet bands = BandSet::octaves();
    double speed_of_sound = standard_speed_of_sound;
    std::optional<AirCondition> air;

    /// Throws std::invalid_argument naming the input when the scene cannot be simulated.
    void check() const;
    size_t pairs() const { return sources.size() * receivers.size(); }
    /// "source 2" or its name.
    std::string source_name(size_t source) const;
    std::string receiver_name(size_t receiver) const;
    double surface_area() const;
    /// Area-weighted mean absorption per band.
    BandValues mean_absorption() const;
    /// Energy attenuation of air per band (1/m); zeros without air.
    BandValues air_coefficients() const;
    /// Sets the air, and the speed of sound to that air's (the standard speed without air).
    void set_air(std::optional<AirCondition> condition);
    /// The distance from a source to a receiver.
    double distance(size_t source, size_t receiver) const;
    /// The directivity factor of `source` towards `receiver` in `band`: 1 for an omnidirectional source.
    double directivity_factor(size_t source, size_t receiver, size_t band) const;
    /// The directivity factor of `source` in `band` along the unit `direction`.
    double directivity_towards(size_t source, Vec3 direction, size_t band) const;
};

/// The receiver radius for `rays` rays. In a diffuse field a sphere is crossed N·c·Δt·π·r²/V times per
/// time bin; Vorländer (Auralization, 2008) asks for at least one crossing. A hundred make the decay fits
/// steady to about one per cent: r = sqrt(100 V / (π N c Δt)), but at most an eighth of V^(1/3).
double default_receiver_radius(double volume, uint64_t rays, double speed_of_sound, double bin_width);

} // namespace room
