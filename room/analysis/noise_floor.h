/*
 * The noise floor of a band's energy envelope and the point where the decay
 * sinks into it, by Lundeby's iterative method (Lundeby, Vigran, Bietz and
 * Vorländer, Acustica 81, 1995): average the squared response over short
 * intervals, take the noise from the tail, fit the decay down to the noise,
 * and refine noise, late slope and crossing point until the crossing
 * settles. The decay's extrapolation past the crossing stands in for the
 * energy the noise hides (ISO 3382-1's compensation of a truncated tail).
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace room {

struct NoiseFloor {
    double level = 0;        ///< mean energy per sample of the noise
    size_t truncation = 0;   ///< the crossing point, a sample: the decay meets the noise here
    double decay_rate = 0;   ///< energy decay rate of the late decay, 1/s
    double tail_level = 0;   ///< energy per sample of the late decay's line at the truncation
    int iterations = 0;
    std::string failure;     ///< why no decay was found above the noise; empty when one was
};

/// Lundeby's method on `energy` (squared samples) from `onset` on; `interval` is the first averaging
/// interval in seconds (10–50 ms, shorter for higher bands).
NoiseFloor find_noise_floor(const std::vector<double> &energy, size_t onset, double sample_rate, double interval);

} // namespace room
