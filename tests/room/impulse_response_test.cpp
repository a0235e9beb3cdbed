#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sndfile.h>
#include <unistd.h>

#include "room/output/impulse_response.h"

namespace {

const room::BandSet octaves = room::BandSet::octaves();

/// Band echograms that decay exponentially, each band at its own rate, after 15 ms of silence.
room::PairTrace synthetic_trace(double duration) {
    room::PairTrace trace;
    const double t60[] = {2.0, 1.8, 1.5, 1.2, 0.9, 0.5};
    for (size_t band = 0; band < octaves.size(); ++band) {
        room::BandEchogram t;
        for (size_t bin = 0; bin < size_t(duration * 1e3); ++bin) {
            double time = double(bin) * 1e-3;
            t.echogram.push_back(bin < 15 ? 0.0 : 1e-3 * std::exp(-6 * std::log(10.0) * time / t60[band]));
        }
        trace.bands.push_back(t);
    }
    return trace;
}

double echogram_energy(const room::PairTrace &trace, size_t from, size_t to) {
    double sum = 0;
    for (const room::BandEchogram &band : trace.bands)
        for (size_t bin = from; bin < to; ++bin)
            sum += band.echogram[bin];
    return sum;
}

double signal_energy(const std::vector<float> &samples, double gain, size_t from, size_t to) {
    double sum = 0;
    for (size_t n = from; n < to; ++n)
        sum += double(samples[n]) * samples[n];
    return sum / (gain * gain);
}

TEST(ImpulseResponse, HasTheEchogramsLengthAndEnergy) {
    room::PairTrace trace = synthetic_trace(1.5);
    room::ImpulseResponse response = room::synthesise_impulse_response(trace, octaves, 1e-3, 280, 343, 1);
    ASSERT_EQ(response.samples.size(), 1500u * 48);
    EXPECT_EQ(response.sample_rate, 48000);
    for (size_t n = 0; n < 15 * 48; ++n)
        ASSERT_EQ(response.samples[n], 0.f) << "sound before the direct sound";
    // Every 1 ms bin carries the energy of the bands' echograms, to rounding (24-bit floats in the file
    // are not involved here).
    for (size_t bin = 15; bin < 1500; ++bin) {
        double expected = echogram_energy(trace, bin, bin + 1);
        ASSERT_NEAR(signal_energy(response.samples, response.gain, bin * 48, (bin + 1) * 48), expected,
                    1e-5 * expected)
            << "bin " << bin;
    }
    float peak = 0;
    for (float s : response.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.9f, 1e-6f);
}

TEST(ImpulseResponse, WavFileHoldsTheSamples) {
    room::ImpulseResponse response = room::synthesise_impulse_response(synthetic_trace(0.4), octaves, 1e-3, 280, 343, 3);
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("room_test_" + std::to_string(::getpid()) + ".wav");
    room::write_wav(path, response);
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 1);
    ASSERT_EQ(info.frames, sf_count_t(response.samples.size()));
    std::vector<float> read(response.samples.size());
    EXPECT_EQ(sf_read_float(file, read.data(), info.frames), info.frames);
    sf_close(file);
    std::filesystem::remove(path);
    for (size_t n = 0; n < read.size(); ++n)
        ASSERT_NEAR(read[n], response.samples[n], 2e-7f) << "sample " << n;

    EXPECT_THROW(room::write_wav("/nonexistent-folder/x.wav", response), std::runtime_error);
}

} // namespace
