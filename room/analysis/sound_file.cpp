#include "room/analysis/sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sndfile.h>
#include <stdexcept>

namespace room {

struct SoundReader::File {
    SNDFILE *file = nullptr;
    ~File() { sf_close(file); }
};

SoundReader::SoundReader(const std::string &path) : m_path(path), m_file(std::make_unique<File>()) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw std::invalid_argument(path + ": expected a sound file, found no such file");
    if (!std::filesystem::is_regular_file(path, error))
        throw std::invalid_argument(path + ": expected a sound file, found a folder or device");
    SF_INFO info{};
    m_file->file = sf_open(path.c_str(), SFM_READ, &info);
    if (!m_file->file)
        throw std::invalid_argument(path + ": expected a WAV file, got one libsndfile cannot read (" +
                                    sf_strerror(nullptr) + ")");
    m_sample_rate = info.samplerate;
    m_channels = size_t(info.channels);
    m_frames = size_t(std::max<sf_count_t>(info.frames, 0));
}

SoundReader::~SoundReader() = default;

std::vector<std::vector<double>> SoundReader::read(size_t frames) {
    frames = std::min(frames, m_frames - m_done);
    std::vector<double> interleaved(frames * m_channels);
    sf_count_t got = sf_readf_double(m_file->file, interleaved.data(), sf_count_t(frames));
    if (got != sf_count_t(frames))
        throw std::invalid_argument(m_path + ": could read only " + std::to_string(m_done + size_t(std::max<sf_count_t>(got, 0))) +
                                    " of " + std::to_string(m_frames) + " frames");
    std::vector<std::vector<double>> channels(m_channels, std::vector<double>(frames));
    for (size_t n = 0; n < frames; ++n)
        for (size_t c = 0; c < m_channels; ++c) {
            double x = interleaved[n * m_channels + c];
            if (!std::isfinite(x)) {
                char at[64];
                std::snprintf(at, sizeof at, "%.6f s", double(m_done + n) / m_sample_rate);
                throw std::invalid_argument(m_path + ": expected finite samples, got " +
                                            (std::isnan(x) ? "NaN" : "an infinite one") + " at " + at +
                                            " (frame " + std::to_string(m_done + n) + ", channel " +
                                            std::to_string(c + 1) + ")");
            }
            channels[c][n] = x;
        }
    m_done += frames;
    return channels;
}

std::vector<std::vector<double>> read_sound_channels(const std::string &path, double &sample_rate) {
    SoundReader reader(path);
    sample_rate = reader.sample_rate();
    return reader.read(reader.frames());
}

SoundChannel read_sound_channel(const std::string &path, std::optional<int> channel) {
    SoundReader reader(path);
    SoundChannel sound;
    sound.sample_rate = reader.sample_rate();
    sound.channels = int(reader.channels());
    if (!channel && sound.channels != 1)
        throw std::invalid_argument("--channel: " + path + " has " + std::to_string(sound.channels) +
                                    " channels; choose one from 1 to " + std::to_string(sound.channels));
    sound.channel = channel.value_or(1);
    if (sound.channel < 1 || sound.channel > sound.channels)
        throw std::invalid_argument("--channel: expected a channel from 1 to " + std::to_string(sound.channels) +
                                    ", got " + std::to_string(sound.channel));
    if (reader.frames() == 0)
        throw std::invalid_argument(path + ": expected an impulse response, got no samples");
    sound.samples = std::move(reader.read(reader.frames())[size_t(sound.channel - 1)]);
    return sound;
}

} // namespace room
