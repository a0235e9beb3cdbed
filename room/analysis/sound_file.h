/*
 * One channel of a sound file, through libsndfile (WAV and the other
 * formats it reads, at any sample rate).
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace room {

struct SoundChannel {
    double sample_rate = 0;
    int channels = 0;          ///< in the file
    int channel = 1;           ///< the one read, from 1
    std::vector<double> samples;
    /// Empty, or how the file is cut short: "its header gives 384000 bytes of samples, the file holds 191978"
    /// (libsndfile reads what there is).
    std::string cut_short;
};

/// Channel `channel` (from 1; none: the file must be mono) of `path`. Throws std::invalid_argument with one
/// line naming the file or --channel when the file cannot be read or has no such channel.
SoundChannel read_sound_channel(const std::string &path, std::optional<int> channel);

} // namespace room
