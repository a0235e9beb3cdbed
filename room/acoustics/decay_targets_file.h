/*
 * Target decay curves for a fit, per octave band, from a small JSON file:
 * one Schroeder curve in dB from the arrival, in 1 ms bins, for every band,
 *   {"decay_db": [0, -0.05, ...]}
 * or one per band,
 *   {"bands": [{"band_hz": 500, "decay_db": [...]}, ...]}
 * An optional "bin_width" must be 0.001.
 */
#pragma once

#include <array>
#include <string>
#include <vector>

#include "room/acoustics/bands.h"

namespace room {

struct DecayTargets {
    std::array<std::vector<double>, band_count> curves; ///< empty where the file gives none

    /// The curve of `band`; throws std::invalid_argument naming the band when there is none.
    const std::vector<double> &curve(size_t band) const;
};

/// Throws std::invalid_argument naming the file and what was wrong.
DecayTargets load_decay_targets(const std::string &path);
/// The same from the file's text; `path` names it in errors.
DecayTargets parse_decay_targets(const std::string &text, const std::string &path);

} // namespace room
