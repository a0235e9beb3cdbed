/*
 * The spatial responses and the auralisation from the command line: what
 * they write, what they say about it, and their errors (one line, exit 1,
 * nothing written).
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sndfile.h>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using tool_test::run_tool;

const std::string room = "room --shoebox 6,5,3 --absorption 0.3 --scattering 0.5 --source 1,1,1.5 --receiver 4,3,1.2 "
                         "--rays 2000 ";

class SpatialCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("spatial_command_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string &name) const { return (dir / name).string(); }

    /// The channels, frames and sample rate of a sound file; zeros when it cannot be read.
    static SF_INFO info_of(const std::string &path) {
        SF_INFO info{};
        SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file)
            return SF_INFO{};
        sf_close(file);
        return info;
    }

    fs::path dir;
};

TEST_F(SpatialCommand, RoomWritesAmbisonicAndBinauralResponsesAndSaysWhatTheyAre) {
    tool_test::Outcome a = run_tool(room + "--wav " + at("a.wav") + " --ambisonics 2 --listener-front 0,1,0");
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(info_of(at("a.wav")).channels, 9);
    EXPECT_NE(a.out.find("9 channels of ambisonics of order 2 (AmbiX: ACN channel order, SN3D normalisation; x front, "
                         "y left, z up of a listener facing 0,1,0)"),
              std::string::npos)
        << a.out;
    tool_test::Outcome b = run_tool(room + "--wav " + at("b.wav") + " --binaural");
    ASSERT_EQ(b.exit_code, 0) << b.err;
    SF_INFO binaural = info_of(at("b.wav"));
    EXPECT_EQ(binaural.channels, 2);
    EXPECT_EQ(binaural.samplerate, 48000);
    EXPECT_NE(b.out.find("binaural (left, right) through /usr/share/libmysofa/default.sofa (measured at 44100 Hz)"),
              std::string::npos)
        << b.out;

    // A batch job gives the same response as the room command.
    std::ofstream(at("jobs.jsonl")) << R"({"id": "a", "shoebox": [6, 5, 3], "absorption": 0.3, "scattering": 0.5, )"
                                       R"("sources": [[1, 1, 1.5]], "receivers": [[4, 3, 1.2]], "rays": 2000, )"
                                       R"("wav": 48000, "ambisonics": 2, "listener_front": [0, 1, 0]})" "\n";
    tool_test::Outcome batch = run_tool("room batch " + at("jobs.jsonl") + " --out " + at("out") + " --threads 2");
    ASSERT_EQ(batch.exit_code, 0) << batch.err;
    EXPECT_EQ(tool_test::read_file(at("out/a/ir-s1-r1.wav")), tool_test::read_file(at("a.wav")));
}

/// The interleaved samples of a sound file and its channels; none when it cannot be read.
std::pair<std::vector<float>, int> samples_of(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> samples(size_t(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return {samples, info.channels};
}

// The spatial responses of a run share one gain, as the mono ones do, so that the seats' levels compare:
// each file's W over the gain² holds its pair's echogram energy (W carries the mono response's energy), the
// loudest sample of every channel of them all is 0.9, and a batch job writes the same files and records it.
TEST_F(SpatialCommand, SpatialResponsesOfSeveralPairsShareOneGain) {
    const std::string two = "room --shoebox 6,5,3 --absorption 0.3 --scattering 0.5 --source 1,1,1.5 --receiver "
                            "4,3,1.2 --receiver 1.5,1.4,1.4 --rays 2000 --max-time 0.3 --ambisonics 1 --wav " +
                            at("a.wav");
    tool_test::Outcome r = run_tool(two + " --json --curves");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    double gain = j["wav"]["gain"];
    ASSERT_EQ(j["wav"]["files"], nlohmann::json({at("a-s1-r1.wav"), at("a-s1-r2.wav")}));
    double loudest = 0;
    for (size_t pair = 0; pair < 2; ++pair) {
        auto [samples, channels] = samples_of(j["wav"]["files"][pair]);
        ASSERT_EQ(channels, 4) << pair;
        double w = 0, energy = 0;
        for (size_t n = 0; n < samples.size(); n += 4)
            w += double(samples[n]) * samples[n];
        for (const nlohmann::json &band : j["pairs"][pair]["bands"]) {
            const std::vector<double> echogram = band["echogram"];
            energy += std::accumulate(echogram.begin(), echogram.end(), 0.0);
        }
        // 24-bit rounding of samples far below the peak: well within 1e-3 of the energy.
        EXPECT_NEAR(w / (gain * gain), energy, 1e-3 * energy) << pair;
        for (float x : samples)
            loudest = std::max(loudest, std::fabs(double(x)));
    }
    EXPECT_NEAR(loudest, 0.9, 1e-6);
    tool_test::Outcome note = run_tool(two);
    ASSERT_EQ(note.exit_code, 0) << note.err;
    EXPECT_NE(note.out.find("2 files, 48 kHz 4 channels of ambisonics of order 1"), std::string::npos) << note.out;

    std::ofstream(at("jobs.jsonl")) << R"({"id": "a", "shoebox": [6, 5, 3], "absorption": 0.3, "scattering": 0.5, )"
                                       R"("sources": [[1, 1, 1.5]], "receivers": [[4, 3, 1.2], [1.5, 1.4, 1.4]], )"
                                       R"("rays": 2000, "max_time": 0.3, "wav": 48000, "ambisonics": 1})" "\n";
    tool_test::Outcome batch = run_tool("room batch " + at("jobs.jsonl") + " --out " + at("out") + " --threads 2");
    ASSERT_EQ(batch.exit_code, 0) << batch.err;
    for (const char *pair : {"s1-r1", "s1-r2"})
        EXPECT_EQ(tool_test::read_file(at("out/a/ir-" + std::string(pair) + ".wav")),
                  tool_test::read_file(at("a-" + std::string(pair) + ".wav")))
            << pair;
    nlohmann::json result = nlohmann::json::parse(tool_test::read_file(at("out/a/result.json")));
    EXPECT_EQ(result["wav"]["gain"], gain);
}

TEST_F(SpatialCommand, BadSpatialOptionsGiveOneLineAndWriteNothing) {
    std::string sofa = tool_test::read_file("/usr/share/libmysofa/default.sofa");
    std::ofstream(at("cut.sofa"), std::ios::binary) << sofa.substr(0, sofa.size() / 2);
    std::string other = sofa;
    other.replace(other.find("SimpleFreeFieldHRIR"), 19, "SimpleFreeFieldHRTF");
    std::ofstream(at("other.sofa"), std::ios::binary) << other;
    const std::string wav = "--wav " + at("x.wav") + " ";
    struct Case {
        std::string arguments, error;
    };
    for (const Case &c : std::vector<Case>{
             {wav + "--ambisonics 4", "--ambisonics: expected an ambisonic order from 1 to 3, got 4"},
             {wav + "--ambisonics 0", "--ambisonics: expected an ambisonic order from 1 to 3, got 0"},
             {"--ambisonics 1", "--ambisonics: expected with --wav, the response it writes"},
             {wav + "--ambisonics 1 --binaural", "--binaural: expected either --ambisonics or --binaural, got both (one --wav holds one response)"},
             {wav + "--ambisonics 1 --wav-bands", "--wav-bands: expected with a mono --wav, got a spatial one"},
             {wav + "--binaural --hrtf " + at("none.sofa"),
              "--hrtf: " + at("none.sofa") + ": expected a SOFA file of head-related impulse responses, found no such file"},
             {wav + "--binaural --hrtf " + at("cut.sofa"),
              "--hrtf: " + at("cut.sofa") + ": expected a SOFA (AES69) file, got another format or one cut short"},
             {wav + "--binaural --hrtf " + at("other.sofa"),
              "--hrtf: " + at("other.sofa") + ": expected the convention SimpleFreeFieldHRIR of head-related impulse "
                                              "responses, got another"},
             {wav + "--binaural --listener-up 2,0,0", "--listener-up: expected a direction across the front, got one "
                                                      "along it or zero"},
             {wav + "--binaural --listener-front 0,0,0", "--listener-front: expected a direction, got a zero or "
                                                         "non-finite vector"},
         }) {
        tool_test::Outcome r = run_tool(room + c.arguments);
        EXPECT_EQ(r.exit_code, 1) << c.arguments;
        EXPECT_EQ(r.err, "acoustic-bsdf: " + c.error + "\n") << c.arguments;
        EXPECT_FALSE(fs::exists(at("x.wav"))) << c.arguments;
    }
}

TEST_F(SpatialCommand, AuralizeSaysTheLevelAndRefusesBadInputWritingNothing) {
    std::string examples = std::string(ACOUSTIC_SOURCE_DIR) + "/examples/";
    tool_test::Outcome r = run_tool("auralize " + examples + "dry-clicks.wav --ir " + examples + "shoebox-rir.wav --out " +
                                    at("wet.wav") + " --peak -3");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(at("wet.wav") + ": 1 channel, 48000 Hz, 2.2 s, 24-bit, normalised to a peak of -3.0 dBFS", 0),
              0u)
        << r.out;
    SF_INFO wet = info_of(at("wet.wav"));
    EXPECT_EQ(wet.frames, info_of(examples + "dry-clicks.wav").frames + info_of(examples + "shoebox-rir.wav").frames - 1);
    fs::remove(at("wet.wav"));
    for (const std::pair<std::string, std::string> &c : std::vector<std::pair<std::string, std::string>>{
             {"auralize " + at("none.wav") + " --ir " + examples + "shoebox-rir.wav --out " + at("wet.wav"),
              at("none.wav") + ": expected a sound file, found no such file"},
             {"auralize " + examples + "dry-clicks.wav --ir " + examples + "shoebox-rir.wav --out " + at("wet.wav") +
                  " --level loud",
              "--level: expected normalised or absolute, got \"loud\""},
             {"auralize " + examples + "dry-clicks.wav --ir " + examples + "shoebox-rir.wav --out " + at("wet.wav") +
                  " --peak 3",
              "--peak: expected dB re full scale from -100 to 0, got 3"},
         }) {
        tool_test::Outcome bad = run_tool(c.first);
        EXPECT_EQ(bad.exit_code, 1) << c.first;
        EXPECT_EQ(bad.err, "acoustic-bsdf: " + c.second + "\n");
        EXPECT_FALSE(fs::exists(at("wet.wav")));
    }
}

} // namespace
