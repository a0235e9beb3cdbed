/*
 * The room command end to end for good input: several pairs, band sets,
 * air, merged materials, thread counts, and what it writes out (JSON with
 * the inputs and curves, CSV, WAV at either level); and that no figure it
 * cannot compute is ever printed as a number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numeric>
#include <regex>
#include <sndfile.h>
#include <sstream>
#include <unistd.h>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

class RoomCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("room_command_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    /// Runs `acoustic-bsdf ARGUMENTS` (with `environment` before it); keeps its output and error.
    int run(const std::string &arguments, const std::string &environment = "") {
        auto r = tool_test::run_tool(arguments, tool_test::ToolRun().environment(environment));
        output = r.out, error = r.err;
        return r.exit_code;
    }
    nlohmann::json json() const { return nlohmann::json::parse(output); }
    static std::string read(const fs::path &path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string at(const char *name) const { return (dir / name).string(); }

    fs::path dir;
    std::string output, error;
};

const std::string shoebox = "room --shoebox 10,7,4 --rays 1000 --max-time 0.5";

TEST_F(RoomCommand, SeveralSourcesAndReceiversGiveEveryPairAndTheirMean) {
    std::ofstream(dir / "layout.json") << R"({"sources": [{"name": "S2", "position": [8, 2, 2.5]}],
        "receivers": [{"name": "R2", "position": [4, 5, 1.2]}, {"position": [1.5, 1.5, 3]}]})";
    ASSERT_EQ(run("room --shoebox 10,7,4 --rays 4000 --absorption 0.3 --source 2,3,1.5 --receiver 7,4,1.7 --positions " +
                  at("layout.json") + " --json --radius 0.5"),
              0)
        << error;
    nlohmann::json j = json();
    ASSERT_EQ(j["pairs"].size(), 6u);
    EXPECT_EQ(j["pairs"][0]["source"], "source 1");
    EXPECT_EQ(j["pairs"][1]["receiver"], "R2");
    EXPECT_EQ(j["pairs"][5]["source"], "S2");
    EXPECT_EQ(j["pairs"][5]["receiver"], "receiver 3");
    EXPECT_NEAR(double(j["pairs"][1]["distance"]), std::sqrt(4 + 4 + 0.09), 1e-12);
    for (size_t band = 0; band < 6; ++band) {
        double sum = 0;
        for (const nlohmann::json &pair : j["pairs"])
            sum += double(pair["bands"][band]["edt"]["value"]);
        EXPECT_NEAR(double(j["mean_over_pairs"][band]["edt"]["value"]), sum / 6, 1e-12);
        EXPECT_GT(double(j["mean_over_pairs"][band]["edt"]["standard_error"]), 0);
    }
    // The table has a block per pair and the mean.
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --receiver 4,5,1.2"), 0) << error;
    EXPECT_NE(output.find("source 1 - receiver 2:\n"), std::string::npos) << output;
    EXPECT_NE(output.find("mean over the 2 pairs:"), std::string::npos) << output;
}

// Two outputs with one path, from two pairs (names that a file name cannot tell apart) or from two options,
// are refused before the trace, naming both: nothing would be left but the later.
TEST_F(RoomCommand, OutputsThatWouldShareAFileAreRefused) {
    std::ofstream(dir / "layout.json") << R"({"receivers": [{"name": "a_b", "position": [4, 5, 1.2]},
        {"name": "a/b", "position": [1.5, 1.5, 3]}]})";
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --positions " + at("layout.json") + " --wav " + at("x.wav")), 1);
    EXPECT_EQ(error, "acoustic-bsdf: \"" + at("x-s1-a_b.wav") + "\": expected one file per output, got two: --wav of "
                     "source 1 to receiver 1 (\"a_b\") and --wav of source 1 to receiver 2 (\"a/b\"); give the "
                     "positions names that differ in letters, digits, '-' or '_'\n");
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --wav " + at("x.svg") + " --plot " + at("x.svg")),
              1);
    EXPECT_EQ(error, "acoustic-bsdf: \"" + at("x.svg") + "\": expected one file per output, got two: --plot of source "
                     "1 to receiver 1 and --wav of source 1 to receiver 1; give each output a path of its own\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "only layout.json";
}

// A figure is given with its standard error or not at all: one ray is one batch, which gives no error.
TEST_F(RoomCommand, NoFigureIsGivenWithoutItsError) {
    for (const char *rays : {"1", "2"}) {
        ASSERT_EQ(run("room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --json --rays " + std::string(rays)), 0)
            << error;
        size_t given = 0;
        nlohmann::json j = json();
        for (const nlohmann::json &band : j["pairs"][0]["bands"])
            for (const char *key : {"edt", "t20", "t30", "c50_db", "c80_db", "d50", "ts_ms"}) {
                const nlohmann::json &figure = band[key];
                if (figure["value"].is_null()) {
                    EXPECT_TRUE(figure["reason"].is_string()) << key << ": " << figure.dump();
                    continue;
                }
                EXPECT_TRUE(figure["standard_error"].is_number()) << rays << " rays, " << key << ": " << figure.dump();
                ++given;
            }
        if (std::string(rays) == "1") {
            EXPECT_EQ(given, 0u);
        }
    }
}

// A room kilometres long has figures wider than their columns: each row still splits into the header's
// columns, the wide ones widening it.
TEST_F(RoomCommand, WideFiguresKeepTheirColumnsApart) {
    ASSERT_EQ(run("room --shoebox 10000,7000,4000 --source 1,1,1 --receiver 5000,4000,1.5 --rays 20 --max-time 0.5"),
              0)
        << error;
    auto words = [](const std::string &line) {
        std::istringstream text(line);
        return std::distance(std::istream_iterator<std::string>(text), std::istream_iterator<std::string>());
    };
    std::istringstream lines(output);
    bool in_table = false;
    size_t rows = 0;
    for (std::string line; std::getline(lines, line);) {
        in_table = in_table || line.rfind("   band", 0) == 0;
        if (in_table && line.size() > 7 && std::isdigit(static_cast<unsigned char>(line[6]))) {
            // band, T30, T20, EDT, Sabine, Eyring, Kuttruff, C80, D50, alpha, mfp, gamma2
            EXPECT_EQ(words(line), 12) << line;
            ++rows;
        }
    }
    EXPECT_EQ(rows, 6u) << output;
}

TEST_F(RoomCommand, JsonHoldsTheInputsAndWithCurvesTheArrays) {
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --bands third:400-1000 --air 10,60 --seed 9 --json "
                            "--curves --absorption 0.1,0.2,0.3,0.4,0.5,0.6"),
              0)
        << error;
    nlohmann::json j = json();
    const nlohmann::json &in = j["inputs"];
    EXPECT_EQ(in["seed"], 9);
    EXPECT_EQ(in["rays"], 1000);
    EXPECT_EQ(in["bands"]["width"], "third");
    EXPECT_EQ(in["bands"]["centres_hz"], (std::vector<double>{400, 500, 630, 800, 1000}));
    EXPECT_NEAR(double(in["speed_of_sound"]), 331.3 * std::sqrt(1 + 10 / 273.15), 1e-9);
    EXPECT_EQ(in["air"]["relative_humidity"], 60);
    EXPECT_EQ(in["room"]["groups"].size(), 6u);
    // The octaves' values linear in log frequency: 400 Hz lies a third of the way from 500 Hz down to 250 Hz.
    const std::vector<double> thirds = {0.3 - 0.1 / 3, 0.3, 0.3 + 0.1 / 3, 0.3 + 0.2 / 3, 0.4};
    for (size_t b = 0; b < thirds.size(); ++b)
        EXPECT_NEAR(double(in["materials"][0]["absorption"][b]), thirds[b], 1e-12) << b;
    EXPECT_EQ(in["receivers"][0]["position"], (std::vector<double>{7, 4, 1.7}));
    const nlohmann::json &band = j["pairs"][0]["bands"][0];
    ASSERT_EQ(band["echogram"].size(), 500u);
    EXPECT_EQ(band["schroeder_db"].size(), 500u - size_t(band["schroeder_start_bin"]));
    EXPECT_EQ(band["schroeder_db"][0], 0.0);
    for (const char *key : {"t30", "t20", "edt", "c50_db", "c80_db", "d50", "ts_ms"})
        EXPECT_TRUE(band[key].contains("value")) << key;

    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --json"), 0) << error;
    EXPECT_NEAR(double(json()["inputs"]["speed_of_sound"]), 343, 0) << "without --air";
    EXPECT_FALSE(json()["pairs"][0]["bands"][0].contains("echogram")) << "only with --curves";
    EXPECT_TRUE(json()["inputs"]["air"].is_null());
}

// --early lists each pair's image sources by time: the direct sound first, at the distance's delay, each
// arrival's level the strength of its energy (re the free-field direct sound at 10 m), its surfaces by name.
TEST_F(RoomCommand, EarlyListsTheImageSourcesOfEveryPair) {
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --receiver 3,5,2 --scattering 0.2 --ism-order 2 --json "
                            "--early"),
              0)
        << error;
    nlohmann::json j = json();
    for (const nlohmann::json &pair : j["pairs"]) {
        const nlohmann::json &early = pair["early_arrivals"];
        ASSERT_EQ(early.size(), 25u) << "1 + 6 + 18 images of orders 0 to 2";
        EXPECT_EQ(early[0]["order"], 0);
        EXPECT_NEAR(double(early[0]["time"]), double(pair["distance"]) / 343, 1e-12);
        double previous = 0;
        for (const nlohmann::json &a : early) {
            EXPECT_GE(double(a["time"]), previous);
            previous = a["time"];
            ASSERT_EQ(a["surfaces"].size(), size_t(a["order"]));
            for (const nlohmann::json &name : a["surfaces"])
                EXPECT_NE(std::string(name).find_first_of("xyfc"), std::string::npos) << name;
            for (size_t b = 0; b < a["energy"].size(); ++b)
                EXPECT_NEAR(double(a["level_db"][b]), 10 * std::log10(double(a["energy"][b]) * 400 * M_PI), 1e-9);
        }
    }
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --ism-order 2 --json"), 0) << error;
    EXPECT_FALSE(json()["pairs"][0].contains("early_arrivals")) << "only with --early";
}

TEST_F(RoomCommand, CsvHasTheCurvesOfEveryPair) {
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --receiver 4,5,1.2 --csv " + at("curves") + " --json --curves"),
              0)
        << error;
    nlohmann::json j = json();
    for (const char *name : {"curves-s1-r1.csv", "curves-s1-r2.csv"}) {
        std::istringstream csv(read(dir / "curves" / name));
        std::string header, line;
        std::getline(csv, header);
        EXPECT_EQ(header.rfind("time_s,echogram_125,echogram_250", 0), 0u) << header;
        EXPECT_NE(header.find(",schroeder_db_4000"), std::string::npos) << header;
        size_t rows = 0;
        double sum = 0;
        while (std::getline(csv, line)) {
            ++rows;
            sum += std::stod(line.substr(line.find(',') + 1));
        }
        EXPECT_EQ(rows, 500u);
        size_t pair = std::string(name).find("-r1") != std::string::npos ? 0 : 1;
        const std::vector<double> echogram = j["pairs"][pair]["bands"][0]["echogram"];
        EXPECT_NEAR(sum, std::accumulate(echogram.begin(), echogram.end(), 0.0), 1e-6 * sum) << name;
    }
}

/// The samples of a sound file and their format's sub-type.
struct Sound {
    std::vector<float> samples;
    int format = 0;
    double squares() const {
        double sum = 0;
        for (float s : samples)
            sum += double(s) * s;
        return sum;
    }
    double peak() const {
        double peak = 0;
        for (float s : samples)
            peak = std::max(peak, std::fabs(double(s)));
        return peak;
    }
};

Sound read_sound(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    Sound sound;
    if (!file)
        return sound;
    sound.samples.resize(size_t(info.frames));
    sf_read_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    sound.format = info.format & SF_FORMAT_SUBMASK;
    return sound;
}

/// The energy of a pair's echograms, per band.
std::vector<double> band_energies(const nlohmann::json &pair) {
    std::vector<double> energies;
    for (const nlohmann::json &band : pair["bands"]) {
        const std::vector<double> echogram = band["echogram"];
        energies.push_back(std::accumulate(echogram.begin(), echogram.end(), 0.0));
    }
    return energies;
}

// At the absolute level a response's squared samples sum to its energy relative to the same source's direct
// sound at 10 m, over all its bands: each band emits 1 J, so the reference is 6 / (4π (10 m)²) and the
// broadband strength G is 10 log10 of the bands' mean 4π (10 m)² E_b. The band files share the gain, so
// they sum to the response and each holds E_b 4π (10 m)² / 6.
TEST_F(RoomCommand, WavesAtTheAbsoluteLevelAndPerBand) {
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --json --curves --wav " + at("ir.wav") +
                  " --wav-level absolute --wav-bands"),
              0)
        << error;
    nlohmann::json j = json();
    std::vector<double> energies = band_energies(j["pairs"][0]);
    double reference = 6 / (4 * M_PI * 100), energy = std::accumulate(energies.begin(), energies.end(), 0.0);
    Sound total = read_sound(at("ir.wav"));
    EXPECT_NEAR(total.squares(), energy / reference, 1e-4 * energy / reference);
    EXPECT_EQ(total.format, SF_FORMAT_FLOAT);
    // The band files at the same gain: 2-3 % off each (their noises overlap), within 10 %.
    const char *bands[] = {"ir-125.wav", "ir-250.wav", "ir-500.wav", "ir-1000.wav", "ir-2000.wav", "ir-4000.wav"};
    for (size_t b = 0; b < 6; ++b)
        EXPECT_NEAR(read_sound(at(bands[b])).squares(), energies[b] / reference, 0.1 * energies[b] / reference)
            << bands[b];
    EXPECT_EQ(j["wav_level"], "absolute");
    EXPECT_NEAR(double(j["wav"]["gain"]), std::sqrt(4 * M_PI * 100 / 6), 1e-12);
    EXPECT_EQ(j["wav"]["files"].size(), 7u);

    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --wav " + at("ir.wav")), 0) << error;
    EXPECT_EQ(read_sound(at("ir.wav")).format, SF_FORMAT_PCM_24);
    EXPECT_NE(output.find("normalised to a peak of 0.9"), std::string::npos) << output;
    // The length is of the response, not of the run.
    EXPECT_NE(output.find("0.500 s of response simulated; octave bands"), std::string::npos) << output;
}

// The files of a run share one gain, so that the seats' levels compare: each file's squares over the gain²
// are its pair's echogram energy, the loudest sample of them all is 0.9, and every file is named in the
// note and in the JSON. At the absolute level, a file louder than full scale says so.
TEST_F(RoomCommand, WavesOfSeveralPairsShareOneGain) {
    const std::string pairs = "room --shoebox 10,7,4 --rays 1000 --max-time 0.5 --source 2,3,1.5 --receiver 7,4,1.7 "
                              "--receiver 2.5,3.2,1.5 --wav " + at("ir.wav");
    ASSERT_EQ(run(pairs + " --json --curves"), 0) << error;
    nlohmann::json j = json();
    double gain = j["wav"]["gain"];
    EXPECT_EQ(j["wav_gain"], gain);
    ASSERT_EQ(j["wav"]["files"], nlohmann::json({at("ir-s1-r1.wav"), at("ir-s1-r2.wav")}));
    EXPECT_FALSE(fs::exists(dir / "ir.wav"));
    double loudest = 0;
    for (size_t pair = 0; pair < 2; ++pair) {
        Sound sound = read_sound(j["wav"]["files"][pair]);
        std::vector<double> energies = band_energies(j["pairs"][pair]);
        double energy = std::accumulate(energies.begin(), energies.end(), 0.0);
        // 24-bit rounding of samples far below the peak: well within 1e-3 of the energy.
        EXPECT_NEAR(sound.squares() / (gain * gain), energy, 1e-3 * energy) << pair;
        loudest = std::max(loudest, sound.peak());
    }
    EXPECT_NEAR(loudest, 0.9, 1e-6);
    EXPECT_NEAR(double(j["wav"]["peak"]), 0.9, 1e-9);

    ASSERT_EQ(run(pairs), 0) << error;
    for (const char *name : {"ir-s1-r1.wav", "ir-s1-r2.wav"})
        EXPECT_NE(output.find(at(name)), std::string::npos) << output;
    EXPECT_NE(output.find("2 files, 48 kHz mono, 24-bit, one gain for all"), std::string::npos) << output;

    // The second receiver is 0.5 m from the source: its direct sound alone passes full scale at 10 m's level.
    ASSERT_EQ(run(pairs + " --wav-level absolute --json"), 0) << error;
    double peak = std::max(read_sound(at("ir-s1-r1.wav")).peak(), read_sound(at("ir-s1-r2.wav")).peak());
    EXPECT_GT(peak, 1);
    EXPECT_NEAR(double(json()["wav"]["peak"]), peak, 1e-6 * peak);
    ASSERT_EQ(run(pairs + " --wav-level absolute"), 0) << error;
    EXPECT_NE(output.find("past full scale, which players clip"), std::string::npos) << output;
}

// Rooms that absorb nothing or everything, traced as given: figures that cannot be computed are a dash
// in the table and null with a reason in JSON, never nan or inf.
TEST_F(RoomCommand, FiguresThatCannotBeComputedAreAbsentWithTheirReason) {
    for (const char *absorption : {"0 --max-time 1", "1"}) {
        std::string arguments = "room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --rays 2000 --absorption " +
                                std::string(absorption);
        ASSERT_EQ(run(arguments), 0) << error;
        for (const char *word : {"nan", "inf"})
            EXPECT_EQ(output.find(word), std::string::npos) << absorption << ":\n" << output;
        EXPECT_NE(output.find("      -"), std::string::npos) << output;
        EXPECT_NE(error.find("warning: T30 is not available at 125 Hz"), std::string::npos) << error;
        ASSERT_EQ(run(arguments + " --json"), 0) << error;
        nlohmann::json j = json();
        const nlohmann::json &band = j["pairs"][0]["bands"][0];
        EXPECT_TRUE(band["t30"]["value"].is_null()) << absorption;
        EXPECT_FALSE(std::string(band["t30"]["reason"]).empty());
        EXPECT_FALSE(j["warnings"].empty());
    }
    nlohmann::json j = json(); // absorption 1: no reverberation at all
    EXPECT_EQ(j["pairs"][0]["bands"][0]["edt"]["reason"], "no sound arrives after the direct sound: the walls reflect none");
    EXPECT_EQ(j["bands"][0]["kuttruff"]["reason"], "Kuttruff's correction needs a mean absorption below 1");
    EXPECT_EQ(j["pairs"][0]["bands"][0]["d50"]["value"], 1.0);
    ASSERT_EQ(run("room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --rays 500 --absorption 0 --max-time 1 --json"), 0);
    EXPECT_EQ(json()["bands"][0]["sabine"]["reason"], "no absorption and no air: the room does not decay");
}

TEST_F(RoomCommand, OptionsBesideAMaterialsFileFillTheGroupsItDoesNotName) {
    std::ofstream(dir / "floor.json") << R"({"floor": {"absorption": 0.35, "scattering": 0.2}})";
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --json --materials " + at("floor.json") +
                  " --absorption 0.05"),
              0)
        << error;
    EXPECT_NE(error.find("note: --absorption (and the defaults of the others) fill the groups x_min, x_max, y_min, "
                         "y_max, ceiling, which " + at("floor.json") + " does not name"),
              std::string::npos)
        << error;
    nlohmann::json materials = json()["inputs"]["materials"];
    EXPECT_EQ(materials[4]["name"], "floor");
    EXPECT_EQ(materials[4]["absorption"][0], 0.35);
    EXPECT_EQ(materials[4]["scattering"][0], 0.2);
    EXPECT_EQ(materials[0]["absorption"][0], 0.05);
    EXPECT_EQ(materials[0]["scattering"][0], 1.0);

    std::ofstream(dir / "all.json") << R"({"default": {"absorption": 0.2}})";
    EXPECT_NE(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --materials " + at("all.json") + " --scattering 0.5"), 0);
    EXPECT_NE(error.find("--scattering: " + at("all.json") + ": has a \"default\" material"), std::string::npos) << error;
}

// A mesh without a materials file takes the walls' values everywhere, and says so; a materials object given
// in place, as the help shows it, reads as the same file would.
TEST_F(RoomCommand, AMeshWithoutMaterialsAndMaterialsInPlace) {
    const std::string hall = "room --mesh " + std::string(ACOUSTIC_EXAMPLES_DIR) +
                             "/hall.obj --source 2,7,1.5 --receiver 14,5,1.2 --rays 500 --max-time 0.3 --json";
    ASSERT_EQ(run(hall + " --absorption 0.2"), 0) << error;
    EXPECT_EQ(error.find("note: no --materials"), std::string::npos) << "values given for every group: " << error;
    const nlohmann::json walls = json()["inputs"]["materials"];
    for (const nlohmann::json &material : walls)
        EXPECT_EQ(material["absorption"][0], 0.2) << material;
    ASSERT_EQ(run(hall), 0) << error;
    EXPECT_NE(error.find("note: no --materials: every group of the mesh (side_walls, floor, back_wall, ceiling, "
                         "proscenium, stage_ceiling, stage_wall) takes --absorption 0.1 (the default) and "
                         "--scattering 1 (the default)"),
              std::string::npos)
        << error;

    const std::string materials = R"({"floor": "carpet on concrete", "default": {"absorption": 0.3}})";
    std::ofstream(dir / "m.json") << materials;
    const std::string room = shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --json --materials ";
    ASSERT_EQ(run(room + at("m.json")), 0) << error;
    nlohmann::json from_file = json()["inputs"]["materials"];
    ASSERT_EQ(run(room + "'" + materials + "'"), 0) << error;
    EXPECT_EQ(json()["inputs"]["materials"], from_file);
    EXPECT_NE(run(room + "'{\"floor\": 0.2}'"), 0);
    EXPECT_NE(error.find("--materials: no material for the surface group \"x_min\""), std::string::npos) << error;
}

// Octave values in a third-octave room are interpolated, and the run says so; thirds given as thirds are not.
TEST_F(RoomCommand, OctaveValuesInThirdsAreInterpolatedWithANote) {
    const std::string room = shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --bands third --json --absorption ";
    ASSERT_EQ(run(room + "0.1,0.2,0.3,0.4,0.5,0.6"), 0) << error;
    EXPECT_NE(error.find("note: values given per octave are interpolated onto the third-octave bands, linearly in "
                         "log frequency"),
              std::string::npos)
        << error;
    const nlohmann::json absorption = json()["inputs"]["materials"][0]["absorption"];
    EXPECT_NEAR(double(absorption[2]), 0.1 + 0.1 / 3, 1e-12) << "160 Hz, a third of the way from 125 to 250 Hz";
    ASSERT_EQ(run(room + "0.1"), 0) << error;
    EXPECT_EQ(error.find("interpolated"), std::string::npos) << error;
    std::ofstream(dir / "m.json") << R"({"default": "carpet on concrete"})";
    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --bands third --materials " + at("m.json")), 0)
        << error;
    EXPECT_NE(error.find("interpolated onto the third-octave bands"), std::string::npos) << "the library's octaves";
}

#ifndef ACOUSTIC_SANITIZED_BUILD
// Too few receiver crossings: the advice names a radius and rays that give the figure when followed. At
// seated height in the hall the floor caps the sphere, and a default radius shrinks as the rays grow, so
// "more rays" alone would not do; following the advice for T20 gives T20 in every band.
TEST_F(RoomCommand, TheAdviceOnTooFewCrossingsGivesTheFigureWhenFollowed) {
    const std::string hall = "room --mesh " + std::string(ACOUSTIC_EXAMPLES_DIR) +
                             "/hall.obj --materials " + std::string(ACOUSTIC_EXAMPLES_DIR) +
                             "/hall.json --source 2,7,1.5 --receiver 14,5,1.2 --json";
    // Bands that share their paths keep crossings long: a few thousand rays are what leave T20 short here.
    ASSERT_EQ(run(hall + " --rays 2000"), 0) << error;
    std::string advice;
    const nlohmann::json first = json();
    for (const std::string warning : first["warnings"])
        if (warning.rfind("T20 is not available", 0) == 0)
            advice = warning;
    std::smatch given;
    ASSERT_TRUE(std::regex_search(advice, given, std::regex("give (--radius [0-9.]+ --rays [0-9]+) ")))
        << "expected T20 to lack crossings at 2000 rays: " << advice;
    EXPECT_NE(advice.find("1.08 m is the largest this receiver's place allows, 1.2 m from the nearest surface"),
              std::string::npos)
        << advice;
    ASSERT_EQ(run(hall + " " + given[1].str()), 0) << error;
    const nlohmann::json followed = json();
    for (const nlohmann::json &band : followed["pairs"][0]["bands"])
        EXPECT_TRUE(band["t20"]["value"].is_number()) << given[1] << ": " << band["t20"];
}
#endif

// room fit takes a T30 per band, by the rule of every per-band value, and writes the fitted materials as a
// materials file that room reads back.
TEST_F(RoomCommand, FitTakesAT30PerBandAndWritesTheFittedMaterials) {
    ASSERT_EQ(run("room fit --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --target-t30 "
                  "0.9,0.8,0.7,0.6,0.5,0.4 --band 250,2000 --rays 500 --check-rays 1000 --iterations 2 --json --out " +
                  at("fitted.json")),
              0)
        << error;
    nlohmann::json bands = json()["bands"];
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0]["target_t30"], 0.8);
    EXPECT_EQ(bands[1]["target_t30"], 0.5);
    nlohmann::json fitted = nlohmann::json::parse(read(dir / "fitted.json"));
    EXPECT_EQ(fitted["floor"]["absorption"][1], bands[0]["walls"]["floor"]["absorption"]);
    EXPECT_EQ(fitted["floor"]["absorption"][4], bands[1]["walls"]["floor"]["absorption"]);
    EXPECT_EQ(fitted["floor"]["absorption"][0], 0.1) << "a band not fitted keeps its start";
    ASSERT_EQ(run("room --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --rays 500 --json --materials " +
                  at("fitted.json")),
              0)
        << error;
    EXPECT_EQ(json()["inputs"]["materials"][4]["absorption"][1], bands[0]["walls"]["floor"]["absorption"]);
    EXPECT_NE(run("room fit --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --target-t30 0.9,0.8"), 0);
    EXPECT_NE(error.find("--target-t30: expected one number or six numbers"), std::string::npos) << error;
}

// One thread count for every command: --threads before the command, the command's own, or ZARN_THREADS.
TEST_F(RoomCommand, EveryWayOfGivingTheThreadsIsHonoured) {
    const std::string room = shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --json";
    ASSERT_EQ(run(room + " --threads 3"), 0) << error;
    EXPECT_EQ(json()["inputs"]["threads"], 3);
    std::string first = output;
    ASSERT_EQ(run("--threads 2 " + room.substr(0)), 0) << error;
    EXPECT_EQ(json()["inputs"]["threads"], 2);
    ASSERT_EQ(run(room, "ZARN_THREADS=5"), 0) << error;
    EXPECT_EQ(json()["inputs"]["threads"], 5);
    nlohmann::json a = nlohmann::json::parse(first), b = json();
    EXPECT_EQ(a["pairs"], b["pairs"]) << "results do not depend on the threads";
}

TEST_F(RoomCommand, FitTakesAMaterialsFileAndTheAir) {
    std::ofstream(dir / "walls.json") << R"({"floor": {"absorption": 0.35}, "default": {"absorption": 0.2}})";
    ASSERT_EQ(run("room fit --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --target-t30 0.5 --rays 500 "
                  "--check-rays 2000 --iterations 2 --walls ceiling --json --materials " + at("walls.json")),
              0)
        << error;
    const nlohmann::json walls = json()["bands"][0]["walls"];
    EXPECT_EQ(walls["floor"]["absorption"], 0.35) << "walls not fitted keep the file's value";
    EXPECT_EQ(walls["x_min"]["absorption"], 0.2);
    // --air is an option of room fit (the fit itself takes it once the wavefront traces air).
    int status = run("room fit --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --target-t30 0.5 --rays 500 "
                     "--iterations 1 --air 20,50 --json");
    EXPECT_NE(status, 2) << error;
    EXPECT_EQ(error.find("not expected"), std::string::npos) << error;
}

// The README's examples run as written (here with fewer rays), from the files in examples/.
TEST_F(RoomCommand, TheExamplesRun) {
    const std::string examples = ACOUSTIC_EXAMPLES_DIR;
    ASSERT_EQ(run("room --shoebox 10,7,4 --positions " + examples + "/positions.json --absorption 0.2 --bands third "
                  "--json --rays 2000"),
              0)
        << error;
    nlohmann::json j = json();
    EXPECT_EQ(j["pairs"].size(), 6u);
    EXPECT_EQ(j["inputs"]["sources"][0]["directional"], true);
    EXPECT_EQ(j["inputs"]["sources"][1]["directional"], false);
    ASSERT_EQ(run("room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --directivity " + examples +
                  "/speaker.json --front 1,0,0 --rays 2000"),
              0)
        << error;
    EXPECT_NE(output.find("(directional)"), std::string::npos) << output;
}

// --view alone draws the room and traces nothing, with or without positions; with an output it also traces.
TEST_F(RoomCommand, ViewAloneWritesThePictureOnlyAndWithAnOutputAlsoTraces) {
    const std::string examples = ACOUSTIC_EXAMPLES_DIR;
    ASSERT_EQ(run("room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --receiver 4,5,1.2 --view " +
                  at("box.svg")),
              0)
        << error;
    EXPECT_EQ(output.rfind("wrote " + at("box.svg") + ": the shoebox 10 x 7 x 4 m in 6 faces of 6 groups, 1 source "
                           "and 2 receivers", 0),
              0u)
        << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_EQ(error.find("tracing"), std::string::npos) << error;
    std::string svg = read(dir / "box.svg");
    for (const char *name : {"source 1", "receiver 1", "receiver 2", "floor: 70.0 m²"})
        EXPECT_NE(svg.find(name), std::string::npos) << name;

    ASSERT_EQ(run("room --mesh " + examples + "/hall.obj --materials " + examples + "/hall.json --view " +
                  at("hall.svg")),
              0)
        << error;
    EXPECT_NE(read(dir / "hall.svg").find("stage_wall"), std::string::npos);
    // A listener's frame, given, shows at every receiver; without one none is drawn.
    ASSERT_EQ(run("room --shoebox 10,7,4 --receiver 7,4,1.7 --listener-front 0,1,0 --view " + at("listener.svg")), 0)
        << error;
    std::string listener = read(dir / "listener.svg");
    EXPECT_NE(listener.find("<line class='front'"), std::string::npos);
    EXPECT_NE(listener.find("<line class='up'"), std::string::npos);
    EXPECT_EQ(svg.find("<line class='up'"), std::string::npos);
    ASSERT_EQ(run("room --shoebox 10,7,4 --view " + at("above.svg") + " --view-from 0,90"), 0) << error;
    EXPECT_NE(read(dir / "above.svg").find("seen from azimuth 0°, elevation 90°"), std::string::npos);

    // The picture in docs/room.md is its command's, run from the clone's root.
    const std::string root = examples + "/..";
    ASSERT_EQ(run("room --mesh examples/hall.obj --materials examples/hall.json --directivity examples/speaker.json "
                  "--front 1,0,0 --source 2,7,1.5 --receiver 14,5,1.2 --receiver 20,10,1.2 --view " + at("doc.svg"),
                  "cd " + root + " &&"),
              0)
        << error;
    EXPECT_EQ(read(dir / "doc.svg"), read(root + "/docs/room-view.svg")) << "docs/room-view.svg is out of date";

    // A sphere that does not fit is drawn, and the trace it would stop is named.
    ASSERT_EQ(run("room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --radius 2 --view " + at("big.svg")), 0)
        << error;
    EXPECT_NE(error.find("warning: a trace of this scene would stop: receiver 1: its sphere of radius 2 m does not "
                         "fit"),
              std::string::npos)
        << error;

    ASSERT_EQ(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --json --view " + at("traced.svg")), 0) << error;
    EXPECT_EQ(json()["pairs"].size(), 1u);
    EXPECT_NE(error.find("wrote " + at("traced.svg")), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(dir / "traced.svg"));

    EXPECT_NE(run("room --shoebox 10,7,4 --view " + at("no-folder/v.svg")), 0);
    EXPECT_EQ(error.rfind("acoustic-bsdf: --view: ", 0), 0u) << error;
    EXPECT_NE(run(shoebox + " --source 2,3,1.5 --receiver 7,4,1.7 --json --view " + at("no-folder/v.svg")), 0);
    EXPECT_EQ(error.rfind("acoustic-bsdf: --view: ", 0), 0u) << error;
    EXPECT_EQ(output, "") << "nothing traced";
}

// A browser draws the picture: headless Chromium's screenshot of it is neither missing nor blank.
TEST_F(RoomCommand, ViewRendersInAHeadlessBrowser) {
    ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0)
        << "chromium is missing: `make deps` installs it (Debian's package chromium)";
    const std::string examples = ACOUSTIC_EXAMPLES_DIR;
    for (const std::string &room : {std::string("--shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7"),
                                    "--mesh " + examples + "/hall.obj --materials " + examples + "/hall.json "
                                    "--source 2,7,1.5 --receiver 14,5,1.2"}) {
        ASSERT_EQ(run("room " + room + " --view " + at("view.svg")), 0) << error;
        fs::remove(dir / "view.png");
        fs::create_directories(dir / "profile");
        std::string browser = "timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run "
                              "--disable-background-networking --disable-component-update --disable-sync "
                              "--user-data-dir=" + at("profile") + (::geteuid() == 0 ? " --no-sandbox" : "") +
                              " --screenshot=" + at("view.png") + " --window-size=1000,800 file://" + at("view.svg") +
                              " >" + at("browser.log") + " 2>&1";
        ASSERT_EQ(std::system(browser.c_str()), 0) << read(dir / "browser.log");
        ASSERT_TRUE(fs::exists(dir / "view.png")) << read(dir / "browser.log");
        // Decoded by matplotlib (Debian's, of the interpreter the package is built for): the size, the share
        // of pixels that are not white, and the distinct colours.
        std::string decode = "/usr/bin/python3 -c \"import matplotlib; matplotlib.use('Agg'); import matplotlib.image as im, "
                             "numpy as np; a = (im.imread('" + at("view.png") + "')[..., :3] * 255).round(); "
                             "print(a.shape[1], a.shape[0], (a.min(axis=2) < 240).mean(), "
                             "len(np.unique(a.reshape(-1, 3), axis=0)))\" >" + at("pixels") + " 2>&1";
        ASSERT_EQ(std::system(decode.c_str()), 0) << read(dir / "pixels");
        std::istringstream pixels(read(dir / "pixels"));
        double width = 0, height = 0, coloured = 0, colours = 0;
        pixels >> width >> height >> coloured >> colours;
        EXPECT_EQ(width, 1000) << room;
        EXPECT_EQ(height, 800) << room;
        // The room fills most of the left 70 %: a third of the picture, in thousands of shades, where a white
        // page with a line of text has 0.02 % of its pixels coloured, in about 80 shades of grey.
        EXPECT_GT(coloured, 0.2) << room;
        EXPECT_GT(colours, 1000) << room;
    }
}

} // namespace
