/*
 * ISO 3382-1 analysis of one measured impulse response: onset, band
 * filtering, per band the noise floor and truncation (Lundeby), then the
 * parameters of the band's energy envelope by the same computation that
 * measures a simulated echogram (room/decay_analysis.h). A figure the
 * response cannot give (its decay does not clear the noise far enough, or
 * does not reach the range) has no value, only the reason.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "room/analysis/frequency_bands.h"
#include "room/analysis/noise_floor.h"
#include "room/analysis/decay_analysis.h"

namespace room {

/// A measured figure, or why there is none.
struct Measured {
    double value = 0;
    std::string missing; ///< empty when `value` holds
    bool known() const { return missing.empty(); }
};

struct DecayRegression {
    Measured time;       ///< s
    double correlation;  ///< of the regression, when `time` is known
    std::string doubt;   ///< why a known `time` may be wrong (band_leakage.h), or empty
};

struct BandAnalysis {
    FrequencyBand band;
    NoiseFloor noise;
    double noise_db = 0;         ///< the noise floor's mean square, dB re full scale; NaN in digital silence
    double decay_range_db = 0;   ///< how far the decay falls before it meets the noise; infinite into silence
    DecayRegression edt, t20, t30;
    Measured c50, c80, d50, ts;  ///< dB, dB, share, s
    DecayParameters decay;       ///< the underlying computation, on the band's energy envelope
    double energy = 0;           ///< of the decay, from the arrival to the noise
};

struct ResponseAnalysis {
    double sample_rate = 0;
    size_t samples = 0;
    size_t onset = 0;            ///< the sample where the response starts
    std::vector<BandAnalysis> bands;
};

/// Throws std::invalid_argument when a sample is not finite (naming the first), or the response is silent, or
/// too short or too coarsely sampled for a band (the bands named `bands_name`). A constant offset is taken off
/// first: no band holds it.
ResponseAnalysis analyse_response(const std::vector<double> &samples, double sample_rate, const BandSet &set,
                                  const std::string &bands_name = "--bands");

/// The shortest response, in seconds from its onset, that `band` can be analysed on.
double shortest_response(const FrequencyBand &band);

} // namespace room
