/*
 * Target decay curves for a fit, per band, from a small JSON file: one
 * Schroeder curve in dB from the arrival, in 1 ms bins, for every band,
 *   {"decay_db": [0, -0.05, ...]}
 * or one per band,
 *   {"bands": [{"band_hz": 500, "decay_db": [...]}, ...]}
 * An optional "bin_width" must be 0.001. A curve must be one that a room
 * could have measured: 0 dB (within 1 dB) at the arrival, falling (rises of
 * at most 1 dB, for rounding), between 0 and -200 dB, and reaching -10 dB.
 */
#pragma once

#include <string>
#include <vector>

#include "room/acoustics/bands.h"

namespace room {

struct DecayTargets {
    BandSet bands = BandSet::octaves();
    std::vector<std::vector<double>> curves; ///< per band of `bands`; empty where the file gives none

    /// The curve of `band`; throws std::invalid_argument naming the band when there is none.
    const std::vector<double> &curve(size_t band) const;
};

/// Throws std::invalid_argument naming the file and what was wrong.
DecayTargets load_decay_targets(const std::string &path, const BandSet &bands = BandSet::octaves());
DecayTargets parse_decay_targets(const std::string &text, const std::string &where,
                                 const BandSet &bands = BandSet::octaves());

/// Throws std::invalid_argument "`where`: ..." with the reason unless `decay_db` is a curve as above.
void check_decay_curve(const std::vector<double> &decay_db, const std::string &where);

} // namespace room
