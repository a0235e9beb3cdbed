#include "room/analysis/sound_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sndfile.h>
#include <stdexcept>

namespace room {
namespace {

struct SoundFileCloser {
    void operator()(SNDFILE *file) const { sf_close(file); }
};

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

SoundChannel read_sound_channel(const std::string &path, std::optional<int> channel) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw std::invalid_argument(path + ": expected a sound file, found no such file");
    if (!std::filesystem::is_regular_file(path, error))
        throw std::invalid_argument(path + ": expected a sound file, found a folder or device");
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file)
        throw std::invalid_argument(path + ": expected a WAV file, got one libsndfile cannot read (" +
                                    sf_strerror(nullptr) + ")");
    SoundChannel sound;
    sound.cut_short = cut_short(file.get());
    sound.sample_rate = info.samplerate;
    sound.channels = info.channels;
    if (!channel && info.channels != 1)
        throw std::invalid_argument("--channel: " + path + " has " + std::to_string(info.channels) +
                                    " channels; choose one from 1 to " + std::to_string(info.channels));
    sound.channel = channel.value_or(1);
    if (sound.channel < 1 || sound.channel > info.channels)
        throw std::invalid_argument("--channel: expected a channel from 1 to " + std::to_string(info.channels) +
                                    ", got " + std::to_string(sound.channel));
    if (info.frames <= 0)
        throw std::invalid_argument(path + ": expected an impulse response, got no samples");
    std::vector<double> frames(size_t(info.frames) * size_t(info.channels));
    sf_count_t read = sf_readf_double(file.get(), frames.data(), info.frames);
    if (read != info.frames)
        throw std::invalid_argument(path + ": could read only " + std::to_string(read) + " of " +
                                    std::to_string(info.frames) + " frames");
    sound.samples.resize(size_t(info.frames));
    for (size_t n = 0; n < sound.samples.size(); ++n)
        sound.samples[n] = frames[n * size_t(info.channels) + size_t(sound.channel - 1)];
    return sound;
}

} // namespace room
