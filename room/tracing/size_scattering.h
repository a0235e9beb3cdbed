/*
 * Scattering that follows a surface's size, for both tracers (and any other
 * path that reflects off a face), written once over the number type
 * (numbers.h). A face of finite size reflects like a mirror only above a
 * limiting frequency; below it the reflection spreads by diffraction at the
 * face's edges, which a geometrical model counts as scattering. Christensen
 * and Rindel (2005, "A new scattering method that combines roughness and
 * diffraction effects"), after Rindel (1986, "Attenuation of sound
 * reflections due to diffraction"):
 *
 *     a*    = 2 d1 d2 / (d1 + d2)       the characteristic distance
 *     f_w   = c a* / (2 (w cos θ)²)     below it the face reflects less than a mirror
 *     s_d   = 1 − f / f_w  below f_w, 0 above: the specular energy falls by 3 dB per octave
 *     s_eff = 1 − (1 − s)(1 − s_d)      with the surface's own scattering s
 *
 * d1 and d2 are the lengths of the path's segments into and out of the
 * reflection, θ the angle of incidence, w the face's characteristic size
 * (face_sizes.h) and f the band's centre frequency.
 *
 * A tracer knows d2 only at its next intersection. It chooses the lobe
 * first, diffuse with a probability P of what it knows, samples the lobe's
 * direction with that lobe's own weight, and multiplies it, once the
 * outgoing segment is known and before it is scored, by s_eff / P for the
 * diffuse lobe and (1 − s_eff) / (1 − P) for the specular one: unbiased for
 * any P that is positive wherever s_eff can be, and below 1 wherever
 * 1 − s_eff can be.
 */
#pragma once

#include "room/geometry/numbers.h"

namespace room {

/// The smallest chance of either lobe where the outgoing length decides the effective scattering.
inline constexpr double least_lobe_probability = 0.05;

template <typename Float> Float characteristic_distance(const Float &incident, const Float &outgoing) {
    return literal<Float>(2) * incident * outgoing / (incident + outgoing);
}

/// s_d at `frequency` of a face whose size across the incident path is `projected_width` (w cos θ), at the
/// characteristic distance `distance` (a*). Written as f / f_w, so that grazing incidence (w cos θ = 0)
/// gives 1 and a vanishing distance 0.
template <typename Float>
Float size_scattering(const Float &frequency, const Float &projected_width, const Float &distance,
                      const Float &speed_of_sound) {
    Float below = literal<Float>(2) * frequency * projected_width * projected_width / (speed_of_sound * distance);
    return select(below < literal<Float>(1), literal<Float>(1) - below, literal<Float>(0));
}

/// 1 − (1 − s)(1 − s_d), written so that it is s where s_d is 0 and 1 where s is.
template <typename Float> Float effective_scattering(const Float &scattering, const Float &size) {
    return scattering + (literal<Float>(1) - scattering) * size;
}

/// A reflection as far as its size scattering goes before the outgoing length is known.
template <typename Float> struct ReflectionSize {
    Float projected_width; ///< w cos θ, metres
    Float incident;        ///< d1, metres

    /// s_d once the outgoing segment's length is known.
    Float scattering(const Float &frequency, const Float &outgoing, const Float &speed_of_sound) const {
        return size_scattering(frequency, projected_width, characteristic_distance(incident, outgoing),
                               speed_of_sound);
    }
    /// The largest s_d of any outgoing length: a* approaches 2 d1 as d2 grows.
    Float largest(const Float &frequency, const Float &speed_of_sound) const {
        return size_scattering(frequency, projected_width, literal<Float>(2) * incident, speed_of_sound);
    }
    /// A guess of s_d before the outgoing length is known: the outgoing as long as the incident.
    Float guess(const Float &frequency, const Float &speed_of_sound) const {
        return scattering(frequency, incident, speed_of_sound);
    }
};

/// The chance of choosing the diffuse lobe on a surface of scattering `scattering` whose size scattering
/// is at most `largest` (over the bands a path carries) and whose effective scattering is about `guessed`:
/// the surface's own scattering where the size adds none or the surface scatters everything, else the
/// guess, kept where either lobe can be chosen.
template <typename Float> Float diffuse_probability(const Float &scattering, const Float &largest, const Float &guessed) {
    const Float least = literal<Float>(least_lobe_probability);
    return select(largest <= literal<Float>(0) || scattering >= literal<Float>(1), scattering,
                  clamp(guessed, least, literal<Float>(1) - least));
}

/// The factor of a reflection's energy that gives it the effective scattering `effective`, where the
/// diffuse lobe was chosen (`diffuse`) or the specular one, diffuse with probability `probability`.
template <typename Float>
Float lobe_weight(const mask_of<Float> &diffuse, const Float &effective, const Float &probability) {
    const Float one = literal<Float>(1);
    Float share = select(diffuse, effective, one - effective), chance = select(diffuse, probability, one - probability);
    // A lobe of no chance is never chosen: the division stays finite in the lanes that did not choose it.
    return select(chance > literal<Float>(0), share / select(chance > literal<Float>(0), chance, one),
                  literal<Float>(0));
}

} // namespace room
