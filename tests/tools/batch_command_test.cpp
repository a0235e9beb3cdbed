/*
 * `room batch` end to end: what a batch writes and reports, that its jobs
 * give what the room command gives for the same room, that outputs depend
 * on the jobs alone (not the threads, not the ranks, not an interruption),
 * resumption, random rooms, and `room --mpi`.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "mpirun_environment.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Every file under `dir` but the index, by its path inside, with its bytes.
std::map<std::string, std::string> outputs(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "index.jsonl")
            files[fs::relative(entry.path(), dir).string()] = read(entry.path());
    return files;
}

/// The index's entries without their times, which are the one thing a run may change.
std::vector<json> index_entries(const fs::path &dir) {
    std::vector<json> entries;
    std::istringstream lines(read(dir / "index.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        json entry = json::parse(line);
        EXPECT_TRUE(entry.contains("time_s")) << line;
        entry.erase("time_s");
        entries.push_back(entry);
    }
    return entries;
}

/// The parts of the room command's JSON that depend on the machine.
json without_machine(json results) {
    results["inputs"].erase("threads");
    results.erase("memory_estimate_bytes");
    return results;
}

// Small rooms, few rays: the jobs of every test here.
const char *jobs_text =
    R"({"id": "r1", "shoebox": [6, 5, 3], "absorption": 0.2, "scattering": 0.5, "sources": [[1, 1, 1.5]], "receivers": [[4, 3, 1.2], [5, 2, 1.6]], "rays": 3000, "seed": 1, "wav": 48000, "curves": true})"
    "\n"
    R"({"shoebox": [5, 4, 3], "absorption": [0.1, 0.15, 0.2, 0.25, 0.3, 0.35], "sources": [[1, 1, 1.5]], "receivers": [[3, 3, 1.2]], "rays": 2000, "seed": 4})"
    "\n"
    R"({"id": "bad", "shoebox": [6, 5, 3], "colour": "red"})"
    "\n\n"
    R"({"id": "hall", "mesh": "rooms/box.obj", "materials": "rooms/box.json", "sources": [{"name": "S", "position": [2, 2, 1.5]}], "receivers": [[7, 4, 1.7]], "rays": 2000, "plot": true, "bands": "third:400-1250"})"
    "\n"
    R"({"id": "poly", "polygon": [[0, 0], [6, 0], [7, 4], [3, 6], [-1, 4]], "height": 3, "absorption": 0.25, "sources": [[2, 2, 1.5]], "receivers": [[4, 3, 1.2]], "rays": 2000, "wav": 44100, "wav_bands": true})"
    "\n"
    R"({"id": "outside", "shoebox": [6, 5, 3], "sources": [[10, 1, 1.5]], "receivers": [[4, 3, 1.2]], "rays": 2000})"
    "\n";

class RoomBatch : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("room_batch_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "rooms");
        std::ofstream(dir / "rooms" / "box.obj")
            << "v 0 0 0\nv 0 0 4\nv 0 7 0\nv 0 7 4\nv 10 0 0\nv 10 0 4\nv 10 7 0\nv 10 7 4\ng walls\nf 1 2 4\n"
               "f 1 4 3\nf 5 7 8\nf 5 8 6\nf 1 5 6\nf 1 6 2\nf 3 4 8\nf 3 8 7\ng floor\nf 1 3 7\nf 1 7 5\n"
               "g ceiling\nf 2 6 8\nf 2 8 4\n";
        std::ofstream(dir / "rooms" / "box.json") << R"({"floor": {"absorption": 0.3}, "default": {"absorption": 0.1}})";
        std::ofstream(dir / "jobs.jsonl") << jobs_text;
    }
    void TearDown() override { fs::remove_all(dir); }

    /// Runs `acoustic-bsdf ARGUMENTS` (after `environment`); gives the shell's status: the exit code, or
    /// 128 and the signal that ended it.
    int run(const std::string &arguments, const std::string &environment = "") {
        auto r = tool_test::run_tool(arguments, tool_test::ToolRun().environment(environment).folder(dir.string()));
        output = r.out, error = r.err;
        return r.exit_code;
    }
    std::string at(const std::string &name) const { return (dir / name).string(); }

    fs::path dir;
    std::string output, error;
};

TEST_F(RoomBatch, WritesEveryJobAndNamesTheBadOnes) {
    ASSERT_EQ(run("room batch jobs.jsonl --out out"), 1) << error;
    // The summary names the failures, and each message its line.
    EXPECT_NE(error.find("room batch: 2 of 6 jobs failed: bad, outside\n"), std::string::npos) << error;
    EXPECT_NE(error.find("acoustic-bsdf: bad: jobs.jsonl:3: colour: unknown key"), std::string::npos) << error;
    EXPECT_NE(error.find("acoustic-bsdf: outside: jobs.jsonl:7: sources[0].position: expected a point inside the room"),
              std::string::npos)
        << error;

    std::vector<json> index = index_entries(dir / "out");
    ASSERT_EQ(index.size(), 6u);
    const char *statuses[] = {"done", "done", "failed", "done", "done", "failed"};
    const size_t lines[] = {1, 2, 3, 5, 6, 7};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(index[i]["status"], statuses[i]) << index[i].dump();
        EXPECT_EQ(index[i]["line"], lines[i]);
    }
    EXPECT_EQ(index[1]["id"].get<std::string>().rfind("job-", 0), 0u);
    EXPECT_EQ(index[1]["id"].get<std::string>().size(), 20u);
    // Every file an entry lists is there; each pair's outputs as asked.
    for (const json &entry : index)
        for (const json &file : entry.value("files", json::array()))
            EXPECT_TRUE(fs::is_regular_file(dir / "out" / file.get<std::string>())) << file;
    EXPECT_EQ(index[0]["files"], json({"r1/result.json", "r1/ir-s1-r1.wav", "r1/curves-s1-r1.csv", "r1/ir-s1-r2.wav",
                                       "r1/curves-s1-r2.csv"}));
    EXPECT_EQ(index[3]["files"], json({"hall/result.json", "hall/echogram-S-r1.svg"}));
    EXPECT_EQ(index[4]["files"].size(), 1u + 1 + 6);
    EXPECT_EQ(index[3]["figures"]["bands_hz"], json({400.0, 500.0, 630.0, 800.0, 1000.0, 1250.0}));
    EXPECT_EQ(index[0]["figures"]["t30"].size(), 6u);

    // A job gives what the room command gives for the same room and seed: the same scene, the same trace.
    ASSERT_EQ(run("room --shoebox 6,5,3 --absorption 0.2 --scattering 0.5 --source 1,1,1.5 --receiver 4,3,1.2 "
                  "--receiver 5,2,1.6 --rays 3000 --seed 1 --json --wav single.wav"),
              0)
        << error;
    json single = json::parse(output);
    json wav = single["wav"];
    single.erase("wav_gain"), single.erase("wav_level"), single.erase("wav"); // what --wav adds
    json result = json::parse(read(dir / "out" / "r1" / "result.json"));
    EXPECT_EQ(result["results"], without_machine(single));
    // The job's responses share one gain, the room command's for the same run, and are named.
    EXPECT_EQ(result["wav"]["gain"], wav["gain"]);
    EXPECT_EQ(result["wav"]["files"], json({"ir-s1-r1.wav", "ir-s1-r2.wav"}));
    EXPECT_EQ(read(dir / "out" / "r1" / "ir-s1-r2.wav"), read(dir / "single-s1-r2.wav"));
    ASSERT_EQ(run("room --mesh rooms/box.obj --materials rooms/box.json --source 2,2,1.5 --receiver 7,4,1.7 "
                  "--rays 2000 --bands third:400-1250 --json"),
              0)
        << error;
    json hall = json::parse(read(dir / "out" / "hall" / "result.json"));
    EXPECT_EQ(hall["results"]["pairs"][0]["bands"], json::parse(output)["pairs"][0]["bands"]);
    EXPECT_EQ(hall["input_hash"], index[3]["input_hash"]);
}

TEST_F(RoomBatch, OutputsDependOnTheJobsAloneNotOnTheThreads) {
    ASSERT_EQ(run("room batch jobs.jsonl --out one --threads 1"), 1) << error;
    ASSERT_EQ(run("room batch jobs.jsonl --out many --threads 6"), 1) << error;
    EXPECT_EQ(outputs(dir / "one"), outputs(dir / "many"));
    EXPECT_EQ(index_entries(dir / "one"), index_entries(dir / "many"));
}

// A batch killed once two jobs are recorded (by the documented test hook, a SIGKILL of itself) and run again
// ends with the outputs and index entries of a batch that ran through; the second run skips what the first
// finished, and leaves none of the temporaries that the kill cut short.
TEST_F(RoomBatch, AKilledBatchResumesToTheOutputsOfOneThatRanThrough) {
    ASSERT_EQ(run("room batch jobs.jsonl --out through --threads 3"), 1) << error;
    EXPECT_EQ(run("room batch jobs.jsonl --out resumed --threads 3", "ACOUSTIC_BSDF_BATCH_STOP_AFTER=2"), 128 + 9)
        << error;
    EXPECT_EQ(index_entries(dir / "resumed").size(), 2u);
    ASSERT_EQ(run("room batch jobs.jsonl --out resumed --threads 3"), 1) << error;
    EXPECT_EQ(outputs(dir / "through"), outputs(dir / "resumed"));
    EXPECT_EQ(index_entries(dir / "through"), index_entries(dir / "resumed"));
    // Resumed again, with nothing left but the failures: the four good jobs are done.
    ASSERT_EQ(run("room batch jobs.jsonl --out resumed"), 1) << error;
    EXPECT_NE(error.find("(4 done before this run)"), std::string::npos) << error;
    for (const auto &[name, bytes] : outputs(dir / "resumed"))
        EXPECT_NE(fs::path(name).filename().string()[0], '.') << name;
}

TEST_F(RoomBatch, RunsAgainAJobWhoseInputOrOutputsChanged) {
    ASSERT_EQ(run("room batch jobs.jsonl --out out"), 1) << error;
    std::map<std::string, std::string> before = outputs(dir / "out");
    // A changed materials file makes the hall's hash new; a cut WAV makes r1's outputs incomplete.
    std::ofstream(dir / "rooms" / "box.json") << R"({"floor": {"absorption": 0.5}, "default": {"absorption": 0.1}})";
    fs::resize_file(dir / "out" / "r1" / "ir-s1-r1.wav", 100);
    ASSERT_EQ(run("room batch jobs.jsonl --out out"), 1) << error;
    EXPECT_NE(error.find("(2 done before this run)"), std::string::npos) << error;
    std::map<std::string, std::string> after = outputs(dir / "out");
    EXPECT_EQ(after["r1/ir-s1-r1.wav"], before["r1/ir-s1-r1.wav"]);
    EXPECT_NE(after["hall/result.json"], before["hall/result.json"]);
    EXPECT_EQ(after["poly/result.json"], before["poly/result.json"]);
}

TEST_F(RoomBatch, RandomRoomsAreWrittenAsJobsThatRegenerateThem) {
    std::ofstream(dir / "ranges.json") << R"({"length_m": [4, 7], "width_m": [3, 5], "height_m": [2.5, 3.5],
        "receivers": [1, 2], "rays": 1500, "wav": 16000})";
    ASSERT_EQ(run("room batch --random 4 --seed 9 --ranges ranges.json --out drawn --threads 2"), 0) << error;
    std::vector<json> index = index_entries(dir / "drawn");
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(index[0]["id"], "room-000001");
    EXPECT_EQ(index[3]["id"], "room-000004");
    ASSERT_EQ(run("room batch drawn/jobs.jsonl --out again --threads 3"), 0) << error;
    std::map<std::string, std::string> drawn = outputs(dir / "drawn"), again = outputs(dir / "again");
    drawn.erase("jobs.jsonl");
    EXPECT_EQ(drawn, again);
    std::vector<json> regenerated = index_entries(dir / "again");
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(regenerated[i]["job"], index[i]["job"]);
    // The same draw without a ranges file takes the documented defaults.
    ASSERT_EQ(run("room batch --random 1 --seed 9 --out defaults"), 0) << error;
    EXPECT_EQ(index_entries(dir / "defaults")[0]["job"]["rays"], 10000);
}

// "view": true draws the job's room beside its results: here a prism, which only a batch describes.
TEST_F(RoomBatch, AViewJobDrawsItsRoom) {
    std::ofstream(dir / "view.jsonl")
        << R"({"id": "poly", "polygon": [[0, 0], [6, 0], [7, 4], [3, 6], [-1, 4]], "height": 3, "absorption": 0.25, )"
           R"("sources": [[2, 2, 1.5]], "receivers": [{"name": "seat", "position": [4, 3, 1.2]}], "rays": 2000, )"
           R"("view": true})";
    ASSERT_EQ(run("room batch view.jsonl --out out"), 0) << error;
    std::string svg = read(dir / "out" / "poly" / "view.svg");
    // The floor by the shoelace formula; the walls are the perimeter times the height.
    double perimeter = 6 + 2 * std::sqrt(17.0) + 2 * std::sqrt(20.0);
    for (auto [group, area] : {std::pair{"floor", 36.0}, {"ceiling", 36.0}, {"walls", 3 * perimeter}}) {
        std::smatch legend;
        ASSERT_TRUE(std::regex_search(svg, legend, std::regex(std::string("data-group='") + group +
                                                              "' data-area='([0-9.]+)'")))
            << group;
        EXPECT_NEAR(std::stod(legend[1]), area, 0.1) << group;
    }
    EXPECT_NE(svg.find("data-name='seat'"), std::string::npos);
    EXPECT_NE(svg.find("data-name='source 1'"), std::string::npos);
    json index = index_entries(dir / "out").at(0);
    EXPECT_NE(std::find(index["files"].begin(), index["files"].end(), "poly/view.svg"), index["files"].end())
        << index["files"];
}

TEST_F(RoomBatch, BadCommandLinesAreOneLineErrors) {
    struct Case {
        std::string arguments, error;
        int status;
    } cases[] = {
        {"room batch --out out", "acoustic-bsdf: room batch: expected a jobs file (JSONL) or --random N\n", 1},
        {"room batch missing.jsonl --out out", "acoustic-bsdf: missing.jsonl: cannot read the jobs file\n", 1},
        {"room batch jobs.jsonl --out out --ranges r.json",
         "acoustic-bsdf: --ranges: expected with --random N, whose rooms it bounds\n", 1},
        {"room batch jobs.jsonl --random 3 --out out",
         "acoustic-bsdf: --random: expected without a jobs file, whose jobs it would replace\n", 1},
        {"room batch --random 3 --ranges missing.json --out out",
         "acoustic-bsdf: missing.json: cannot read the ranges file\n", 1},
        {"room batch jobs.jsonl --out jobs.jsonl", "acoustic-bsdf: --out: cannot make the folder \"jobs.jsonl\"\n", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.arguments), c.status) << c.arguments;
        EXPECT_EQ(error, c.error) << c.arguments;
    }
    EXPECT_EQ(run("room batch jobs.jsonl"), 2);
    EXPECT_NE(error.find("--out is required"), std::string::npos) << error;
}

// A job may not take a name the batch uses in DIR, and two pairs whose files would have one name (the same
// receiver name twice, or names that differ only in what a file name cannot hold) fail their job naming both:
// nothing is overwritten, every file an entry lists is there, and the batch runs again.
TEST_F(RoomBatch, NamesThatWouldCollideAreRefused) {
    const std::string room = R"("shoebox": [6, 5, 3], "sources": [[1, 1, 1.5]], "rays": 500, "wav": 8000)";
    std::ofstream(dir / "names.jsonl")
        << R"({"id": "index.jsonl", )" << room << R"(, "receivers": [[4, 3, 1.2]]})" << "\n"
        << R"({"id": "twice", )" << room
        << R"(, "receivers": [{"name": "b", "position": [4, 3, 1.2]}, {"name": "b", "position": [3, 3, 1.2]}]})"
        << "\n"
        << R"({"id": "unsafe", )" << room
        << R"(, "receivers": [{"name": "a_b", "position": [4, 3, 1.2]}, {"name": "a/b", "position": [3, 3, 1.2]}]})"
        << "\n"
        << R"({"id": "fine", )" << room << R"(, "receivers": [[4, 3, 1.2], [3, 3, 1.2]]})" << "\n";
    for (int run_number = 0; run_number < 2; ++run_number) {
        ASSERT_EQ(run("room batch names.jsonl --out out"), 1) << error;
        EXPECT_NE(error.find("3 of 4 jobs failed: line-1, twice, unsafe"), std::string::npos) << error;
        EXPECT_NE(error.find("acoustic-bsdf: line-1: names.jsonl:1: id: expected a name other than index.jsonl, "
                             "jobs.jsonl and line-N, which the batch itself uses, got \"index.jsonl\"\n"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("acoustic-bsdf: twice: names.jsonl:2: \"ir-s1-b.wav\": expected one file per output, "
                             "got two: source 1 to receiver 1 (\"b\") and source 1 to receiver 2 (\"b\"); give the "
                             "positions names that differ in letters, digits, '-' or '_'\n"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("acoustic-bsdf: unsafe: names.jsonl:3: \"ir-s1-a_b.wav\": expected one file per output, "
                             "got two: source 1 to receiver 1 (\"a_b\") and source 1 to receiver 2 (\"a/b\")"),
                  std::string::npos)
            << error;
        EXPECT_TRUE(fs::is_regular_file(dir / "out" / "index.jsonl"));
        EXPECT_FALSE(fs::exists(dir / "out" / "twice"));
        for (const json &entry : index_entries(dir / "out"))
            for (const json &file : entry.value("files", json::array()))
                EXPECT_TRUE(fs::is_regular_file(dir / "out" / file.get<std::string>())) << file;
    }
}

// Running out of memory is a job's failure or the batch's one line, never an abort: a job whose echograms
// cannot be held under the limit fails saying so while the others run, and a draw that could never be
// listed is refused before anything is drawn (under a limit, so that a batch that tried would fail fast).
TEST_F(RoomBatch, RunningOutOfMemoryIsAnErrorThatSaysWhatWasBeingDone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space is the sanitizer's";
#endif
    std::ofstream(dir / "memory.jsonl")
        << R"({"id": "long", "shoebox": [6, 5, 3], "absorption": 0.2, "sources": [[1, 1, 1.5]], "receivers": [[4, 3, 1.2]], "rays": 2000, "max_time": 600, "bands": "third"})"
           "\n"
           R"({"id": "short", "shoebox": [6, 5, 3], "absorption": 0.2, "sources": [[1, 1, 1.5]], "receivers": [[4, 3, 1.2]], "rays": 2000})"
           "\n";
    // 600 s of 18 bands in 1 ms bins on four threads: several GB of echograms.
    ASSERT_EQ(run("room batch memory.jsonl --out out --threads 4", "ulimit -v 1000000;"), 1) << error;
    EXPECT_EQ(error, "acoustic-bsdf: room batch: 1 of 2 jobs failed: long\n"
                     "acoustic-bsdf: long: memory.jsonl:1: out of memory while running the job\n");
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "short" / "result.json"));

    ASSERT_EQ(run("room batch --random 100000000000 --out drawn", "ulimit -v 4000000;"), 1) << error;
    EXPECT_EQ(error.rfind("acoustic-bsdf: --random: 100000000000 rooms need about ", 0), 0u) << error;
    EXPECT_NE(error.find(" is available: draw at most "), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_FALSE(fs::exists(dir / "drawn"));
}

#if ACOUSTIC_WITH_MPI
/// mpirun with `ranks` ranks, as this machine allows.
std::string mpirun(int ranks) {
    return mpirun_environment() + ACOUSTIC_MPIEXEC + " --oversubscribe -np " + std::to_string(ranks);
}
#endif

TEST_F(RoomBatch, FourRanksGiveTheIndexAndOutputsOfOneProcess) {
#if !ACOUSTIC_WITH_MPI
    GTEST_SKIP() << "built without MPI (libopenmpi-dev): nothing to run across ranks";
#else
    ASSERT_EQ(run("room batch jobs.jsonl --out one --threads 2"), 1) << error;
    std::string one_error = error;
    ASSERT_EQ(run("room batch jobs.jsonl --out four --threads 1", mpirun(4)), 1) << error;
    EXPECT_EQ(outputs(dir / "one"), outputs(dir / "four"));
    EXPECT_EQ(index_entries(dir / "one"), index_entries(dir / "four"));
    // The bad lines are reported once, by rank 0, with their line numbers.
    EXPECT_NE(error.find(one_error), std::string::npos) << error;
    EXPECT_EQ(error.find("colour: unknown key"), error.rfind("colour: unknown key")) << error;
#endif
}

TEST_F(RoomBatch, RoomMpiSplitsTheRaysAndGivesTheResultOfOneProcess) {
#if !ACOUSTIC_WITH_MPI
    GTEST_SKIP() << "built without MPI (libopenmpi-dev): nothing to run across ranks";
#else
    const std::string room = "room --shoebox 6,5,3 --absorption 0.2 --source 1,1,1.5 --receiver 4,3,1.2 "
                             "--receiver 5,2,1.6 --rays 20000 --seed 3 --json --curves --mpi --threads 1";
    ASSERT_EQ(run(room + " --wav one.wav"), 0) << error;
    json one = without_machine(json::parse(output));
    one["wav"].erase("files"); // named as each run asked
    // Three ranks share the 16 batches unevenly (6, 5, 5), four evenly.
    for (int ranks : {3, 4}) {
        std::string wav = "ranks" + std::to_string(ranks) + ".wav";
        ASSERT_EQ(run(room + " --wav " + wav, mpirun(ranks)), 0) << error;
        json ranked = without_machine(json::parse(output));
        ranked["wav"].erase("files");
        EXPECT_EQ(ranked, one) << ranks << " ranks";
        EXPECT_EQ(read(dir / ("ranks" + std::to_string(ranks) + "-s1-r2.wav")), read(dir / "one-s1-r2.wav"));
    }
#endif
}

} // namespace
