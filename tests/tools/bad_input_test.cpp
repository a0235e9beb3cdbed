#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

/// A scratch folder with a closed box mesh, an open one and materials files.
class ToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("room_tool_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "box.obj") << "v 0 0 0\nv 0 0 4\nv 0 7 0\nv 0 7 4\nv 10 0 0\nv 10 0 4\nv 10 7 0\n"
                                          "v 10 7 4\ng walls\nf 1 2 4\nf 1 4 3\nf 5 7 8\nf 5 8 6\nf 1 5 6\n"
                                          "f 1 6 2\nf 3 4 8\nf 3 8 7\ng floor\nf 1 3 7\nf 1 7 5\ng ceiling\n"
                                          "f 2 6 8\nf 2 8 4\n";
        std::ofstream(dir / "open.obj") << "v 0 0 0\nv 0 0 4\nv 0 7 0\nv 0 7 4\nv 10 0 0\nv 10 0 4\nv 10 7 0\n"
                                           "v 10 7 4\ng walls\nf 1 2 4\nf 1 4 3\nf 5 7 8\nf 5 8 6\nf 1 5 6\n"
                                           "f 1 6 2\nf 3 4 8\nf 3 8 7\ng floor\nf 1 3 7\nf 1 7 5\n";
        std::ofstream(dir / "nan.obj") << "v 0 0 0\nv 0 0 nan\nv 0 7 0\nv 0 7 4\nv 10 0 0\nv 10 0 4\nv 10 7 0\n"
                                          "v 10 7 4\ng walls\nf 1 2 4\n";
        std::ofstream(dir / "materials.obj") << "mtllib room.mtl\no Room\nv 0 0 0\nv 0 0 4\nv 0 7 0\nv 0 7 4\n"
                                                "v 10 0 0\nv 10 0 4\nv 10 7 0\nv 10 7 4\nusemtl plaster\n"
                                                "f 1 2 4\nf 1 4 3\nf 5 7 8\nf 5 8 6\nf 1 5 6\nf 1 6 2\nf 3 4 8\n"
                                                "f 3 8 7\nusemtl concrete\nf 1 3 7\nf 1 7 5\nusemtl wood\n"
                                                "f 2 6 8 4\n";
        std::ofstream(dir / "good.json") << R"({"default": {"absorption": 0.2, "scattering": 1}})";
        std::ofstream(dir / "stage.json") << R"({"stage": {"absorption": 0.2}, "default": {"absorption": 0.1}})";
        std::ofstream(dir / "bad.json") << R"({"default": {"absorption": 0.2, "scattering": 1.2}})";
        std::ofstream(dir / "broken.json") << R"({"default": {"absorption": )";
        std::ofstream(dir / "huge.json") << R"({"default": {"absorption": [0.1, 0.1, 1e999, 0.1, 0.1, 0.1]}})";
        std::ofstream(dir / "twice.json") << R"({"walls": {"absorption": 0.1}, "walls": {"absorption": 0.2}, "default": {}})";
        std::ofstream(dir / "floor.json") << R"({"floor": {"absorption": 0.3}})";
        std::ofstream(dir / "positions.json") << R"({"receivers": [{"position": [7, 4, 1.7]}, {"position": [7, 4, 9]}]})";
        std::ofstream(dir / "speaker.json") << R"({"angles_deg": [0, 180], "gain_db": [0]})";
        // Two boxes side by side, 10 m apart: two rooms in one file.
        std::string two;
        for (double x : {0.0, 20.0})
            for (double dx : {0.0, 10.0})
                for (double y : {0.0, 7.0})
                    for (double z : {0.0, 4.0})
                        two += "v " + std::to_string(x + dx) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
        for (int base : {0, 8})
            for (const char *face : {"1 2 4", "1 4 3", "5 7 8", "5 8 6", "1 5 6", "1 6 2", "3 4 8", "3 8 7", "1 3 7",
                                     "1 7 5", "2 6 8", "2 8 4"}) {
                int a, b, c;
                std::sscanf(face, "%d %d %d", &a, &b, &c);
                two += "f " + std::to_string(a + base) + " " + std::to_string(b + base) + " " + std::to_string(c + base) + "\n";
            }
        std::ofstream(dir / "two.obj") << two;
        // The box with a wall through its ceiling, drawn as one sheet at x = 5.
        std::ofstream(dir / "poke.obj") << "v 0 0 0\nv 0 0 4\nv 0 7 0\nv 0 7 4\nv 10 0 0\nv 10 0 4\nv 10 7 0\n"
                                           "v 10 7 4\nv 5 1 1\nv 5 5 1\nv 5 5 6\nv 5 1 6\ng walls\nf 1 2 4\nf 1 4 3\n"
                                           "f 5 7 8\nf 5 8 6\nf 1 5 6\nf 1 6 2\nf 3 4 8\nf 3 8 7\nf 1 3 7\nf 1 7 5\n"
                                           "f 2 6 8\nf 2 8 4\ng wall\nf 9 10 11 12\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    /// Runs the tool; returns its exit status and keeps its standard error. With `outputs`, the run also
    /// asks for a picture and a sound in the scratch folder.
    int run(const std::string &arguments, bool outputs = true) {
        std::string pictures = " --plot " + (dir / "out.svg").string() + " --wav " + (dir / "out.wav").string();
        auto r = tool_test::run_tool("room " + arguments + (outputs ? pictures : std::string()) + " --rays 200",
                                     tool_test::ToolRun().output((dir / "stdout").string()));
        error = r.err;
        return r.exit_code;
    }

    std::string at(const char *name) const { return (dir / name).string(); }

    fs::path dir;
    std::string error;
};

TEST_F(ToolRun, BadInputsGiveOneLineNamingTheInputAndWriteNothing) {
    const std::string room = "--shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7";
    struct Case {
        std::string arguments, message;
    };
    const Case cases[] = {
        {"--shoebox 10,7,4 --source 12,3,1.5 --receiver 7,4,1.7", "--source: expected a point inside the room"},
        {"--shoebox 10,7,4 --source 2,3,1.5 --receiver 7,-4,1.7", "--receiver: expected a point inside the room"},
        {"--shoebox 10,7 --source 2,3,1.5 --receiver 7,4,1.7", "--shoebox: expected three numbers"},
        {"--shoebox 10,0,4 --source 2,3,1.5 --receiver 7,4,1.7", "--shoebox: expected three positive sizes"},
        {room + " --absorption 1.5", "--absorption: expected a number in [0, 1], got 1.5"},
        {room + " --scattering -0.1", "--scattering: expected a number in [0, 1], got -0.1"},
        {room + " --absorption 0.1,0.2", "--absorption: expected one number or six"},
        {room + " --air 20", "--air: expected \"temperature,humidity\""},
        {"--mesh " + at("open.obj") + " --materials " + at("good.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "open.obj: expected a closed mesh, found an open border"},
        {"--mesh " + at("box.obj") + " --materials " + at("bad.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "bad.json: default: scattering at 125 Hz: expected a number in [0, 1], got 1.2"},
        {"--mesh " + at("box.obj") + " --materials " + at("broken.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "broken.json: not valid JSON"},
        {"--mesh " + at("missing.obj") + " --materials " + at("good.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "missing.obj: cannot read the OBJ file"},
        {"--mesh " + at("box.obj") + " --materials " + at("good.json") + " --source 2,3,5 --receiver 7,4,1.7",
         "--source: expected a point inside the room"},
        {"--mesh " + at("nan.obj") + " --materials " + at("good.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "nan.obj:2: expected a vertex of three finite numbers \"v x y z\", got \"v 0 0 nan\""},
        {"--mesh " + at("box.obj") + " --materials " + at("stage.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "stage.json: \"stage\" names no surface group of the room; its groups: \"walls\", \"floor\", \"ceiling\""},
        // Silent wrong results of before: a room without decay, lengths no trace can hold.
        {room + " --absorption 0", "--max-time: the room does not decay at 125 Hz (no absorption and no air)"},
        {room + " --max-time inf", "--max-time: expected a finite number of seconds"},
        {room + " --max-time -2", "--max-time: expected a finite number of seconds"},
        {room + " --max-time 1e6", "--max-time: a trace of 1e+06 s needs about"},
        {room + " --radius 3", "receiver 1: its sphere of radius 3 m does not fit in the room, 1.7 m from the nearest "
                               "surface"},
        {"--shoebox 10,7,4 --source 2,3,1.5 --receiver 2,3,1.5", "receiver 1 is at source 1; move them apart"},
        {"--shoebox 10,7,4 --source 2,3,1.5 --receiver 2.2,3,1.5 --radius 0.5",
         "receiver 1: its sphere of radius 0.5 m holds source 1, 0.2 m away"},
        // Inputs real rooms come in.
        {room + " --bands fifth", "--bands: expected \"octave\" or \"third\", got \"fifth\""},
        {room + " --bands octave:63-8000 --absorption 0.1,0.1,0.1,0.1,0.1,0.1",
         "--absorption: 6 values (octave bands 125 Hz to 4 kHz) give none for the 63 Hz band"},
        // Third octaves whose octave's mean (1) would pass: each is checked in its own band.
        {room + " --scattering 0.5,1.5,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1",
         "--scattering at 125 Hz: expected a number in [0, 1], got 1.5"},
        {room + " --receiver 12,4,1.7", "--receiver: expected a point inside the room, got \"12,4,1.7\""},
        {"--shoebox 10,7,4 --source 2,3,1.5 --positions " + at("positions.json"),
         "positions.json: receivers[1].position: expected a point inside the room"},
        {room + " --positions " + at("missing.json"), "missing.json: cannot read the positions file"},
        {room + " --directivity " + at("speaker.json"), "speaker.json: gain_db: expected one finite number per angle"},
        {room + " --front 0,1,0", "--front: expected with --directivity"},
        {"--mesh " + at("two.obj") + " --absorption 0.2 --source 2,3,1.5 --receiver 25,4,1.7",
         "two.obj: the mesh has 2 separate closed parts, which sound cannot pass between; source 1 is in part 1 "
         "(280 m3) and receiver 1 is in part 2 (280 m3)"},
        {"--mesh " + at("box.obj") + " --materials " + at("huge.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "huge.json: default.absorption[2]: number out of range: 1e999"},
        {"--mesh " + at("box.obj") + " --materials " + at("twice.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "twice.json: walls: duplicate key"},
        // A fault of the file alone is the file's, though an option fills its groups.
        {"--mesh " + at("box.obj") + " --materials " + at("huge.json") + " --absorption 0.3 --source 2,3,1.5 "
                                                                          "--receiver 7,4,1.7",
         "acoustic-bsdf: " + at("huge.json") + ": default.absorption[2]: number out of range: 1e999"},
        {"--mesh " + at("box.obj") + " --materials " + at("good.json") + " --absorption 0.3 --source 2,3,1.5 "
                                                                          "--receiver 7,4,1.7",
         "--absorption: " + at("good.json") + ": has a \"default\" material, and so does the command line"},
        {"--mesh " + at("box.obj") + " --materials " + at("floor.json") + " --scattering 0.3 --lobe-width 0.1 --source "
                                                                           "2,3,1.5 --receiver 7,4,1.7 --absorption 0.1,0.2",
         "--absorption: expected one number or six"},
        // Meshes as exported: the repair's options, and a wall through the room.
        {room + " --weld 0.001", "--weld: expected with --mesh, the mesh it repairs"},
        {"--mesh " + at("box.obj") + " --materials " + at("good.json") + " --source 2,3,1.5 --receiver 7,4,1.7 --weld 0.5",
         "--weld: expected a distance from 0 to 0.1 m, got 0.5"},
        {"--mesh " + at("box.obj") + " --materials " + at("good.json") + " --source 2,3,1.5 --receiver 7,4,1.7 --weld 0 "
                                                                          "--no-repair",
         "--weld: expected without --no-repair, which reads the mesh as drawn"},
        {"--mesh " + at("poke.obj") + " --materials " + at("good.json") + " --source 2,3,1.5 --receiver 7,4,1.7",
         "poke.obj: expected a surface that does not pass through itself, found 3 pairs of crossing faces (at (5, "},
        // Results out.
        {room + " --curves", "--curves: expected with --json"},
        {room + " --early", "--early: expected with --json"},
        {"--mesh " + at("box.obj") + " --materials " + at("good.json") + " --source 2,3,1.5 --receiver 7,4,1.7 "
                                                                          "--ism-order 40",
         "--ism-order: order 40 in a room of 6 planar faces takes more than"},
        {room + " --wav-level loud", "--wav-level: expected normalised or absolute, got \"loud\""},
        // The room's picture.
        {room + " --view " + at("out.svg") + " --view-from 10,100",
         "--view-from: expected \"azimuth,elevation\" in degrees, the elevation from -90 to 90, got \"10,100\""},
        {room + " --view " + at("out.svg") + " --view-from 10", "--view-from: expected \"azimuth,elevation\""},
        {room + " --view-from 10,20", "--view-from: expected with --view, the picture it turns"},
        {room + " --view /proc/v.svg", "--view: expected a file in a writable folder, got \"/proc/v.svg\""},
        {room + " --view " + at("out.svg") + " --source 20,1,1", "--source: expected a point inside the room"},
    };
    for (const Case &c : cases) {
        EXPECT_NE(run(c.arguments), 0) << c.arguments;
        EXPECT_EQ(error.rfind("acoustic-bsdf: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << "for " << c.arguments << "\ngot: " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_FALSE(fs::exists(dir / "out.svg")) << c.arguments;
        EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.arguments;
    }
}

// Every output path is checked before the trace: a bad one fails at once and nothing is written, not even
// the outputs that could have been.
TEST_F(ToolRun, OutputsAreCheckedBeforeTheWorkAndWrittenTogether) {
    const std::string room = "--shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --plot " + at("out.svg");
    struct Case {
        std::string arguments, message;
    };
    const Case cases[] = {
        {room + " --wav /proc/x.wav", "--wav: expected a file in a writable folder, got \"/proc/x.wav\""},
        {room + " --wav " + at("missing/x.wav"), "--wav: expected a file in a writable folder"},
        {room + " --csv /proc/curves", "--csv: expected a file in a writable folder, got \"/proc/curves\""},
        {"--shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --wav " + at("out.wav") + " --plot /proc/p.svg",
         "--plot: expected a file in a writable folder, got \"/proc/p.svg\""},
        {room + " --view " + at("out.svg"), "out.svg\": expected one file per output, got two: --view and --plot of "
                                            "source 1 to receiver 1"},
    };
    for (const Case &c : cases) {
        EXPECT_NE(run(c.arguments + " --max-time 30", false), 0) << c.arguments;
        EXPECT_NE(error.find(c.message), std::string::npos) << "for " << c.arguments << "\ngot: " << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_TRUE(fs::is_empty(dir / "stdout")) << c.arguments;
        EXPECT_FALSE(fs::exists(dir / "out.svg")) << c.arguments;
        EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.arguments;
    }
}

TEST_F(ToolRun, AGoodMeshRoomWritesItsPictureAndSound) {
    EXPECT_EQ(run("--mesh " + at("box.obj") + " --materials " + at("good.json") +
                  " --source 2,3,1.5 --receiver 7,4,1.7 --json --max-time 0.3"),
              0)
        << error;
    EXPECT_TRUE(fs::exists(dir / "out.svg"));
    EXPECT_EQ(fs::file_size(dir / "out.wav"), 44u + 3u * 48u * 300u);
    EXPECT_FALSE(fs::exists(dir / "out.svg.partial")) << "written beside and renamed into place";
    EXPECT_FALSE(fs::exists(dir / "out.wav.partial"));
    std::ifstream out(dir / "stdout");
    std::stringstream text;
    text << out.rdbuf();
    EXPECT_NE(text.str().find("\"t30\""), std::string::npos);
}

// A model as a modelling program exports it, materials by `usemtl`: the output gives each group's area,
// the volume and the surface, to check against the drawings (136 m2 of walls, 70 m2 each floor and ceiling).
TEST_F(ToolRun, AMeshRoomReportsItsGroupsAreasVolumeAndSurface) {
    std::ofstream(dir / "plaster.json") << R"({"plaster": {"absorption": 0.05}, "default": {"absorption": 0.2}})";
    const std::string room = "--mesh " + at("materials.obj") + " --materials " + at("plaster.json") +
                             " --source 2,3,1.5 --receiver 7,4,1.7 --max-time 0.3";
    ASSERT_EQ(run(room + " --json"), 0) << error;
    std::ifstream out(dir / "stdout");
    nlohmann::json json = nlohmann::json::parse(out);
    EXPECT_NEAR(json["volume"].get<double>(), 280, 1e-9);
    EXPECT_NEAR(json["surface"].get<double>(), 276, 1e-9);
    const std::pair<const char *, double> expected[] = {{"plaster", 136}, {"concrete", 70}, {"wood", 70}};
    ASSERT_EQ(json["surfaces"].size(), 3u);
    for (size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(json["surfaces"][g]["name"], expected[g].first);
        EXPECT_NEAR(json["surfaces"][g]["area"].get<double>(), expected[g].second, 1e-9);
    }
    ASSERT_EQ(run(room), 0) << error;
    std::ifstream table(dir / "stdout");
    std::stringstream text;
    text << table.rdbuf();
    EXPECT_NE(text.str().find("V = 280.000 m3, S = 276.000 m2"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nsurfaces: plaster 136.000 m2, concrete 70.000 m2, wood 70.000 m2\n"),
              std::string::npos)
        << text.str();
}

} // namespace
