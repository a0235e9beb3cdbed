#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "room/batch/job.h"
#include "room/batch/random_rooms.h"
#include "room/tracing/scene_input.h"

namespace {

namespace fs = std::filesystem;

const char *good = R"({"id": "r1", "shoebox": [6, 5, 3], "absorption": 0.2, "scattering": 0.5, )"
                   R"("sources": [[1, 1, 1.5]], "receivers": [[4, 3, 1.2], [5, 2, 1.6]], "rays": 10000, "seed": 1})";

TEST(BatchJob, ReadsTheKeysOfTheRoomOptions) {
    room::Job job = room::parse_job(good, 1, "jobs.jsonl", ".");
    ASSERT_EQ(job.error, "");
    EXPECT_EQ(job.id, "r1");
    EXPECT_EQ(job.rays, 10000u);
    EXPECT_EQ(job.seed, 1u);
    room::BuiltScene built = room::build_scene(job.scene);
    const room::RoomScene &scene = built.scene;
    EXPECT_DOUBLE_EQ(built.shape->volume(), 90);
    ASSERT_EQ(scene.sources.size(), 1u);
    ASSERT_EQ(scene.receivers.size(), 2u);
    EXPECT_EQ(scene.receivers[1].position.z, 1.6);
    ASSERT_EQ(scene.materials.size(), 6u);
    for (const room::Material &m : scene.materials) {
        EXPECT_EQ(m.absorption, room::all_bands(0.2));
        EXPECT_EQ(m.scattering, room::all_bands(0.5));
    }

    room::Job full = room::parse_job(
        R"({"id": "p", "polygon": [[0, 0], [6, 0], [7, 4], [3, 6], [-1, 4]], "height": 3, "bands": [500, 1000], )"
        R"("materials": {"walls": {"absorption": 0.3}, "default": {"absorption": 0.1}}, "air": [20, 50], )"
        R"("sources": [{"name": "S", "position": [2, 2, 1.5]}], "receivers": [[4, 3, 1.2]], "radius": 0.3, )"
        R"("max_time": 0.5, "wav": 44100, "wav_level": "absolute", "wav_bands": true, "curves": true, "plot": true})",
        2, "jobs.jsonl", ".");
    ASSERT_EQ(full.error, "");
    room::BuiltScene prism = room::build_scene(full.scene);
    EXPECT_EQ(prism.scene.bands, room::BandSet::of_centres({500, 1000}, "test"));
    EXPECT_EQ(prism.scene.sources[0].name, "S");
    EXPECT_EQ(prism.scene.receivers[0].radius, 0.3);
    ASSERT_TRUE(prism.scene.air.has_value());
    EXPECT_NEAR(prism.scene.speed_of_sound, 331.3 * std::sqrt(1 + 20 / 273.15), 1e-9);
    EXPECT_EQ(prism.shape->material_names(), (std::vector<std::string>{"floor", "ceiling", "walls"}));
    EXPECT_EQ(prism.scene.materials[2].absorption, room::all_bands(0.3, prism.scene.bands));
    EXPECT_EQ(full.outputs.wav_rate, 44100);
    EXPECT_TRUE(full.outputs.wav_absolute && full.outputs.wav_bands && full.outputs.curves && full.outputs.plot);
    EXPECT_EQ(full.max_time, 0.5);
}

// Bad lines are errors that name the file, the line and the key; some only show when the scene is built.
TEST(BatchJob, BadLinesNameTheirLineAndKey) {
    struct Case {
        const char *line, *error;
    } cases[] = {
        {R"({"shoebox": [6, 5, 3], "colour": "red"})", "jobs.jsonl:7: colour: unknown key; expected one of id, "},
        {R"({"shoebox": [6, 5)", "jobs.jsonl:7: not valid JSON"},
        {R"([1, 2])", "jobs.jsonl:7: expected a JSON object"},
        {R"({"shoebox": [6, 5, 3], "rays": 10, "rays": 20})", "jobs.jsonl:7: rays: duplicate key"},
        {R"({"shoebox": [6, 5], "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})", "jobs.jsonl:7: shoebox: expected 3 numbers"},
        {R"({"shoebox": [6, 5, 3], "rays": 0})", "jobs.jsonl:7: rays: expected a positive whole number, got 0"},
        {R"({"shoebox": [6, 5, 3], "rays": 1.5})", "jobs.jsonl:7: rays: expected a positive whole number"},
        {R"({"shoebox": [6, 5, 3], "seed": -1})", "jobs.jsonl:7: seed: expected a whole number"},
        {R"({"shoebox": [6, 5, 3], "ism_order": 1.5})", "jobs.jsonl:7: ism_order: expected a whole number"},
        {R"({"shoebox": [6, 5, 3], "absorption": [0.1, 0.2]})", "jobs.jsonl:7: absorption: expected a number or a list of six"},
        {R"({"shoebox": [6, 5, 3], "wav": 100})", "jobs.jsonl:7: wav: expected a sample rate in Hz from 8000 to 192000"},
        {R"({"shoebox": [6, 5, 3], "wav_bands": true})", "jobs.jsonl:7: wav_bands: expected a \"wav\" sample rate beside it"},
        {R"({"shoebox": [6, 5, 3], "wav": 48000, "ambisonics": 4})", "jobs.jsonl:7: ambisonics: expected an ambisonic order from 1 to 3, got 4"},
        {R"({"shoebox": [6, 5, 3], "wav": 48000, "ambisonics": 0})", "jobs.jsonl:7: ambisonics: expected a positive whole number, got 0"},
        {R"({"shoebox": [6, 5, 3], "wav": 48000, "ambisonics": 1, "binaural": true})", "jobs.jsonl:7: binaural: expected either"},
        {R"({"shoebox": [6, 5, 3], "wav": 48000, "hrtf": "kemar.sofa"})", "jobs.jsonl:7: hrtf: expected \"binaural\": true beside it"},
        {R"({"shoebox": [6, 5, 3], "binaural": true})", "jobs.jsonl:7: binaural: expected a \"wav\" sample rate beside it"},
        {R"({"shoebox": [6, 5, 3], "wav": 48000, "binaural": true, "listener_up": [1, 0, 0]})", "jobs.jsonl:7: listener_up: expected a listener's front and an up across it"},
        {R"({"shoebox": [6, 5, 3], "air": [20, 150]})", "jobs.jsonl:7: air: expected a temperature in (-100, 100) C and a humidity in [0, 100] %"},
        {R"({"id": "../up", "shoebox": [6, 5, 3]})", "jobs.jsonl:7: id: expected a name of at most 100 letters"},
        {R"({"id": "", "shoebox": [6, 5, 3]})", "jobs.jsonl:7: id: expected a string"},
        {R"({"height": 3, "shoebox": [6, 5, 3]})", "jobs.jsonl:7: height: expected a polygon beside it"},
        {R"({"shoebox": [6, 5, 3], "sources": {"position": [1, 1, 1]}})", "jobs.jsonl:7: sources: expected a list of positions"},
        {R"({"mesh": "a.obj", "repair": "no"})", "jobs.jsonl:7: repair: expected true or false, got \"no\""},
        {R"({"mesh": "a.obj", "weld": "1mm"})", "jobs.jsonl:7: weld: expected a number, got \"1mm\""},
    };
    for (const Case &c : cases) {
        room::Job job = room::parse_job(c.line, 7, "jobs.jsonl", ".");
        EXPECT_EQ(job.error.rfind(c.error, 0), 0u) << c.line << "\n  gave: " << job.error;
        EXPECT_FALSE(job.id.empty()) << c.line;
    }
    struct Built {
        const char *line, *error;
    } built[] = {
        {R"({"shoebox": [6, 5, 3], "receivers": [[2, 2, 2]]})", "jobs.jsonl:7: sources: expected at least one source"},
        {R"({"shoebox": [6, 5, 3], "sources": [[9, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: sources[0].position: expected a point inside the room"},
        {R"({"shoebox": [6, 5, 3], "sources": [[1, 1, 1]], "receivers": [{"position": [2, 2, 2], "gain": 1}]})",
         "jobs.jsonl:7: receivers[0].gain: unknown key"},
        {R"({"shoebox": [6, -5, 3], "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: shoebox: expected three positive sizes"},
        {R"({"shoebox": [6, 5, 3], "absorption": 1.5, "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: absorption: expected a number in [0, 1], got 1.5"},
        {R"({"shoebox": [6, 5, 3], "mesh": "a.obj", "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: expected one of shoebox, mesh or polygon"},
        {R"({"shoebox": [6, 5, 3], "materials": {"floor": {"absorption": 2}, "default": {}}, "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: materials: floor"},
        {R"({"polygon": [[0, 0], [1, 0]], "height": 3, "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: polygon: expected at least three corners"},
        {R"({"shoebox": [6, 5, 3], "weld": 0.001, "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: weld: expected with mesh, the mesh it repairs"},
        {R"({"mesh": "a.obj", "weld": 0.2, "absorption": 0.1, "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: weld: expected a distance from 0 to 0.1 m, got 0.2"},
        {R"({"mesh": "a.obj", "weld": 0.01, "repair": false, "absorption": 0.1, "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})",
         "jobs.jsonl:7: weld: expected without repair: false, which reads the mesh as drawn"},
    };
    for (const Built &c : built) {
        room::Job job = room::parse_job(c.line, 7, "jobs.jsonl", ".");
        ASSERT_EQ(job.error, "") << c.line;
        try {
            room::build_scene(job.scene);
            ADD_FAILURE() << c.line << " built";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.line << "\n  gave: " << e.what();
        }
    }
}

// The hash follows what the job computes: its keys in any order and its id leave it; any value, or a byte of
// a file it names, changes it.
TEST(BatchJob, HashFollowsTheContentAndTheFilesItNames) {
    fs::path dir = fs::temp_directory_path() / ("batch_hash_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "m.json") << R"({"default": {"absorption": 0.2}})";
    const std::string base = R"("shoebox": [6, 5, 3], "materials": "m.json", "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]])";
    auto hash = [&](const std::string &line) {
        room::Job job = room::parse_job(line, 1, (dir / "jobs.jsonl").string(), dir.string());
        EXPECT_EQ(job.error, "") << line;
        return job.hash;
    };
    std::string h = hash("{" + base + "}");
    EXPECT_EQ(h.size(), 32u);
    EXPECT_EQ(hash(R"({"receivers": [[2, 2, 2]], "sources": [[1, 1, 1]], "materials": "m.json", "shoebox": [6, 5, 3]})"), h);
    EXPECT_EQ(hash(R"({"id": "a", )" + base + "}"), h);
    EXPECT_NE(hash("{" + base + R"(, "seed": 2})"), h);
    EXPECT_NE(hash("{" + base + R"(, "wav": 48000})"), h);
    room::Job unnamed = room::parse_job("{" + base + "}", 1, (dir / "jobs.jsonl").string(), dir.string());
    EXPECT_EQ(unnamed.id, "job-" + h.substr(0, 16));
    std::ofstream(dir / "m.json") << R"({"default": {"absorption": 0.3}})";
    EXPECT_NE(hash("{" + base + "}"), h);
    fs::remove_all(dir);
}

TEST(BatchJob, AnIdGivenTwiceMakesTheLaterJobsBad) {
    std::vector<room::Job> jobs;
    const std::string same = R"({"shoebox": [6, 5, 3], "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]]})";
    jobs.push_back(room::parse_job(R"({"id": "a", "shoebox": [6, 5, 3]})", 1, "j", "."));
    jobs.push_back(room::parse_job(R"({"id": "b", "shoebox": [6, 5, 3]})", 2, "j", "."));
    jobs.push_back(room::parse_job(R"({"id": "a", "shoebox": [7, 5, 3]})", 3, "j", "."));
    jobs.push_back(room::parse_job(same, 4, "j", "."));
    jobs.push_back(room::parse_job(same, 5, "j", "."));
    room::check_unique_ids(jobs, "j");
    EXPECT_EQ(jobs[0].error, "");
    EXPECT_EQ(jobs[1].error, "");
    EXPECT_EQ(jobs[2].error, "j:3: id: \"a\" is also the id of line 1");
    EXPECT_EQ(jobs[3].error, "");
    EXPECT_EQ(jobs[4].error.rfind("j:5: id: \"" + jobs[3].id + "\" is also the id of line 4 (the same job twice)", 0), 0u);
}

// The names the batch gives in DIR (its index, a draw's jobs file, the ids of bad lines) are no job's to
// take, and an id given again, even on a line bad for another reason, leaves the later job known by its
// line: no id is ever in the index twice.
TEST(BatchJob, IdsTheBatchUsesItselfAreRefusedAndNoIdIsListedTwice) {
    const std::string room = R"("shoebox": [6, 5, 3], "sources": [[1, 1, 1]], "receivers": [[2, 2, 2]])";
    for (const char *id : {"index.jsonl", "jobs.jsonl", "line-2", "line-10"}) {
        room::Job job = room::parse_job(std::string(R"({"id": ")") + id + "\", " + room + "}", 4, "j", ".");
        EXPECT_EQ(job.error, std::string("j:4: id: expected a name other than index.jsonl, jobs.jsonl and line-N, "
                                         "which the batch itself uses, got \"") + id + "\"");
        EXPECT_EQ(job.id, "line-4");
    }
    for (const char *id : {"line-", "line-2b", "index", "jobs.json", "lines-2"})
        EXPECT_EQ(room::parse_job(std::string(R"({"id": ")") + id + "\", " + room + "}", 1, "j", ".").error, "") << id;

    std::vector<room::Job> jobs = room::parse_jobs(std::string(R"({"id": "a", )") + room + "}\n" +
                                                       R"({"id": "a", "colour": "red"})" + "\n{not json\n" +
                                                       R"({"id": "line-3", )" + room + "}\n",
                                                   "j", ".");
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].error, "");
    EXPECT_EQ(jobs[1].error.rfind("j:2: colour: unknown key", 0), 0u) << jobs[1].error;
    std::set<std::string> ids;
    for (const room::Job &job : jobs)
        EXPECT_TRUE(ids.insert(job.id).second) << job.id;
    EXPECT_EQ(jobs[1].id, "line-2");
    EXPECT_EQ(jobs[2].id, "line-3");
    EXPECT_EQ(jobs[3].id, "line-4");
}

// Drawn rooms keep to their ranges: sizes, the share of shoeboxes, materials, counts, and positions inside,
// away from every wall and receivers away from every source, checked against the room each job describes.
TEST(RandomRooms, KeepToTheirRanges) {
    room::RoomRanges ranges = room::parse_room_ranges(
        R"({"shoebox_share": 0.4, "length_m": [4, 9], "width_m": [3, 6], "height_m": [2.5, 4], "corners": [5, 7],
            "absorption": [0.1, 0.3], "scattering": [0.2, 0.6], "sources": [1, 2], "receivers": [2, 3],
            "wall_distance_m": 0.6, "source_distance_m": 1.5, "rays": 500, "wav": 16000})",
        "ranges.json");
    const size_t rooms = 200;
    size_t shoeboxes = 0;
    std::set<size_t> corner_counts;
    for (size_t i = 0; i < rooms; ++i) {
        nlohmann::json job = room::random_job(42, i, ranges);
        room::Job parsed = room::job_from_json(job, 0, "drawn", ".");
        ASSERT_EQ(parsed.error, "") << job.dump();
        room::BuiltScene built = room::build_scene(parsed.scene);
        const room::RoomShape &shape = *built.shape;
        bool box = job.contains("shoebox");
        shoeboxes += box;
        double length = box ? job["shoebox"][0].get<double>() : 0, height = box ? job["shoebox"][2].get<double>()
                                                                                  : job["height"].get<double>();
        if (!box) {
            corner_counts.insert(job["polygon"].size());
            for (const auto &corner : job["polygon"]) {
                length = std::max(length, corner[0].get<double>());
                EXPECT_LE(corner[1].get<double>(), 6.0 + 1e-9);
                EXPECT_GE(corner[0].get<double>(), -1e-9);
            }
        }
        EXPECT_LE(length, 9.0 + 1e-9);
        EXPECT_GE(height, 2.5 - 1e-9);
        EXPECT_LE(height, 4.0 + 1e-9);
        for (const room::Material &m : built.scene.materials) {
            for (double a : m.absorption)
                EXPECT_TRUE(a >= 0.1 - 1e-12 && a <= 0.3 + 1e-12) << a;
            EXPECT_TRUE(m.scattering[0] >= 0.2 - 1e-12 && m.scattering[0] <= 0.6 + 1e-12);
        }
        const auto &sources = built.scene.sources;
        const auto &receivers = built.scene.receivers;
        EXPECT_TRUE(sources.size() >= 1 && sources.size() <= 2);
        EXPECT_TRUE(receivers.size() >= 2 && receivers.size() <= 3);
        for (const room::Source &s : sources)
            EXPECT_GE(shape.distance_to_surface(s.position), 0.6 - 1e-6);
        for (const room::Receiver &r : receivers) {
            EXPECT_GE(shape.distance_to_surface(r.position), 0.6 - 1e-6);
            for (const room::Source &s : sources)
                EXPECT_GE(room::length(r.position - s.position), 1.5 - 1e-9);
        }
        EXPECT_EQ(parsed.rays, 500u);
        EXPECT_EQ(parsed.outputs.wav_rate, 16000);
        EXPECT_EQ(room::random_job(42, i, ranges), job) << "room " << i << " depends on the seed and its number";
    }
    // 40 % shoeboxes: 80 of 200, within four standard deviations (sqrt(200 · 0.4 · 0.6) = 6.9).
    EXPECT_NEAR(double(shoeboxes), 80, 28);
    EXPECT_EQ(corner_counts, (std::set<size_t>{5, 6, 7}));
    EXPECT_NE(room::random_job(43, 0, ranges), room::random_job(42, 0, ranges));
}

TEST(RandomRooms, RangesFilesAreReadStrictly) {
    struct Case {
        const char *text, *error;
    } cases[] = {
        {R"({"length": [3, 4]})", "r.json: length: unknown key; expected shoebox_share, length_m"},
        {R"({"length_m": [5, 4]})", "r.json: length_m: expected a range [low, high] of numbers from 0.5 to 1000, got [5,4]"},
        {R"({"corners": [4.5, 6]})", "r.json: corners: expected a range [low, high] of whole numbers from 3 to 64"},
        {R"({"absorption": [0, 1.5]})", "r.json: absorption: expected a range [low, high] of numbers from 0 to 1"},
        {R"({"absorption": [0, 0]})", "r.json: absorption: expected some absorption"},
        {R"({"shoebox_share": 2})", "r.json: shoebox_share: expected a number from 0 to 1, got 2"},
        {R"({"wall_distance_m": 2, "height_m": [2.5, 3]})", "r.json: wall_distance_m: expected less than half"},
        {R"({"wav": 44100.5})", "r.json: wav: expected 0 or a sample rate"},
        {R"([1])", "r.json: expected an object of ranges"},
    };
    for (const Case &c : cases) {
        try {
            room::parse_room_ranges(c.text, "r.json");
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.text << "\n  gave: " << e.what();
        }
    }
}

} // namespace

#include "room/batch/job_run.h"
#include "room/batch/job_runner.h"
#include "room_fixture.h"

namespace {

/// Hands out jobs in order and counts how many are out at once: handed out and not yet finished.
class CountingFeed : public room::JobFeed {
public:
    explicit CountingFeed(size_t jobs) : m_jobs(jobs) {}
    std::optional<size_t> next() override {
        if (m_next == m_jobs)
            return std::nullopt;
        most_out = std::max(most_out, ++out);
        return m_next++;
    }
    void finished(size_t, nlohmann::json entry) override {
        --out;
        statuses.push_back(entry["status"]);
    }
    size_t remaining() const override { return m_jobs - m_next; }

    size_t out = 0, most_out = 0;
    std::vector<std::string> statuses;

private:
    size_t m_jobs, m_next = 0;
};

using BatchRunner = room_test::RoomTest;

// Four threads and six small jobs; a memory budget below two jobs' echograms, or jobs that count as large,
// keep one job running and at most one more prepared, waiting for it. Every job is done either way.
TEST_F(BatchRunner, KeepsTheJobsInFlightWithinTheMemoryBudgetAndLargeJobsAlone) {
    fs::path dir = fs::temp_directory_path() / ("batch_runner_" + std::to_string(::getpid()));
    std::vector<room::Job> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back(room::parse_job(R"({"id": "j)" + std::to_string(i) + R"(", "shoebox": [5, 4, 3], )"
                                       R"("absorption": 0.3, "sources": [[1, 1, 1]], "receivers": [[3, 3, 1.5]], "rays": 400})",
                                       size_t(i + 1), "jobs.jsonl", "."));
    size_t one_job = room::prepare_job(jobs[0], 1).plan.memory_bytes;
    struct Case {
        size_t budget;
        double large_work;
        size_t most_out;
    } cases[] = {{one_job + one_job / 2, 2e7, 2}, {0, 1, 2}};
    for (const Case &c : cases) {
        CountingFeed feed(jobs.size());
        room::RunnerSettings settings;
        settings.threads = 4;
        settings.memory_budget = c.budget;
        settings.large_work = c.large_work;
        room::run_jobs(room_test::manager(), jobs, dir.string(), feed, settings);
        EXPECT_LE(feed.most_out, c.most_out) << c.budget;
        EXPECT_EQ(feed.statuses, std::vector<std::string>(6, "done"));
        fs::remove_all(dir);
    }
}

} // namespace

#include "room/batch/batch.h"

namespace {

// Two batches in one folder would delete each other's temporaries and mark each other's jobs failed: the
// second is refused, naming the holder, until the first ends, which leaves no lock file behind.
TEST(BatchFolder, HoldsOneBatchAtATime) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("batch_folder_test_" + std::to_string(::getpid()));
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    {
        room::Batch first({}, dir.string());
        try {
            room::Batch second({}, dir.string());
            ADD_FAILURE() << "a second batch took the folder";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), "--out: \"" + dir.string() + "\" is in use by another batch (process " +
                                                 std::to_string(::getpid()) + " on " + host +
                                                 "); wait for it to end, or give another folder");
        }
    }
    { room::Batch again({}, dir.string()); }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
    fs::remove_all(dir);
}

} // namespace

#include <csignal>
#include <sys/resource.h>

#include "room/batch/batch_index.h"

namespace {

// A write that fails part way (here at the file size limit, as on a full disk) says why and leaves the
// lines before it whole; a line that a kill cut short is ended before the next.
TEST(BatchIndexFile, AFailedAppendSaysWhyAndLeavesWholeLines) {
    namespace fs = std::filesystem;
    std::string path = (fs::temp_directory_path() / ("batch_index_test_" + std::to_string(::getpid()))).string();
    std::ofstream(path) << R"({"id": "cut)";
    const std::string before = "{\"id\": \"cut\n{\"id\":\"a\"}\n";
    auto append_past_the_limit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        room::BatchIndex index(path);
        index.append({{"id", "a"}});
        rlimit limit{rlim_t(before.size() + 100), rlim_t(before.size() + 100)};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            index.append({{"id", std::string(1000, 'x')}});
        } catch (const std::runtime_error &e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::_Exit(0);
        }
        std::_Exit(3);
    };
    EXPECT_EXIT(append_past_the_limit(), testing::ExitedWithCode(0),
                "^cannot write \".*batch_index_test_[0-9]+\": File too large\n$");
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, before);
    fs::remove(path);
}

} // namespace
