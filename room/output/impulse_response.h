/*
 * An impulse response to listen to, synthesised from the band echograms:
 * per band a Poisson sequence of impulses of random sign whose density grows
 * with time as the reflections of a room do, μ(t) = 4π c³ t² / V (capped),
 * filtered into the band (a band-pass of its width) and weighted in each time bin so that its
 * energy there is the echogram's (Vorländer, Auralization, 2008, ch. 11).
 * The bands take independent sequences, so that their energies add.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "room/tracing/tracer.h"

namespace room {

/// How the samples are scaled. Normalised: the peak is 0.9 of full scale (24-bit PCM). Absolute: the sum
/// of the squares of the samples is the energy relative to the direct sound of the same source, heard
/// omnidirectionally at 10 m in free field, so 10 log10 of it over the whole response is the strength G
/// (32-bit float, whose samples may pass 1).
enum class WavLevel { normalised, absolute };

struct ImpulseResponse {
    double sample_rate = 48000;
    std::vector<float> samples;
    /// Samples = gain × pressure-like signal whose squares sum, per bin, to the echogram's energy.
    double gain = 1;
    WavLevel level = WavLevel::normalised;
};

/// The gain of the absolute level: sqrt(4π (10 m)²).
double absolute_gain();

struct PairResponses {
    ImpulseResponse total;
    /// With `per_band`: each band's own signal at the total's gain (their sum is the total up to the small
    /// correction that gives each of its bins the sum of the bands' energies).
    std::vector<ImpulseResponse> bands;
};

/// The responses of one pair, whose echograms are in bins of `bin_width`, in the bands `bands`.
PairResponses synthesise_impulse_responses(const PairTrace &pair, const BandSet &bands, double bin_width,
                                           double volume, double speed_of_sound, uint64_t seed, WavLevel level,
                                           bool per_band, double sample_rate = 48000);

/// The normalised response of the pair.
ImpulseResponse synthesise_impulse_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                            double volume, double speed_of_sound, uint64_t seed,
                                            double sample_rate = 48000);

/// The bytes of a mono WAV file of the samples: 24-bit PCM when normalised, 32-bit float when absolute.
std::string wav_bytes(const ImpulseResponse &response);

/// Writes wav_bytes atomically. Throws std::runtime_error naming the path when it cannot be written.
void write_wav(const std::string &path, const ImpulseResponse &response);

} // namespace room
