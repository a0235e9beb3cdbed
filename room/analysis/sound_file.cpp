#include "room/analysis/sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sndfile.h>
#include <stdexcept>

namespace room {
namespace {

/// From libsndfile's account of the header ("data : 384000 (should be 191978)"): whether the file holds
/// fewer bytes of samples than its header gives. Sizes of 2^31 and more are a writer's placeholder for a
/// stream whose length it did not know, not a cut.
std::string cut_short(SNDFILE *file) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    const char *line = std::strstr(log, "\ndata : ");
    unsigned long long given = 0, held = 0;
    if (!line || std::sscanf(line, "\ndata : %llu (should be %llu)", &given, &held) != 2)
        return "";
    if (given <= held || given >= (1ull << 31) - 4096)
        return "";
    return "its header gives " + std::to_string(given) + " bytes of samples, the file holds " + std::to_string(held);
}

} // namespace

std::string non_finite_sample(double value, size_t index, double sample_rate, size_t channel) {
    char at[96];
    std::snprintf(at, sizeof at, " at sample %zu (%.4f s)", index, double(index) / sample_rate);
    return std::string("expected finite samples, got ") + (std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf") + at +
           (channel ? ", channel " + std::to_string(channel) : "");
}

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
    m_cut_short = room::cut_short(m_file->file);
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
            if (!std::isfinite(x))
                throw std::invalid_argument(m_path + ": " + non_finite_sample(x, m_done + n, m_sample_rate,
                                                                             m_channels > 1 ? c + 1 : 0));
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
    sound.cut_short = reader.cut_short();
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
