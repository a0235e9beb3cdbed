/*
 * Measurements made in a room, for calibrating its model: per source and
 * receiver pair, room-acoustic parameters per octave band (or an impulse
 * response to analyse), and parameters averaged over the pairs. The file
 * (JSON) is written by hand or by other tools:
 *   {"bands_hz": [125, 250, 500, 1000, 2000, 4000],
 *    "pairs": [{"source": [2, 3, 1.5], "receiver": [7, 4, 1.7], "T20": [1.21, ...], "C80": [...]},
 *              {"source": [2, 3, 1.5], "receiver": [5, 2, 1.2], "rir": "mp2.wav"}],
 *    "average": {"T20": [...]}}
 * Parameters are EDT, T20, T30 (s), C80 (dB), D50 (share) and Ts (s), one
 * value per band of "bands_hz", null where not measured. A "rir" (relative
 * to the file) is analysed in the scene's bands; it gives EDT, T20, C80, D50 and
 * Ts (not T30 as well: it measures T20's slope over a longer range, and the
 * two together would count the decay twice).
 */
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "room/acoustics/bands.h"
#include "room/analysis/decay_derivatives.h"
#include "room/geometry/room_shape.h"

namespace room::calibration {

/// Measured values of some parameters, one per band of the file (none where not measured).
using MeasuredValues = std::map<DecayParameter, std::vector<std::optional<double>>>;

struct MeasuredPair {
    Vec3 source, receiver;
    MeasuredValues values;
    std::string rir; ///< the analysed response, as the file names it; empty when the values were given
};

struct Measurements {
    std::vector<size_t> bands; ///< indices into the scene's band set, in the file's order
    std::vector<MeasuredPair> pairs;
    MeasuredValues average;    ///< the arithmetic mean over all pairs
};

/// The parameters a measurement file may give, in the order reports list them.
inline constexpr std::array<DecayParameter, 6> measurable_parameters = {
    DecayParameter::edt, DecayParameter::t20, DecayParameter::t30,
    DecayParameter::c80, DecayParameter::d50, DecayParameter::ts};

/// Reads and checks `path` against the room: every pair inside `shape`, every band among `bands` (those of
/// the scene). Throws std::invalid_argument with one line naming the file and the key (e.g.
/// `meas.json: pairs[1].T20: expected 6 values, got 5`).
Measurements load_measurements(const std::string &path, const RoomShape &shape,
                               const BandSet &bands = BandSet::octaves());
/// The same from the text of a file at `path` (a "rir" is found relative to its folder).
Measurements parse_measurements(const std::string &text, const std::string &path, const RoomShape &shape,
                                const BandSet &bands = BandSet::octaves());

} // namespace room::calibration
