/*
 * An impulse response to listen to, synthesised from the band echograms
 * (Vorländer, Auralization, 2008, ch. 11). Each image source's arrival
 * (PairTrace::early) is one minimum-phase pulse holding its band energies
 * at its exact time (room/output/direct_sound.h); without them the first
 * bin that holds energy is the direct sound, one such pulse at its start,
 * so that the response starts at once. The noise carries the rest.
 * What follows is, per band, a Poisson sequence of impulses of random sign
 * whose density grows with time as the reflections of a room do,
 * μ(t) = 4π c³ t² / V (capped), weighted in each time bin so that the
 * impulses' energy there is the echogram's, then filtered into the band by
 * a causal band-pass advanced to centre each impulse's band energy on it
 * (room/output/reverberant_sound.h). Weighting before filtering keeps each
 * band's sound inside its band, so that bands of different decay keep
 * their own. The expected energy of every stretch of the response is the
 * echogram's there; the envelope is steered to it over stretches of 1/B.
 * The whole response holds the echograms' energy, and each band its own up
 * to a factor common to all (their random sounds are not quite orthogonal).
 * The bands take independent sequences, so that their energies add.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "room/tracing/tracer.h"

namespace room {

/// The sample rates a response is synthesised at, Hz, and the one that serves when none is given.
inline constexpr double lowest_sample_rate = 8000, highest_sample_rate = 192000, default_sample_rate = 48000;

/// "a sample rate in Hz from 8000 to 192000", for errors.
std::string sample_rate_range();

/// Throws std::invalid_argument "`name`: expected a sample rate in Hz from ..., got ..." unless `rate` is one
/// that the synthesis takes: checked where a response is asked for, and by the synthesis itself.
void check_sample_rate(double rate, const std::string &name);

/// How the samples are scaled, by one gain for every file of a run, so that the levels of its pairs and
/// bands compare. Normalised: the loudest sample of them all is 0.9 of full scale (24-bit PCM). Absolute:
/// the sum of the squares of a response's samples is its energy relative to the direct sound of the same
/// source (all its bands), heard omnidirectionally at 10 m in free field, so 10 log10 of it is the strength
/// G; a band's file holds the band's share of that reference, its G less 10 log10 of the number of bands
/// (32-bit float, whose samples may pass 1).
enum class WavLevel { normalised, absolute };

struct ImpulseResponse {
    double sample_rate = default_sample_rate;
    size_t channels = 1;        ///< of `samples`, interleaved frame by frame
    std::vector<float> samples;
    /// Samples = gain × pressure-like signal whose squares sum to the echograms' energy, and over any stretch
    /// to theirs there on average.
    double gain = 1;
    WavLevel level = WavLevel::normalised;
};

/// The gain of the absolute level for a source that emits 1 J in each of `bands` bands: sqrt(4π (10 m)² / bands).
double absolute_gain(size_t bands);

struct PairResponses {
    ImpulseResponse total;
    /// With `per_band`: each band's own signal at the total's gain; their sum is the total. A band's parts
    /// of the direct sound overlap its neighbours' and ring a little before the arrival, where they cancel
    /// in the sum.
    std::vector<ImpulseResponse> bands;
};

/// The responses of every pair of a run, at one gain.
struct RunResponses {
    std::vector<PairResponses> pairs; ///< as the trace's pairs
    double gain = 1;
    WavLevel level = WavLevel::normalised;
    double peak = 0; ///< the largest |sample| of every file
};

/// The responses of the trace's pairs, whose echograms are in bins of `bin_width`, one for each of `bands`
/// (else std::invalid_argument), at a rate check_sample_rate takes, all at one gain. A band reaching past
/// 0.45 of the sample rate sounds up to there; one wholly above it is std::invalid_argument.
RunResponses synthesise_run_responses(const std::vector<PairTrace> &pairs, const BandSet &bands, double bin_width,
                                      double volume, double speed_of_sound, uint64_t seed, WavLevel level,
                                      bool per_band, double sample_rate = default_sample_rate);

/// Responses synthesised one by one, each at its own gain, brought to one: the smallest, so that the
/// loudest stays where it was and the others keep their level against it.
RunResponses at_one_gain(std::vector<PairResponses> pairs, WavLevel level);

/// The responses of one pair, as a run of it alone.
PairResponses synthesise_impulse_responses(const PairTrace &pair, const BandSet &bands, double bin_width,
                                           double volume, double speed_of_sound, uint64_t seed, WavLevel level,
                                           bool per_band, double sample_rate = default_sample_rate);

/// The normalised response of the pair.
ImpulseResponse synthesise_impulse_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                            double volume, double speed_of_sound, uint64_t seed,
                                            double sample_rate = default_sample_rate);

/// The bytes of a WAV file of the samples (as many channels as the response): 24-bit PCM when normalised, 32-bit float when absolute.
std::string wav_bytes(const ImpulseResponse &response);

/// Writes wav_bytes atomically. Throws std::runtime_error naming the path when it cannot be written.
void write_wav(const std::string &path, const ImpulseResponse &response);

} // namespace room
