/*
 * Spatial impulse responses of a pair whose trace kept the directions of
 * arrival (TraceSettings::spatial_order): ambisonic, in the AmbiX
 * convention (ACN channel order, SN3D normalisation, to order 3), and
 * binaural, through a measured HRTF set (room/output/hrtf_set.h).
 *
 * They are made of the mono response's own parts (room/output/response_parts.h):
 * each arrival's pulse is heard from the arrival's direction; each impulse
 * of the reverberant sound takes a direction drawn from where its bin's
 * energy came from in its band, the density that the bin's harmonics give,
 * f(d) = Σ_n (2n + 1)/(4π) Σ_m c_nm Y_nm(d), negative lobes cut, over 64
 * directions of equal area (a Fibonacci lattice); the impulses of each
 * direction are steered and filtered as the mono response's are, and heard
 * from there. One factor gives the omnidirectional channel W (for binaural:
 * the sum the ears hear through their filters) the echograms' energy, as
 * the mono response has; a late part that came from all round sounds
 * diffuse, each harmonic of degree n holding 1/(2n + 1) of W's energy.
 * Directions are turned into the listener's frame (room/geometry/listener_frame.h)
 * before they are encoded or filtered.
 */
#pragma once

#include <cstdint>
#include <string>

#include "room/geometry/listener_frame.h"
#include "room/geometry/spherical_harmonics.h"
#include "room/output/hrtf_set.h"
#include "room/output/impulse_response.h"

namespace room {

/// What a spatial response is made as: the scene's parts and the listener.
struct SpatialSettings {
    double volume = 0, speed_of_sound = 343;
    uint64_t seed = 1;
    WavLevel level = WavLevel::normalised;
    ListenerFrame listener;
    double sample_rate = 48000;
};

/// Which response: mono, ambisonic of an order, or binaural.
struct ResponseFormat {
    size_t ambisonic_order = 0; ///< 1…3 for ambisonics
    bool binaural = false;

    bool spatial() const { return ambisonic_order > 0 || binaural; }
    /// The directions a trace must keep for it: the harmonics to order 3 for any spatial response.
    size_t trace_order() const { return spatial() ? most_ambisonic_order : 0; }
    size_t channels() const { return binaural ? 2 : harmonic_count(ambisonic_order); }
    /// "mono", "ambisonics:N" or "binaural", as parse_response_format reads it.
    std::string name() const;
};

/// "mono", "ambisonics:N" (N from 1 to 3) or "binaural". Throws std::invalid_argument naming `name`.
ResponseFormat parse_response_format(const std::string &text, const std::string &name);

/// Throws std::invalid_argument "`name`: expected an order from 1 to 3, got …" unless 1 ≤ order ≤ 3.
void check_ambisonic_order(long long order, const std::string &name);

/// (order + 1)² channels, ACN order, SN3D. Throws std::invalid_argument for an order outside 1…3, or a
/// pair traced without directions; otherwise as synthesise_impulse_responses.
ImpulseResponse synthesise_ambisonic_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                              size_t order, const SpatialSettings &settings);

/// Two channels, left and right, through `hrtf` (at the settings' sample rate).
ImpulseResponse synthesise_binaural_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                             const HrtfSet &hrtf, const SpatialSettings &settings);

/// The pair's response in `format`: the mono one (synthesise_impulse_responses' total) or a spatial one;
/// `hrtf` is needed for binaural.
ImpulseResponse synthesise_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                    const ResponseFormat &format, const HrtfSet *hrtf,
                                    const SpatialSettings &settings);

/// Every pair's response in `format`, at one gain for the run (at_one_gain: the loudest file's), so that
/// the pairs' levels compare; a mono format is synthesise_run_responses without band files.
RunResponses synthesise_run_responses(const std::vector<PairTrace> &pairs, const BandSet &bands, double bin_width,
                                      const ResponseFormat &format, const HrtfSet *hrtf,
                                      const SpatialSettings &settings);

} // namespace room
