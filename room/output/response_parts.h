/*
 * What a synthesised impulse response is made of (room/output/impulse_response.h):
 * the arrivals' pulses, and per band the weighted impulses of the reverberant
 * sound and the factor on their sound. The mono response is
 * their sum; the spatial responses (room/output/spatial_response.h) give
 * each arrival and each impulse a direction and sum them again per channel.
 * Units are pressure-like: squares sum to the echograms' energy once times
 * `common`.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "room/acoustics/bands.h"
#include "room/geometry/vec3.h"
#include "room/output/impulse_response.h"
#include "room/output/reverberant_sound.h"
#include "room/output/synthesis_filter.h"
#include "room/tracing/tracer.h"

namespace room {

/// A discrete arrival of the response: a pulse at a time in samples, with each band's energy, from a
/// direction (room axes, towards where it comes from).
struct Arrival {
    double at;
    std::vector<double> energies;
    Vec3 direction;
};

struct ResponseParts {
    double sample_rate = 0;
    size_t length = 0, first = 0; ///< samples; the first bin that holds energy
    size_t silent = 0;            ///< samples before the first arrival, silent in the total
    BinEdges edge{1};
    std::vector<SynthesisFilter> filters;           ///< per band
    std::vector<double> bandwidths;                 ///< per band, Hz, as synthesised
    std::vector<Arrival> arrivals;
    std::vector<std::vector<double>> reverberant;   ///< per band: the echogram less the arrivals'
    std::vector<std::vector<double>> impulses;      ///< per band, when wanted: the reverberant impulses, weighted
                                                    ///< to the echogram but not yet steered
    std::vector<double> factors;                    ///< per band: on the sound of its impulses
    std::vector<double> total;                      ///< the mono response, before `common`
    std::vector<std::vector<double>> bands;         ///< per band, when wanted: its share of the total
    double common = 1;
};

struct PartsWanted {
    bool bands = false, impulses = false;
};

/// The parts of one pair's response (see synthesise_impulse_responses for the arguments and errors).
ResponseParts synthesise_parts(const PairTrace &pair, const BandSet &bands, double bin_width, double volume,
                               double speed_of_sound, uint64_t seed, const PartsWanted &wanted, double sample_rate);

/// The gain of `level` for channels that are `common` times the pressure-like signal of a trace in `bands`
/// bands: the absolute gain (absolute_gain), or the one that puts the peak of all channels at 0.9.
double response_gain(const std::vector<std::vector<double>> &channels, double common, WavLevel level, size_t bands);

/// The channels times `scale`, interleaved, as a response of `gain` and `level`.
ImpulseResponse scaled_response(const std::vector<std::vector<double>> &channels, double scale, double gain,
                                WavLevel level, double sample_rate);

} // namespace room
