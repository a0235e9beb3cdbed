#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sndfile.h>
#include <sstream>
#include <unistd.h>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

/// Frames of `channels` interleaved samples, written as 24-bit PCM.
void write_wav(const fs::path &path, int sample_rate, int channels, const std::vector<double> &frames) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_double(file, frames.data(), sf_count_t(frames.size() / size_t(channels)));
    sf_close(file);
}

/// White noise decaying with T60 `t60` after 10 ms, over a floor `floor_db` below its start.
std::vector<double> decaying_noise(int sample_rate, double seconds, double t60, double floor_db, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0, 0.2);
    std::vector<double> samples(size_t(seconds * sample_rate));
    double floor = std::pow(10.0, floor_db / 20);
    for (size_t n = 0; n < samples.size(); ++n) {
        double t = double(n) / sample_rate - 0.010;
        double decay = t >= 0 ? std::exp(-3 * std::log(10.0) * t / t60) : 0.0;
        samples[n] = noise(random) * decay;
        samples[n] += noise(random) * floor;
    }
    return samples;
}

class RirCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("rir_command_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "text.wav") << "not a sound\n";
        std::vector<double> clean = decaying_noise(48000, 1.5, 0.6, -80, 1), noisy = decaying_noise(48000, 1.5, 0.6, -40, 2);
        std::vector<double> stereo;
        for (size_t n = 0; n < clean.size(); ++n)
            stereo.push_back(clean[n]), stereo.push_back(noisy[n]);
        write_wav(dir / "stereo.wav", 48000, 2, stereo);
        write_wav(dir / "empty.wav", 48000, 1, {});
        write_wav(dir / "silent.wav", 48000, 1, std::vector<double>(48000, 0.0));
        std::vector<double> short_click(960, 0.0);
        short_click[10] = 0.5;
        write_wav(dir / "short.wav", 48000, 1, short_click);
        write_wav(dir / "telephone.wav", 8000, 1, decaying_noise(8000, 1.0, 0.5, -80, 3));
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const std::string &arguments, const std::string &out = "") {
        auto r = tool_test::run_tool("rir analyze " + arguments, tool_test::ToolRun().output(out));
        error = r.err, output = r.out;
        return r.exit_code;
    }
    std::string at(const char *name) const { return (dir / name).string(); }

    fs::path dir;
    std::string error, output;
};

TEST_F(RirCommand, BadInputsGiveOneLineNamingTheInput) {
    struct Case {
        std::string arguments, message;
    };
    const Case cases[] = {
        {at("missing.wav"), at("missing.wav") + ": expected a sound file, found no such file"},
        {at("text.wav"), at("text.wav") + ": expected a WAV file, got one libsndfile cannot read"},
        {at("stereo.wav"), "--channel: " + at("stereo.wav") + " has 2 channels; choose one from 1 to 2"},
        {at("stereo.wav") + " --channel 3", "--channel: expected a channel from 1 to 2, got 3"},
        {at("stereo.wav") + " --channel 0", "--channel: expected a channel from 1 to 2, got 0"},
        {at("empty.wav"), at("empty.wav") + ": expected an impulse response, got no samples"},
        {at("silent.wav"), at("silent.wav") + ": expected an impulse response, got a silent signal"},
        {at("short.wav"), at("short.wav") + ": expected at least 451 ms of response for the 125 Hz band, got 20 ms"},
        {at("telephone.wav"), "--bands: the 4000 Hz band reaches 5623 Hz, above the Nyquist frequency of 4000 Hz"},
        {at("stereo.wav") + " --channel 1 --bands fifth", "--bands: expected \"octave\" or \"third\", got \"fifth\""},
    };
    for (const Case &c : cases) {
        EXPECT_NE(run(c.arguments), 0) << c.arguments;
        EXPECT_EQ(error.rfind("acoustic-bsdf: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << "for " << c.arguments << "\ngot: " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_TRUE(output.empty()) << c.arguments;
    }
}

TEST_F(RirCommand, JsonHasOneObjectPerBandAndReasonsForWhatIsMissing) {
    ASSERT_EQ(run(at("stereo.wav") + " --channel 2 --json"), 0) << error;
    nlohmann::json json = nlohmann::json::parse(output);
    EXPECT_EQ(json["channel"], 2);
    EXPECT_EQ(json["channels"], 2);
    EXPECT_EQ(json["sample_rate_hz"], 48000);
    ASSERT_EQ(json["bands"].size(), 6u);
    for (const nlohmann::json &band : json["bands"]) {
        // The floor is 40 dB down: T30 cannot be measured, T20 can.
        EXPECT_TRUE(band["t30_s"].is_null()) << band.dump();
        EXPECT_TRUE(band["t30_r"].is_null());
        EXPECT_NE(std::string(band["missing"]["t30_s"]).find("T30 needs the decay to fall 45 dB"), std::string::npos);
        EXPECT_NEAR(double(band["t20_s"]), 0.6, 0.06) << band["band_hz"];
        EXPECT_NEAR(double(band["decay_range_db"]), 40, 3) << band["band_hz"];
        EXPECT_FALSE(band["missing"].contains("t20_s"));
    }
    ASSERT_EQ(run(at("stereo.wav") + " --channel 1 --bands third --json"), 0) << error;
    json = nlohmann::json::parse(output);
    ASSERT_EQ(json["bands"].size(), 18u);
    EXPECT_EQ(json["bands"][0]["band_hz"], 100);
    EXPECT_NEAR(double(json["bands"][10]["t30_s"]), 0.6, 0.03);
}

TEST_F(RirCommand, TheReadmeExampleRunsAndAFailedWriteIsAnError) {
    std::string example = std::string(ACOUSTIC_EXAMPLES_DIR) + "/shoebox-rir.wav";
    ASSERT_EQ(run(example), 0) << error;
    EXPECT_NE(output.find("48000 Hz, channel 1 of 1"), std::string::npos) << output;
    EXPECT_NE(output.find("EDT s"), std::string::npos);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 9) << output; // header, 6 bands, legend
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(run(example, "/dev/full"), 1);
        EXPECT_NE(error.find("cannot write to standard output"), std::string::npos) << error;
    }
}

} // namespace
