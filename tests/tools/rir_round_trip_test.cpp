#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

nlohmann::json run_json(const std::string &arguments, const fs::path &out) {
    auto r = tool_test::run_tool(arguments, tool_test::ToolRun().output(out.string()));
    if (r.exit_code != 0)
        throw std::runtime_error("failed: " + arguments + ": " + r.err);
    return nlohmann::json::parse(std::ifstream(out));
}

/// One parameter as the two report it, and its just-noticeable difference.
struct Parameter {
    const char *room_key, *analysis_key;
    double jnd;
    bool relative;
};
const Parameter parameters[] = {{"t30", "t30_s", 0.05, true},      {"t20", "t20_s", 0.05, true},
                                {"edt", "edt_s", 0.05, true},      {"c80_db", "c80_db", 1.0, false},
                                {"d50", "d50", 0.05, false},       {"ts_ms", "ts_ms", 10.0, false}};

struct Spread {
    double sum = 0, squares = 0, count = 0;
    void add(double x) { sum += x, squares += x * x, count += 1; }
    double mean() const { return sum / count; }
    double standard_error() const { return std::sqrt((squares / count - mean() * mean()) / (count - 1)); }
};

// `room --wav` writes a response synthesised from noise, so a single response differs from the echogram's
// parameters by its own chance (several per cent of EDT at 125 Hz). Over many seeds in a room whose bands
// decay alike, the two analyses agree within 0.2 JND on average, and every band's mean is consistent with no
// bias (4 standard errors: 36 band means are checked).
TEST(RirRoundTrip, AnalysedResponsesAgreeWithTheSimulatorsOwnParameters) {
    fs::path dir = fs::temp_directory_path() / ("rir_round_trip_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr int seeds = 16;
    std::vector<std::vector<Spread>> differences(std::size(parameters), std::vector<Spread>(6));
    for (int seed = 1; seed <= seeds; ++seed) {
        fs::path wav = dir / ("seed" + std::to_string(seed) + ".wav");
        nlohmann::json room = run_json("room --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.5,3,1.6 "
                                       "--absorption 0.15 --scattering 1 --rays 20000 --json --seed " +
                                           std::to_string(seed) + " --wav " + wav.string(),
                                       dir / "room.json");
        nlohmann::json analysis = run_json("rir analyze --json " + wav.string(), dir / "analysis.json");
        ASSERT_EQ(analysis["bands"].size(), 6u);
        for (size_t p = 0; p < std::size(parameters); ++p)
            for (size_t band = 0; band < 6; ++band) {
                double simulated = room["pairs"][0]["bands"][band][parameters[p].room_key]["value"];
                const nlohmann::json &measured = analysis["bands"][band][parameters[p].analysis_key];
                ASSERT_TRUE(measured.is_number()) << parameters[p].analysis_key << " at band " << band;
                double difference = double(measured) - simulated;
                differences[p][band].add(parameters[p].relative ? difference / simulated : difference);
            }
    }
    fs::remove_all(dir);
    for (size_t p = 0; p < std::size(parameters); ++p) {
        Spread pooled;
        for (size_t band = 0; band < 6; ++band) {
            const Spread &s = differences[p][band];
            EXPECT_LE(std::fabs(s.mean()), std::max(0.2 * parameters[p].jnd, 4 * s.standard_error()))
                << parameters[p].analysis_key << " in band " << band;
            pooled.sum += s.sum, pooled.squares += s.squares, pooled.count += s.count;
        }
        EXPECT_LE(std::fabs(pooled.mean()), 0.2 * parameters[p].jnd)
            << parameters[p].analysis_key << ": mean difference over every band and seed";
    }
}

} // namespace
