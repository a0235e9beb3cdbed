/*
 * Sound files through libsndfile (WAV and the other formats it reads, at
 * any sample rate): one channel read whole, or every channel read a block
 * of frames at a time, for files longer than memory should hold.
 */
#pragma once

#include <cstddef>
#include <memory>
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

/// "expected finite samples, got nan at sample 4800 (0.1000 s)", and ", channel 2" where `channel` (from 1)
/// is given: the one refusal of a signal with a sample that is not a number, whoever reads it.
std::string non_finite_sample(double value, size_t index, double sample_rate, size_t channel = 0);

/// Channel `channel` (from 1; none: the file must be mono) of `path`. Throws std::invalid_argument with one
/// line naming the file or --channel when the file cannot be read or has no such channel.
SoundChannel read_sound_channel(const std::string &path, std::optional<int> channel);

/// A sound file open for reading, its frames in order; samples as libsndfile scales them (full scale ±1).
class SoundReader {
public:
    /// Throws std::invalid_argument with one line naming the file when it is missing or unreadable.
    explicit SoundReader(const std::string &path);
    ~SoundReader();
    SoundReader(const SoundReader &) = delete;
    SoundReader &operator=(const SoundReader &) = delete;

    double sample_rate() const { return m_sample_rate; }
    size_t channels() const { return m_channels; }
    size_t frames() const { return m_frames; }
    /// Empty, or how the file is cut short (SoundChannel::cut_short).
    const std::string &cut_short() const { return m_cut_short; }

    /// The next `frames` frames (fewer at the end), per channel. Throws std::invalid_argument naming the
    /// file when it ends before the frames its header promised, or holds a sample that is not finite.
    std::vector<std::vector<double>> read(size_t frames);

private:
    struct File;
    std::string m_path;
    std::unique_ptr<File> m_file;
    double m_sample_rate = 0;
    size_t m_channels = 0, m_frames = 0, m_done = 0;
    std::string m_cut_short;
};

/// Every channel of `path`, whole, as SoundReader reads them.
std::vector<std::vector<double>> read_sound_channels(const std::string &path, double &sample_rate);

} // namespace room
