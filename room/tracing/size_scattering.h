/*
 * Scattering that follows a surface's size, for both tracers (and any other
 * path that reflects off a face), written once over the number type
 * (numbers.h). A face of finite size reflects like a mirror only above a
 * limiting frequency; below it the reflection spreads by diffraction at the
 * face's edges, which a geometrical model counts as scattering. Christensen
 * and Rindel (2005, "A new scattering method that combines roughness and
 * diffraction effects", Forum Acusticum), after Rindel (1986, "Attenuation
 * of sound reflections due to diffraction", Nordic Acoustical Meeting):
 *
 *     a*    = 2 d1 d2 / (d1 + d2)       the characteristic distance
 *     f_w   = c a* / (2 (w cos θ)²)     below it the face reflects less than a mirror
 *     s_d   = 1 − f / f_w  below f_w, 0 above: the specular energy falls by 3 dB per octave
 *     s_eff = 1 − (1 − s)(1 − s_d)      with the surface's own scattering s
 *
 * d1 is the length of the path's segment into the reflection, d2 that of the
 * specular reflection's way on, to the next surface (or to the receiver, for
 * a path that knows it), θ the angle of incidence, w the face's
 * characteristic size (face_sizes.h) and f the band's centre frequency. d2
 * belongs to the mirror direction, not to the direction a diffuse
 * reflection takes: it is what diffraction takes from the specular
 * reflection, so a tracer knows s_eff before it chooses the lobe, and
 * chooses it with that probability.
 */
#pragma once

#include <limits>

#include "room/geometry/numbers.h"
#include "room/geometry/room_shape.h"

namespace room {

/// a*, written so that an outgoing length without end gives 2 d1.
template <typename Float> Float characteristic_distance(const Float &incident, const Float &outgoing) {
    return literal<Float>(2) * incident / (literal<Float>(1) + incident / outgoing);
}

/// s_d at `frequency` of a face whose size across the incident path is `projected_width` (w cos θ), at the
/// characteristic distance `distance` (a*). Written as f / f_w, so that grazing incidence (w cos θ = 0)
/// gives 1 and a vanishing distance 0.
template <typename Float>
Float size_scattering(const Float &frequency, const Float &projected_width, const Float &distance,
                      const Float &speed_of_sound) {
    Float below = literal<Float>(2) * frequency * projected_width * projected_width / (speed_of_sound * distance);
    // A length of no path (0, or −0 from rounding) gives none.
    return select(below >= literal<Float>(0) && below < literal<Float>(1), literal<Float>(1) - below,
                  literal<Float>(0));
}

/// 1 − (1 − s)(1 − s_d), written so that it is s where s_d is 0 and 1 where s is.
template <typename Float> Float effective_scattering(const Float &scattering, const Float &size) {
    return scattering + (literal<Float>(1) - scattering) * size;
}

/// A reflection as far as its size scattering goes.
template <typename Float> struct ReflectionSize {
    Float projected_width; ///< w cos θ, metres
    Float incident;        ///< d1, metres

    /// s_d of the specular reflection that runs `outgoing` metres on (d2).
    Float scattering(const Float &frequency, const Float &outgoing, const Float &speed_of_sound) const {
        return size_scattering(frequency, projected_width, characteristic_distance(incident, outgoing),
                               speed_of_sound);
    }
    /// The largest s_d of any d2, where the reflection runs on without end: a* approaches 2 d1. Where it is
    /// 0, no d2 gives the face any size scattering.
    Float largest(const Float &frequency, const Float &speed_of_sound) const {
        return size_scattering(frequency, projected_width, literal<Float>(2) * incident, speed_of_sound);
    }
};

/// The mirror image of `direction` in the plane of unit normal `normal`: the specular reflection's way on.
template <typename Vector> Vector mirror_direction(const Vector &direction, const Vector &normal) {
    auto along = dot(direction, normal);
    return direction - normal * (along + along);
}

/// The size of the reflection `hit` of a ray that arrives along the unit `direction`, on a shape whose
/// faces have the sizes `face_sizes` (RoomShape::face_sizes).
inline ReflectionSize<double> reflection_size(const std::vector<double> &face_sizes, const Hit &hit, Vec3 direction) {
    return {face_sizes[hit.face] * -dot(direction, hit.normal), hit.distance};
}

/// d2: the way of the mirror reflection at `hit` to the next surface of `shape`; without end where it
/// finds none.
inline double mirror_way_on(const RoomShape &shape, const Hit &hit, Vec3 direction) {
    std::optional<Hit> on = shape.intersect(hit.point, mirror_direction(direction, hit.normal));
    return on ? on->distance : std::numeric_limits<double>::infinity();
}

} // namespace room
