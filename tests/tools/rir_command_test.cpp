#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sndfile.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

/// Frames of `channels` interleaved samples, written as 24-bit PCM (or in `format`).
void write_wav(const fs::path &path, int sample_rate, int channels, const std::vector<double> &frames,
               int format = SF_FORMAT_PCM_24) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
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
        write_wav(dir / "one-hertz.wav", 1, 1, std::vector<double>(100, 0.5));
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
        {at("one-hertz.wav"), at("one-hertz.wav") + ": expected a sample rate above 356 Hz for the 125 Hz band, got 1 Hz"},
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

// Under any memory limit the analysis gives its result or one line saying what ran out, never an abort
// (FFTW's planner aborts when its own allocation fails). The limits step through the range where, for a
// 100 s file, the reading, the transforms and the bands' filtering each run out (measured: 300 to 500 MB,
// the tool itself taking about 250 MB of address space). The sanitizers reserve more address space than
// any such limit.
TEST_F(RirCommand, AnyMemoryLimitGivesTheResultOrTheLineSayingWhatRanOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space is the sanitizer's";
#endif
    write_wav(dir / "long.wav", 48000, 1, decaying_noise(48000, 100, 0.6, -80, 4));
    size_t out_of_memory = 0, done = 0;
    for (int megabytes = 300; megabytes <= 550; megabytes += 25) {
        tool_test::Outcome r = tool_test::run_tool(
            "rir analyze " + at("long.wav"),
            tool_test::ToolRun().environment("ulimit -v " + std::to_string(megabytes * 1000) + "; "));
        error = r.err;
        ASSERT_LT(r.exit_code, 128) << megabytes << " MB: " << error;
        if (r.exit_code == 0) {
            ++done;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << megabytes << " MB: " << error;
        EXPECT_EQ(error.rfind("acoustic-bsdf: out of memory while ", 0), 0u) << megabytes << " MB: " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        ++out_of_memory;
    }
    EXPECT_GT(out_of_memory, 0u) << "no limit was tight enough to test";
    EXPECT_GT(done, 0u) << "no limit was wide enough for the analysis";
}

// Samples that are not numbers are refused where they are; a file cut short is analysed as what is there,
// and says so; an offset, no part of any band, changes nothing; and no figure prints as nan or inf, the
// decay into digital silence included, whose range has a reason instead.
TEST_F(RirCommand, BadSamplesAreRefusedOrReportedNeverPrintedAsNumbers) {
    std::vector<double> clean = decaying_noise(48000, 2.0, 0.6, -100, 5);
    for (const auto &[name, bad] : {std::pair{"nan.wav", NAN}, {"inf.wav", INFINITY}}) {
        std::vector<double> samples = clean;
        samples[4800] = bad;
        write_wav(dir / name, 48000, 1, samples, SF_FORMAT_FLOAT);
        EXPECT_EQ(run(at(name)), 1);
        EXPECT_EQ(error, "acoustic-bsdf: " + at(name) + ": expected finite samples, got " +
                             (std::isnan(bad) ? "nan" : "inf") + " at sample 4800 (0.1000 s)\n");
    }

    write_wav(dir / "clean.wav", 48000, 1, clean);
    ASSERT_EQ(run(at("clean.wav") + " --json"), 0) << error;
    nlohmann::json expected = nlohmann::json::parse(output);
    std::vector<double> offset = clean;
    for (double &x : offset)
        x += 0.01;
    write_wav(dir / "offset.wav", 48000, 1, offset);
    ASSERT_EQ(run(at("offset.wav") + " --json"), 0) << error;
    nlohmann::json shifted = nlohmann::json::parse(output);
    for (size_t b = 0; b < 2; ++b) { // the lowest bands, where an offset's steps leak
        const nlohmann::json &with = shifted["bands"][b], &without = expected["bands"][b];
        ASSERT_TRUE(with["t30_s"].is_number()) << with.dump();
        EXPECT_NEAR(double(with["t30_s"]), double(without["t30_s"]), 0.01 * double(without["t30_s"]));
        EXPECT_NEAR(double(with["noise_floor_db"]), double(without["noise_floor_db"]), 3.0);
    }

    // Half the bytes of a float file: libsndfile reads the first half of the samples.
    write_wav(dir / "whole.wav", 48000, 1, clean, SF_FORMAT_FLOAT);
    fs::copy_file(dir / "whole.wav", dir / "cut.wav");
    fs::resize_file(dir / "cut.wav", fs::file_size(dir / "whole.wav") / 2);
    ASSERT_EQ(run(at("cut.wav")), 0) << error;
    uintmax_t header = fs::file_size(dir / "whole.wav") - 96000 * 4, held = fs::file_size(dir / "cut.wav") - header;
    EXPECT_EQ(error, "acoustic-bsdf: warning: " + at("cut.wav") + ": its header gives 384000 bytes of samples, the "
                     "file holds " + std::to_string(held) + ": analysed as cut short\n");
    EXPECT_NE(output.find("1.000 s, onset"), std::string::npos) << output;

    // Into digital silence: a float file without noise (a floor far below what a float holds).
    write_wav(dir / "silence.wav", 48000, 1, decaying_noise(48000, 2.0, 0.6, -1000, 6), SF_FORMAT_FLOAT);
    for (const char *file : {"silence.wav", "clean.wav"})
        for (const char *json : {"", " --json"}) {
            ASSERT_EQ(run(at(file) + json), 0) << error;
            for (const char *word : {"nan", "inf", "NaN", "Infinity"})
                EXPECT_EQ(output.find(word), std::string::npos) << word << " in\n" << output;
        }
    ASSERT_EQ(run(at("silence.wav") + " --json"), 0) << error;
    size_t without_range = 0;
    const nlohmann::json silence = nlohmann::json::parse(output);
    for (const nlohmann::json &band : silence["bands"])
        if (band["decay_range_db"].is_null()) {
            ++without_range;
            EXPECT_EQ(band["missing"]["decay_range_db"], "the decay falls into digital silence, which no noise floor "
                                                        "limits");
        }
    EXPECT_GT(without_range, 0u) << "no band decayed into silence: the case is not tested\n" << output;
}

} // namespace
