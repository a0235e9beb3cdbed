#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sndfile.h>
#include <sstream>
#include <unistd.h>

#include "room/auralization/auralize_file.h"
#include "room/analysis/partitioned_convolution.h"

namespace {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<double>>;

Channels noise(size_t channels, size_t length, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0, 0.3);
    Channels x(channels, std::vector<double>(length));
    for (auto &channel : x)
        for (double &v : channel)
            v = normal(random);
    return x;
}

/// y[n] = Σ_k x[k] h[n − k], summed directly in long double.
std::vector<double> direct_convolution(const std::vector<double> &x, const std::vector<double> &h) {
    std::vector<double> y(x.size() + h.size() - 1);
    for (size_t n = 0; n < y.size(); ++n) {
        long double sum = 0;
        size_t first = n + 1 > h.size() ? n + 1 - h.size() : 0;
        for (size_t k = first; k <= n && k < x.size(); ++k)
            sum += (long double)x[k] * h[n - k];
        y[n] = double(sum);
    }
    return y;
}

TEST(PartitionedConvolution, EqualsTheDirectSumForEveryPairingOfChannels) {
    // Lengths that fill no block exactly, responses of unequal lengths, signals shorter and longer than one.
    struct Case {
        size_t signal_channels, response_channels, signal_length;
        std::vector<size_t> response_lengths;
    };
    for (const Case &c : {Case{1, 1, 7000, {2500}}, Case{1, 2, 30001, {5000, 4093}}, Case{1, 4, 300, {9000, 9000, 1, 77}},
                          Case{2, 2, 20000, {3001, 12000}}}) {
        Channels x = noise(c.signal_channels, c.signal_length, 1), h;
        for (size_t i = 0; i < c.response_lengths.size(); ++i)
            h.push_back(noise(1, c.response_lengths[i], 10 + i)[0]);
        Channels y = room::convolve(x, h);
        ASSERT_EQ(y.size(), h.size());
        size_t longest = *std::max_element(c.response_lengths.begin(), c.response_lengths.end());
        for (size_t out = 0; out < y.size(); ++out) {
            std::vector<double> expected = direct_convolution(x[c.signal_channels == 1 ? 0 : out], h[out]);
            ASSERT_EQ(y[out].size(), c.signal_length + longest - 1);
            double worst = 0, scale = 0;
            for (size_t n = 0; n < y[out].size(); ++n) {
                double want = n < expected.size() ? expected[n] : 0.0;
                worst = std::max(worst, std::fabs(y[out][n] - want));
                scale = std::max(scale, std::fabs(want));
            }
            // Double-precision transforms: a few ε of the output's scale (about 2ε here); a block misplaced
            // or a partition left out errs by the scale itself.
            EXPECT_LT(worst, 1e-14 * scale) << "output " << out << " of case " << c.signal_length;
        }
    }
}

TEST(PartitionedConvolution, RefusesChannelsThatDoNotPairNamingTheCounts) {
    EXPECT_THROW(room::input_of_outputs(2, 4, "dry.wav", "ir.wav"), std::invalid_argument);
    try {
        room::input_of_outputs(3, 2, "dry.wav", "ir.wav");
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "dry.wav has 3 channels and ir.wav 2 channels: expected a mono signal, or "
                                         "one of as many channels as the response, convolved channel by channel");
    }
}

class AuralizeFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("auralization_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string &name) const { return (dir / name).string(); }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

    static void write(const std::string &path, const Channels &x, int rate = 48000, int format = SF_FORMAT_FLOAT) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = int(x.size());
        info.format = SF_FORMAT_WAV | format;
        SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<double> frames;
        for (size_t n = 0; n < x[0].size(); ++n)
            for (const auto &channel : x)
                frames.push_back(channel[n]);
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        sf_writef_double(file, frames.data(), sf_count_t(x[0].size()));
        sf_close(file);
    }
    static Channels read(const std::string &path, SF_INFO &info) {
        info = {};
        SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(file, nullptr) << path;
        if (!file)
            return {};
        std::vector<double> frames(size_t(info.frames * info.channels));
        sf_readf_double(file, frames.data(), info.frames);
        sf_close(file);
        Channels x(size_t(info.channels), std::vector<double>(size_t(info.frames)));
        for (size_t n = 0; n < size_t(info.frames); ++n)
            for (size_t c = 0; c < x.size(); ++c)
                x[c][n] = frames[n * x.size() + c];
        return x;
    }

    fs::path dir;
};

TEST_F(AuralizeFile, AUnitImpulseGivesBackTheResponseAndTheNormalisedPeakIsAsAsked) {
    Channels response = noise(4, 9000, 3); // an ambisonic response of first order
    for (auto &channel : response)
        for (size_t n = 0; n < channel.size(); ++n)
            channel[n] *= std::exp(-double(n) / 2000);
    write(at("ir.wav"), response);
    Channels impulse{std::vector<double>(20000, 0.0)};
    impulse[0][0] = 1;
    write(at("dry.wav"), impulse);

    room::AuralizationSettings absolute;
    absolute.level = room::WavLevel::absolute;
    room::AuralizationReport report = room::auralize_file(at("dry.wav"), at("ir.wav"), at("wet.wav"), absolute);
    SF_INFO info;
    Channels wet = read(at("wet.wav"), info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(wet.size(), 4u);
    ASSERT_EQ(wet[0].size(), 20000u + 9000 - 1);
    EXPECT_EQ(report.frames, wet[0].size());
    for (size_t c = 0; c < 4; ++c)
        for (size_t n = 0; n < wet[c].size(); ++n) {
            double want = n < 9000 ? double(float(response[c][n])) : 0.0;
            ASSERT_NEAR(wet[c][n], want, 1e-6 * std::fabs(want) + 1e-9) << "channel " << c << ", sample " << n;
        }

    room::AuralizationSettings normalised;
    normalised.peak_dbfs = -3;
    report = room::auralize_file(at("dry.wav"), at("ir.wav"), at("wet.wav"), normalised);
    wet = read(at("wet.wav"), info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    double peak = 0, largest = 0;
    for (size_t c = 0; c < 4; ++c)
        for (size_t n = 0; n < 9000; ++n) {
            peak = std::max(peak, std::fabs(wet[c][n]));
            largest = std::max(largest, std::fabs(double(float(response[c][n]))));
            ASSERT_NEAR(wet[c][n], double(float(response[c][n])) * report.gain, 2e-7);
        }
    EXPECT_NEAR(20 * std::log10(peak), -3, 1e-4);
    EXPECT_NEAR(report.peak, largest, 1e-9);
    EXPECT_EQ(entries(), 3u); // no temporary left beside
}

TEST_F(AuralizeFile, BadInputWritesNothingAndNamesTheFile) {
    Channels dry = noise(1, 5000, 4), ir = noise(2, 800, 5);
    write(at("ir.wav"), ir);
    write(at("ir44.wav"), ir, 44100);
    Channels bad = dry;
    bad[0][4321] = std::numeric_limits<double>::quiet_NaN();
    write(at("nan.wav"), bad);
    write(at("dry.wav"), dry);
    write(at("stereo.wav"), noise(3, 100, 6));
    std::ofstream(at("text.wav")) << "not a sound\n";
    struct Case {
        std::string dry, ir, message;
    };
    for (const Case &c : std::vector<Case>{
             {"nan.wav", "ir.wav", at("nan.wav") + ": expected finite samples, got nan at sample 4321 (0.0900 s)"},
             {"dry.wav", "ir44.wav", at("dry.wav") + ": sampled at 48000 Hz, the response " + at("ir44.wav") +
                                         " at 44100 Hz: expected one rate (resample the recording)"},
             {"stereo.wav", "ir.wav", at("stereo.wav") + " has 3 channels and " + at("ir.wav") + " 2 channels: "
                                      "expected a mono signal, or one of as many channels as the response, convolved "
                                      "channel by channel"},
             {"missing.wav", "ir.wav", at("missing.wav") + ": expected a sound file, found no such file"},
             {"dry.wav", "text.wav", ""}}) {
        size_t before = entries();
        try {
            room::auralize_file(at(c.dry), at(c.ir), at("wet.wav"), {});
            ADD_FAILURE() << c.dry << " with " << c.ir << " was convolved";
        } catch (const std::invalid_argument &e) {
            if (!c.message.empty())
                EXPECT_EQ(std::string(e.what()), c.message);
            else
                EXPECT_EQ(std::string(e.what()).rfind(at(c.ir) + ": expected a WAV file", 0), 0u) << e.what();
        }
        EXPECT_EQ(entries(), before) << c.dry << " left a file";
    }
}

} // namespace
