/*
 * How a receiver hears a path, for both tracers, written once over the
 * number type (numbers.h): where a segment crosses the receiver's sphere,
 * the echogram bin it lands in and what a unit of the path's energy adds
 * there.
 *
 * A segment that meets the sphere is scored at its closest approach to the
 * centre, clamped to the segment: the time at which the wave front the ray
 * stands for passes the receiver, so that the direct sound lands at d / c.
 * It lands in the bin of that path length L, ⌊L / c / Δt⌋, if the echogram
 * has it, and adds exp(−m L) (air's energy attenuation m) per unit of the
 * path's energy, times 1 / (N π r²) for N rays: the sphere's cross-section
 * turns counted rays into energy per unit area.
 *
 * With image sources of order N, a path that has taken only the model's
 * specular lobe at each of its k ≤ N reflections so far (k = 0: the direct
 * sound) is not scored: the image sources give it exactly.
 */
#pragma once

#include <cstdint>

#include "room/geometry/numbers.h"

namespace room {

template <typename Float> struct ReceiverCrossing {
    mask_of<Float> crosses;
    Float at; ///< along the segment, where it is scored
};

/// Where the segment origin + s · direction, 0 ≤ s ≤ length (direction of unit length), is scored at the
/// sphere of `radius_squared` about `centre`; a segment of negative length (a path past its end) is not.
template <typename Float, typename Vector>
ReceiverCrossing<Float> receiver_crossing(const Vector &origin, const Vector &direction, const Float &length,
                                          const Vector &centre, const Float &radius_squared) {
    Vector to_centre = centre - origin;
    Float closest = dot(to_centre, direction);
    Float discriminant = closest * closest - (dot(to_centre, to_centre) - radius_squared);
    Float half_chord = safe_sqrt(discriminant);
    const Float zero = literal<Float>(0);
    return {length >= zero && discriminant >= zero && closest + half_chord >= zero && closest - half_chord <= length,
            clamp(closest, zero, length)};
}

/// The part of a segment of `length` that a path which has `travelled` can still be heard along.
template <typename Float> Float heard_length(const Float &length, const Float &travelled, const Float &max_length) {
    return select(length < max_length - travelled, length, max_length - travelled);
}

/// The bins of a trace's echograms.
template <typename Float> struct EchogramBins {
    Float speed_of_sound, bin_width;
    index_of<Float> count;

    /// The bin of a crossing at `path_length`; it is heard where it is below the count.
    index_of<Float> bin(const Float &path_length) const { return whole(path_length / speed_of_sound / bin_width); }
};

/// The share of a crossing's energy that air leaves after `path_length`, for its energy attenuation `air`.
template <typename Float> Float air_factor(const Float &air, const Float &path_length) {
    return exp(-air * path_length);
}

/// Whether image sources to `order` reflections (0: none) give a path that has taken only the specular lobe
/// (`only_specular`) at each of its `reflections` so far, which is then not scored.
template <typename Mask, typename Count>
Mask given_by_image_sources(const Mask &only_specular, const Count &reflections, size_t order) {
    return only_specular && (order > 0) && reflections <= Count(order);
}

/// The echogram's energy per unit area of one ray's unit energy crossing a sphere of `radius`, of `rays`.
inline double receiver_scale(uint64_t rays, double radius) { return 1.0 / (double(rays) * M_PI * radius * radius); }

} // namespace room
