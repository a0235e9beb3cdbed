/*
 * The measurement file: what it holds once read, a response analysed in
 * place of values, and one-line errors naming the file and the key.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "room/analysis/response_analysis.h"
#include "room/analysis/sound_file.h"
#include "room/calibration/measurements_file.h"
#include "room/geometry/shoebox.h"

namespace {

namespace cal = room::calibration;
using room::DecayParameter;

const room::Shoebox &box() {
    static const room::Shoebox b({6, 5, 3});
    return b;
}

const std::string where = std::string(ACOUSTIC_EXAMPLES_DIR) + "/meas.json";

TEST(MeasurementsFile, ReadsValuesNullsAndTheAverage) {
    cal::Measurements m = cal::parse_measurements(R"({"bands_hz": [500, 125],
        "pairs": [{"source": [1, 1, 1.5], "receiver": [4, 3, 1.2], "T20": [0.9, null], "C80": [1.5, -2]},
                  {"receiver": [5, 2, 1], "source": [2, 4, 1], "EDT": [1.1, 1.3], "D50": [0.4, 0.3], "Ts": [0.07, 0.1]}],
        "average": {"T30": [1.0, 1.2]}})",
                                                  where, box());
    EXPECT_EQ(m.bands, (std::vector<size_t>{2, 0}));
    ASSERT_EQ(m.pairs.size(), 2u);
    EXPECT_EQ(m.pairs[0].source.x, 1);
    EXPECT_EQ(m.pairs[0].receiver.y, 3);
    EXPECT_EQ(m.pairs[1].source.y, 4);
    EXPECT_EQ(m.pairs[0].values.at(DecayParameter::t20), (std::vector<std::optional<double>>{0.9, std::nullopt}));
    EXPECT_EQ(m.pairs[0].values.at(DecayParameter::c80), (std::vector<std::optional<double>>{1.5, -2.0}));
    EXPECT_EQ(m.pairs[0].values.count(DecayParameter::edt), 0u);
    EXPECT_EQ(m.pairs[1].values.at(DecayParameter::ts), (std::vector<std::optional<double>>{0.07, 0.1}));
    EXPECT_EQ(m.average.at(DecayParameter::t30), (std::vector<std::optional<double>>{1.0, 1.2}));
}

TEST(MeasurementsFile, AnalysesAResponseInPlaceOfValues) {
    // The example response, named relative to the measurement file's folder.
    cal::Measurements m = cal::parse_measurements(
        R"({"bands_hz": [250, 1000], "pairs": [{"source": [1, 1, 1], "receiver": [3, 3, 1], "rir": "shoebox-rir.wav"}]})",
        where, box());
    room::SoundChannel sound = room::read_sound_channel(ACOUSTIC_EXAMPLES_DIR "/shoebox-rir.wav", std::nullopt);
    room::ResponseAnalysis a = room::analyse_response(sound.samples, sound.sample_rate, room::BandSet::octaves());
    const cal::MeasuredValues &v = m.pairs[0].values;
    for (auto [k, band] : {std::pair{0, 1}, {1, 3}}) {
        EXPECT_EQ(*v.at(DecayParameter::edt)[k], a.bands[band].edt.time.value);
        EXPECT_EQ(*v.at(DecayParameter::t20)[k], a.bands[band].t20.time.value);
        EXPECT_EQ(*v.at(DecayParameter::c80)[k], a.bands[band].c80.value);
        EXPECT_EQ(*v.at(DecayParameter::d50)[k], a.bands[band].d50.value);
        EXPECT_EQ(*v.at(DecayParameter::ts)[k], a.bands[band].ts.value);
    }
    EXPECT_EQ(v.count(DecayParameter::t30), 0u) << "T30 would count T20's slope twice";
    EXPECT_EQ(m.pairs[0].rir, "shoebox-rir.wav");
}

struct BadFile {
    const char *text, *expected;
};

class BadMeasurements : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadMeasurements, AreOneLineNamingTheFileAndTheKey) {
    try {
        cal::parse_measurements(GetParam().text, where, box());
        FAIL() << "accepted " << GetParam().text;
    } catch (const std::invalid_argument &e) {
        std::string message = e.what();
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(message.rfind(where + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
    }
}

#define PAIR R"("source": [1, 1, 1], "receiver": [3, 3, 1])"
INSTANTIATE_TEST_SUITE_P(
    Files, BadMeasurements,
    ::testing::Values(
        BadFile{"{", "not valid JSON"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "T20": [0.39], "T20": [9.0]}]})",
                "pairs[0].T20: duplicate key"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "T20": [1e400]}]})",
                "pairs[0].T20[0]: number out of range: 1e400"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(}], "notes": 1})", R"(unknown key "notes")"},
        BadFile{R"({"pairs": [{)" PAIR R"(}]})", "expected \"bands_hz\""},
        BadFile{R"({"bands_hz": [500, 630], "pairs": [{)" PAIR R"(}]})", "bands_hz: expected bands among the scene's 125, 250, 500, 1000, 2000, 4000 Hz, got 630"},
        BadFile{R"({"bands_hz": [500, 500], "pairs": [{)" PAIR R"(}]})", "listed twice"},
        BadFile{R"({"bands_hz": [500], "pairs": []})", "pairs: expected a list"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "T60": [1]}]})", R"(pairs[0]: unknown key "T60")"},
        BadFile{R"({"bands_hz": [500, 1000], "pairs": [{)" PAIR R"(, "T20": [1]}]})",
                "pairs[0].T20: expected 2 values"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "T20": [-1]}]})", "pairs[0].T20[0]: expected seconds"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "D50": [1.5]}]})", "pairs[0].D50[0]: expected a share"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "C80": ["3"]}]})", "pairs[0].C80[0]: expected dB"},
        BadFile{R"({"bands_hz": [500], "pairs": [{"source": null, "receiver": [3, 3, 1]}]})",
                "pairs[0].source: expected a point"},
        BadFile{R"({"bands_hz": [500], "pairs": [{"source": [1, 1, 1]}]})", "pairs[0]: expected a \"receiver\""},
        BadFile{R"({"bands_hz": [500], "pairs": [{"source": [1, 1, 1], "receiver": [7, 3, 1]}]})",
                "pairs[0].receiver: expected a point inside the shoebox"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "rir": "missing.wav"}]})", "pairs[0].rir: "},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "rir": "shoebox-rir.wav", "T20": [1]}]})",
                "either \"rir\" or parameters"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(}], "average": {"source": [1, 1, 1]}})",
                R"(average: unknown key "source")"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(}], "average": {"T20": [null, 1]}})",
                "average.T20: expected 1 values"},
        BadFile{R"({"bands_hz": [500, 1000], "pairs": [{)" PAIR R"(, "T20": [null, null]}, {)" PAIR R"(}]})",
                "meas.json: expected measured values (EDT, T20, T30, C80, D50 or Ts), got only null"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "T20": [1]}, {)" PAIR R"(}]})",
                "pairs[1]: expected measured values (EDT, T20, T30, C80, D50 or Ts) or a \"rir\", got none"},
        BadFile{R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "T20": [1]}, {)" PAIR R"(, "C80": [null]}]})",
                "pairs[1]: expected measured values (EDT, T20, T30, C80, D50 or Ts) or a \"rir\", got only null"}));

// A pair that only joins the average is measured through it; a response from which the analysis can take
// nothing (white noise, no decay) is an error naming it and why.
TEST(MeasurementsFile, EveryPairMeasuresSomethingOrJoinsTheAverage) {
    cal::Measurements m = cal::parse_measurements(
        R"({"bands_hz": [500], "pairs": [{)" PAIR R"(}, {)" PAIR R"(}], "average": {"T20": [0.8]}})", where, box());
    EXPECT_EQ(m.pairs.size(), 2u);
    std::string noise_file = testing::TempDir() + "measurements_noise_" + std::to_string(::getpid()) + ".wav";
    {
        SF_INFO info{};
        info.samplerate = 48000, info.channels = 1, info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE *file = sf_open(noise_file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::mt19937_64 random(1);
        std::normal_distribution<double> normal(0, 0.1);
        std::vector<double> noise(96000);
        for (double &x : noise)
            x = normal(random);
        sf_write_double(file, noise.data(), sf_count_t(noise.size()));
        sf_close(file);
    }
    try {
        cal::parse_measurements(R"({"bands_hz": [500], "pairs": [{)" PAIR R"(, "rir": ")" + noise_file + R"("}]})",
                                where, box());
        ADD_FAILURE() << "white noise gave measurements";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), where + ": pairs[0].rir: expected an impulse response that gives EDT, T20, "
                                                 "C80, D50 or Ts in the file's bands, got none (500 Hz: no decay "
                                                 "above the noise floor)");
    }
    std::remove(noise_file.c_str());
}

TEST(MeasurementsFile, AMissingFileIsAnError) {
    EXPECT_THROW(cal::load_measurements("/nonexistent/meas.json", box()), std::invalid_argument);
    EXPECT_THROW(cal::load_measurements(ACOUSTIC_EXAMPLES_DIR, box()), std::invalid_argument);
}

} // namespace
