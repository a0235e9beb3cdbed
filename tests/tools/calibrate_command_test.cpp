/*
 * `room fit --measured` and `room --sensitivity` as a user runs them: bad
 * input as one line naming what was wrong, and the calibration page's walk-through,
 * every command as written, from a folder that holds the examples as the
 * repository's root does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

class CalibrateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(testing::TempDir()) / ("calibrate_" + std::to_string(getpid()));
        fs::create_directories(folder);
        fs::create_directory_symlink(ACOUSTIC_EXAMPLES_DIR, folder / "examples");
    }
    void TearDown() override { fs::remove_all(folder); }

    /// Runs `command` (shell text that calls the tool by its name) in the folder.
    int run(const std::string &command) {
        auto r = tool_test::run_shell(command, tool_test::ToolRun().folder(folder.string()));
        output = r.out, error = r.err;
        return r.exit_code;
    }
    void write(const std::string &name, const std::string &text) { std::ofstream(folder / name) << text; }

    fs::path folder;
    std::string output, error;
};

#define CALIBRATION "acoustic-bsdf room fit --mesh examples/calibration/room.obj --materials examples/calibration/start.json "

TEST_F(CalibrateCommand, BadInputsGiveOneLineNamingTheInput) {
    write("unknown.json", R"({"bands_hz": [500], "pairs": [{"source": [1, 1, 1.5], "receiver": [2, 2, 1], "T60": [1]}]})");
    write("outside.json", R"({"bands_hz": [500], "pairs": [{"source": [5, 4, 1.5], "receiver": [2, 2, 1]}]})");
    write("nulls.json", R"({"bands_hz": [500, 1000], "pairs": [{"source": [1.5, 4, 2.4], "receiver": [5.5, 0.7, 2.2],
        "T20": [0.5, null]}]})");
    struct Case {
        std::string command, message;
    };
    const Case cases[] = {
        {CALIBRATION "--measured missing.json --out f.json", "missing.json: cannot read the measurement file"},
        {CALIBRATION "--measured unknown.json --out f.json", "unknown.json: pairs[0]: unknown key \"T60\""},
        {CALIBRATION "--measured outside.json --out f.json",
         "outside.json: pairs[0].source: expected a point inside the mesh"},
        {CALIBRATION "--measured examples/calibration/measured.json", "--out: expected the file to write"},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --holdout 2,x",
         "--holdout: expected pair numbers from 1, e.g. \"2,5\", got \"2,x\""},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --holdout 7",
         "--holdout: expected pair numbers from 1 to 6, got 7"},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --band 1000 --rays 1",
         "--rays: 1 rays per source give no EDT at pair 1 in the 1 kHz band, which the fit needs: give more --rays"},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --holdout -1",
         "--holdout: expected pair numbers from 1, e.g. \"2,5\", got \"-1\""},
        {CALIBRATION "--measured nulls.json --out f.json --band 1000",
         "--band: expected measured values at 1 kHz, got only null"},
        {CALIBRATION "--measured nulls.json --out f.json",
         "--band: expected measured values at 1 kHz, got only null; give --band to fit the bands that have some"},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --prior-weight -1",
         "--prior-weight: expected a number of 0 or more"},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --band 630",
         "--band: expected \"all\" or octave bands among 125, 250, 500, 1000, 2000, 4000, got \"630\""},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --bands octave:250-4000",
         "measured.json: bands_hz: expected bands among the scene's"},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --source 1,1,1",
         "--measured: the measurements give the targets and the pairs; expected no --source"},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --fit colour",
         "--fit: expected absorption, scattering or both, got \"colour\""},
        {CALIBRATION "--measured examples/calibration/measured.json --out f.json --target-t30 1",
         "--measured: the measurements give the targets and the pairs; expected no --target-t30"},
        {CALIBRATION "--measured examples/calibration/measured.json --out no/such/folder/f.json", "--out: "},
        {"acoustic-bsdf room fit --shoebox 6,5,3 --source 1,1,1 --receiver 3,3,1 --target-t30 1 --holdout 2",
         "--holdout: expected with --measured only"},
        {"acoustic-bsdf room --shoebox 6,5,3 --source 1,1,1 --receiver 3,3,1 --sensitivity --sensitivity-rays 0",
         "--sensitivity-rays: expected a positive number, got 0"},
    };
    for (const Case &c : cases) {
        EXPECT_NE(run(c.command), 0) << c.command;
        EXPECT_EQ(error.rfind("acoustic-bsdf: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << "for " << c.command << "\ngot: " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_TRUE(output.empty()) << c.command;
        EXPECT_FALSE(fs::exists(folder / "f.json")) << c.command;
    }
}

#ifndef ACOUSTIC_SANITIZED_BUILD
/// The commands of the fenced `sh` blocks of a page of docs/, continuation lines joined.
std::vector<std::string> walk_through_commands(const std::string &page) {
    std::istringstream text(tool_test::read_file(fs::path(ACOUSTIC_EXAMPLES_DIR).parent_path() / "docs" / page));
    std::vector<std::string> commands;
    bool in_block = false;
    std::string pending;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("```", 0) == 0)
            in_block = !in_block && line == "```sh";
        else if (in_block) {
            pending += line;
            if (!pending.empty() && pending.back() == '\\')
                pending.pop_back();
            else
                commands.push_back(std::exchange(pending, ""));
        }
    }
    return commands;
}

// A fit that cannot reach the data says so: a T20 of 30 s that no absorption in (0, 1) gives in this room
// (its misses stay near 20 JND), one of 10 ms that takes absorptions to their bound; and a fit to the
// simulations of 20 rays (the fewest that give every parameter the fit needs), whose Monte Carlo noise is
// many JND, determines no value. At 2000 rays a step towards the 10 ms stalls on the noise of decays a few
// tens of ms long before any value reaches its bound, hence 4000.
TEST_F(CalibrateCommand, AFitFarFromTheDataOrOnNoiseSaysSo) {
    const std::string pair = R"("source": [1.5, 4, 2.4], "receiver": [5.5, 0.7, 2.2])";
    write("slow.json", R"({"bands_hz": [1000], "pairs": [{)" + pair + R"(, "T20": [30]}]})");
    write("fast.json", R"({"bands_hz": [1000], "pairs": [{)" + pair + R"(, "T20": [0.01]}]})");
    const std::string fit = CALIBRATION "--band 1000 --check-rays 2000 --out f.json --json ";
    for (const char *file : {"slow.json", "fast.json"}) {
        ASSERT_EQ(run(fit + "--rays 4000 --measured " + file), 0) << error;
        nlohmann::json band = nlohmann::json::parse(output)["bands"][0];
        EXPECT_TRUE(band["far_from_data"].get<bool>()) << file << ": " << band.dump();
        bool bound = false;
        for (const nlohmann::json &u : band["unknowns"])
            bound |= u["at_bound"].get<bool>();
        EXPECT_EQ(bound, std::string(file) == "fast.json") << band.dump();
        EXPECT_GT(double(band["rms_error_jnd"]), std::string(file) == "slow.json" ? 10.0 : 1.0);
    }
    ASSERT_EQ(run(CALIBRATION "--band 1000 --check-rays 2000 --out f.json --rays 2000 --measured slow.json"), 0);
    EXPECT_NE(output.find("converged; objective"), std::string::npos) << output;
    EXPECT_NE(output.find(" JND²; far from the data: its misses are "), std::string::npos) << output;

    ASSERT_EQ(run(fit + "--rays 20 --measured examples/calibration/measured.json"), 0) << error;
    const nlohmann::json noisy = nlohmann::json::parse(output);
    for (const nlohmann::json &u : noisy["bands"][0]["unknowns"])
        EXPECT_FALSE(u["identifiable"].get<bool>()) << u.dump();
}

// A whole calibration: its parts run under the sanitizers in the room's tests; this runs it end to end.
TEST_F(CalibrateCommand, TheWalkThroughRunsAsWritten) {
    std::vector<std::string> commands = walk_through_commands("calibration.md");
    ASSERT_EQ(commands.size(), 4u);
    fs::create_directories(folder / "out");
    for (const std::string &command : commands) {
        ASSERT_EQ(command.rfind("acoustic-bsdf ", 0), 0u) << command;
        ASSERT_EQ(run(command), 0) << command << "\n" << error;
        EXPECT_FALSE(output.empty()) << command;
        if (command.find("--measured") != std::string::npos) {
            EXPECT_NE(output.find("fitted pairs, mean |error| in JND before -> after:"), std::string::npos) << output;
            EXPECT_NE(output.find("held-out pairs, not fitted:"), std::string::npos) << output;
            nlohmann::json fitted = nlohmann::json::parse(tool_test::read_file(folder / "out" / "fitted.json"));
            EXPECT_EQ(fitted.size(), 5u);
            EXPECT_EQ(fitted["walls"]["absorption"].size(), 6u);
            EXPECT_NE(fitted["walls"]["absorption"][3], 0.3) << "the fitted band moved";
            EXPECT_EQ(fitted["walls"]["absorption"][0], 0.3) << "the others kept their start";
            // Every value the data leave loose comes with what would identify it.
            EXPECT_NE(output.find("not identifiable by these data"), std::string::npos) << output;
            EXPECT_NE(output.find("directly (in situ or in a laboratory) and hold them in --materials: then"),
                      std::string::npos)
                << output;
        }
        if (command.find("--sensitivity") != std::string::npos) {
            EXPECT_NE(output.find("sensitivities at 4 kHz"), std::string::npos) << output;
            // In the order of the fit's report: EDT first.
            EXPECT_LT(output.find("dEDT"), output.find("dT20")) << output;
        }
    }
    for (const char *plot : {"before.svg", "after.svg"})
        EXPECT_NE(tool_test::read_file(folder / "out" / plot).find("<svg"), std::string::npos) << plot;
}
#endif

} // namespace
