/*
 * An impulse response to listen to, synthesised from the band echograms:
 * per band a Poisson sequence of impulses of random sign whose density grows
 * with time as the reflections of a room do, μ(t) = 4π c³ t² / V (capped),
 * filtered into the octave band and weighted in each time bin so that its
 * energy there is the echogram's (Vorländer, Auralization, 2008, ch. 11).
 * The bands take independent sequences, so that their energies add.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "room/tracing/tracer.h"

namespace room {

struct ImpulseResponse {
    double sample_rate = 48000;
    std::vector<float> samples;
    /// Samples = gain × pressure-like signal whose squares sum, per bin, to the echogram's energy.
    double gain = 1;
};

ImpulseResponse synthesise_impulse_response(const TraceResult &trace, double volume, double speed_of_sound,
                                            uint64_t seed, double sample_rate = 48000);

/// The bytes of a mono WAV file of the samples (24-bit PCM).
std::string wav_bytes(const ImpulseResponse &response);

/// Writes wav_bytes atomically. Throws std::runtime_error naming the path when it cannot be written.
void write_wav(const std::string &path, const ImpulseResponse &response);

} // namespace room
