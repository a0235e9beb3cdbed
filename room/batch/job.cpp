#include "room/batch/job.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <xxhash.h>

#include "files/json_file.h"
#include "room/acoustics/materials_file.h"
#include "room/output/impulse_response.h"
#include "room/tracing/trace_plan.h"

namespace room {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::array<const char *, 34> job_keys = {
    "id",       "shoebox",   "mesh",      "weld",        "repair", "polygon",   "height",     "materials",  "absorption",
    "scattering", "lobe_width",
    "sources",  "receivers", "positions", "directivity", "front",  "radius",    "bands",      "air",        "rays",
    "seed",     "max_time",  "ism_order", "wav",       "wav_level",   "wav_bands", "ambisonics", "binaural", "hrtf",
    "listener_front", "listener_up", "curves", "plot", "view"};

std::string key_list() {
    std::string text;
    for (const char *key : job_keys)
        text += (text.empty() ? "" : ", ") + std::string(key);
    return text;
}

/// Reads one job's keys, each error naming the line and the key.
class JobReader {
public:
    JobReader(const json &content, std::string prefix, std::string folder)
        : m_content(content), m_prefix(std::move(prefix)), m_folder(std::move(folder)) {}

    [[noreturn]] void fail(const std::string &key, const std::string &expected) const {
        throw std::invalid_argument(m_prefix + key + ": expected " + expected + ", got " + m_content[key].dump());
    }
    bool has(const char *key) const { return m_content.contains(key); }
    std::string name(const char *key) const { return m_prefix + key; }
    const json &at(const char *key) const { return m_content[key]; }

    double number(const char *key) const {
        if (!at(key).is_number())
            fail(key, "a number");
        return at(key).get<double>();
    }
    uint64_t count(const char *key, uint64_t least) const {
        const json &v = at(key);
        if (!v.is_number_unsigned() || v.get<uint64_t>() < least)
            fail(key, least > 0 ? "a positive whole number" : "a whole number");
        return v.get<uint64_t>();
    }
    bool flag(const char *key) const {
        if (!at(key).is_boolean())
            fail(key, "true or false");
        return at(key).get<bool>();
    }
    std::string text(const char *key) const {
        if (!at(key).is_string() || at(key).get<std::string>().empty())
            fail(key, "a string");
        return at(key).get<std::string>();
    }
    /// A path relative to the jobs file.
    std::string path(const char *key) const {
        fs::path p = text(key);
        return p.is_relative() ? (fs::path(m_folder) / p).lexically_normal().string() : p.string();
    }
    std::vector<double> numbers(const char *key, size_t n) const {
        const json &v = at(key);
        if (!v.is_array() || v.size() != n ||
            !std::all_of(v.begin(), v.end(), [](const json &x) { return x.is_number(); }))
            fail(key, std::to_string(n) + " numbers");
        std::vector<double> out = v.get<std::vector<double>>();
        for (double x : out)
            if (!std::isfinite(x))
                fail(key, std::to_string(n) + " finite numbers");
        return out;
    }
    Vec3 point(const char *key) const {
        std::vector<double> v = numbers(key, 3);
        return {v[0], v[1], v[2]};
    }
    GivenValues band_values(const char *key) const { return given_band_values(at(key), m_prefix + key); }

private:
    const json &m_content;
    std::string m_prefix, m_folder;
};

void check_keys(const json &content, const std::string &prefix) {
    if (!content.is_object())
        throw std::invalid_argument(prefix + "expected a JSON object, one job per line");
    for (const auto &[key, value] : content.items())
        if (std::find(job_keys.begin(), job_keys.end(), key) == job_keys.end())
            throw std::invalid_argument(prefix + key + ": unknown key; expected one of " + key_list());
}

/// "line-12": the id a bad line gets, which no given id may take.
bool is_line_id(const std::string &id) {
    return id.rfind("line-", 0) == 0 && id.size() > 5 &&
           std::all_of(id.begin() + 5, id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string checked_id(const JobReader &reader) {
    std::string id = reader.text("id");
    bool safe = id.size() <= 100 && id[0] != '.' && std::all_of(id.begin(), id.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
                });
    if (!safe)
        reader.fail("id", "a name of at most 100 letters, digits, '-', '_' and '.', not starting with '.'");
    // The batch's own files in DIR beside the jobs' folders, and the ids of bad lines.
    if (id == "index.jsonl" || id == "jobs.jsonl" || is_line_id(id))
        reader.fail("id", "a name other than index.jsonl, jobs.jsonl and line-N, which the batch itself uses");
    return id;
}

void read_room(const JobReader &r, SceneInput &scene) {
    if (r.has("shoebox"))
        scene.shoebox = r.point("shoebox");
    if (r.has("mesh"))
        scene.mesh = r.path("mesh");
    if (r.has("weld"))
        scene.weld = r.number("weld");
    if (r.has("repair"))
        scene.repair = r.flag("repair");
    if (r.has("polygon")) {
        const json &corners = r.at("polygon");
        if (!corners.is_array())
            r.fail("polygon", "a list of corners [x, y]");
        for (const json &corner : corners) {
            if (!corner.is_array() || corner.size() != 2 || !corner[0].is_number() || !corner[1].is_number())
                r.fail("polygon", "a list of corners [x, y]");
            scene.polygon.push_back({corner[0].get<double>(), corner[1].get<double>()});
        }
        if (!r.has("height"))
            r.fail("polygon", "a height beside it");
    }
    if (r.has("height")) {
        if (!r.has("polygon"))
            r.fail("height", "a polygon beside it, whose height it is");
        scene.height = r.number("height");
    }
}

void read_materials(const JobReader &r, SceneInput &scene) {
    if (r.has("materials")) {
        if (r.at("materials").is_object())
            scene.materials_object = r.at("materials");
        else
            scene.materials = r.path("materials");
    }
    if (r.has("absorption"))
        scene.absorption = r.band_values("absorption");
    if (r.has("scattering"))
        scene.scattering = r.band_values("scattering");
    if (r.has("lobe_width"))
        scene.lobe_width = r.band_values("lobe_width");
}

void read_positions(const JobReader &r, SceneInput &scene, const std::string &folder) {
    json positions = json::object();
    for (const char *key : {"sources", "receivers"})
        if (r.has(key)) {
            if (!r.at(key).is_array())
                r.fail(key, "a list of positions [x, y, z] or of entries {\"position\": [x, y, z], ...}");
            positions[key] = r.at(key);
        }
    if (!positions.empty())
        scene.positions_object = positions;
    scene.positions_folder = folder.empty() ? "." : folder;
    if (r.has("positions"))
        scene.positions = r.path("positions");
    if (r.has("directivity"))
        scene.directivity = r.path("directivity");
    if (r.has("front"))
        scene.front = r.point("front");
    if (r.has("radius"))
        scene.radius = r.number("radius");
}

void read_run(const JobReader &r, Job &job) {
    if (r.has("bands")) {
        const json &bands = r.at("bands");
        if (bands.is_array()) {
            std::ostringstream list;
            for (const json &centre : bands) {
                if (!centre.is_number())
                    r.fail("bands", "a name such as \"octave\" or a list of centres in Hz");
                list << (list.tellp() > 0 ? "," : "") << centre.get<double>();
            }
            job.scene.bands = list.str();
        } else {
            job.scene.bands = r.text("bands");
        }
    }
    if (r.has("air")) {
        std::vector<double> air = r.numbers("air", 2);
        job.scene.air = AirCondition{air[0], air[1]};
        check_air(*job.scene.air, job.scene.names("air"));
    }
    if (r.has("rays"))
        job.rays = r.count("rays", 1);
    if (r.has("seed"))
        job.seed = r.count("seed", 0);
    if (r.has("ism_order"))
        job.ism_order = r.count("ism_order", 0);
    if (r.has("max_time")) {
        job.max_time = r.number("max_time");
        check_max_time(job.max_time, job.scene.names("max_time"));
    }
}

void read_outputs(const JobReader &r, JobOutputs &out) {
    if (r.has("wav")) {
        if (!r.at("wav").is_number_unsigned())
            r.fail("wav", sample_rate_range());
        out.wav_rate = r.at("wav").get<double>();
        check_sample_rate(out.wav_rate, r.name("wav"));
    }
    if (r.has("wav_level")) {
        std::string level = r.text("wav_level");
        if (level != "normalised" && level != "normalized" && level != "absolute")
            r.fail("wav_level", "\"normalised\" or \"absolute\"");
        out.wav_absolute = level == "absolute";
    }
    if (r.has("wav_bands"))
        out.wav_bands = r.flag("wav_bands");
    if (r.has("ambisonics")) {
        uint64_t order = r.count("ambisonics", 1);
        if (order > most_ambisonic_order)
            r.fail("ambisonics", "an ambisonic order from 1 to " + std::to_string(most_ambisonic_order));
        out.format.ambisonic_order = size_t(order);
    }
    if (r.has("binaural"))
        out.format.binaural = r.flag("binaural");
    if (r.has("hrtf"))
        out.hrtf = r.path("hrtf");
    if (out.format.binaural && out.format.ambisonic_order)
        r.fail("binaural", "either \"ambisonics\" or \"binaural\" (one response per pair)");
    if (r.has("hrtf") && !out.format.binaural)
        r.fail("hrtf", "\"binaural\": true beside it");
    if (out.format.spatial() && out.wav_bands)
        r.fail("wav_bands", "a mono response (without \"ambisonics\" or \"binaural\")");
    Vec3 front = r.has("listener_front") ? r.point("listener_front") : Vec3{1, 0, 0};
    Vec3 up = r.has("listener_up") ? r.point("listener_up") : Vec3{0, 0, 1};
    try {
        out.listener = ListenerFrame(front, up, "listener_front", "listener_up");
    } catch (const std::invalid_argument &) {
        r.fail(r.has("listener_up") ? "listener_up" : "listener_front", "a listener's front and an up across it");
    }
    for (const char *key : {"wav_level", "wav_bands", "ambisonics", "binaural", "listener_front", "listener_up"})
        if (r.has(key) && !r.has("wav"))
            r.fail(key, "a \"wav\" sample rate beside it");
    if (r.has("curves"))
        out.curves = r.flag("curves");
    if (r.has("plot"))
        out.plot = r.flag("plot");
    if (r.has("view"))
        out.view = r.flag("view");
}

/// The directivity files that a positions document names, relative to `folder`.
void add_directivity_files(const json &positions, const std::string &folder, std::vector<std::string> &files) {
    if (!positions.is_object() || !positions.contains("sources") || !positions["sources"].is_array())
        return;
    for (const json &source : positions["sources"])
        if (source.is_object() && source.contains("directivity") && source["directivity"].is_string()) {
            fs::path p = source["directivity"].get<std::string>();
            files.push_back((p.is_relative() ? fs::path(folder) / p : p).lexically_normal().string());
        }
}

/// Every file the job reads, for its hash.
std::vector<std::string> named_files(const Job &job) {
    const SceneInput &s = job.scene;
    std::vector<std::string> files;
    for (const std::string *path : {&s.mesh, &s.materials, &s.directivity, &s.positions, &job.outputs.hrtf})
        if (!path->empty())
            files.push_back(*path);
    if (s.positions_object)
        add_directivity_files(*s.positions_object, s.positions_folder, files);
    if (!s.positions.empty()) {
        try {
            std::string folder = fs::path(s.positions).parent_path().string();
            add_directivity_files(parse_json(read_text_file(s.positions, "unreadable"), s.positions), folder, files);
        } catch (const std::invalid_argument &) {
            // The run reports what is wrong with the file.
        }
    }
    return files;
}

std::string hex(XXH128_hash_t h) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64));
    return text;
}

} // namespace

std::string job_hash(const json &content, const std::vector<std::string> &files) {
    json without_id = content;
    if (without_id.is_object())
        without_id.erase("id");
    XXH3_state_t *state = XXH3_createState();
    XXH3_128bits_reset(state);
    std::string canonical = without_id.dump(); // keys sorted: the same job gives the same text
    XXH3_128bits_update(state, canonical.data(), canonical.size());
    for (const std::string &path : files) {
        std::string bytes;
        try {
            bytes = read_text_file(path, "unreadable");
        } catch (const std::invalid_argument &) {
            bytes = "\x01unreadable"; // the run fails on it, and a later file makes a new hash
        }
        const std::string nul(1, '\0');
        std::string header = nul + "file " + path + nul + std::to_string(bytes.size()) + nul;
        XXH3_128bits_update(state, header.data(), header.size());
        XXH3_128bits_update(state, bytes.data(), bytes.size());
    }
    std::string digest = hex(XXH3_128bits_digest(state));
    XXH3_freeState(state);
    return digest;
}

Job job_from_json(const json &content, size_t line, const std::string &where, const std::string &folder) {
    Job job;
    job.line = line;
    job.content = content;
    std::string prefix = where + (line ? ":" + std::to_string(line) : "") + ": ";
    job.scene.names = InputNames::keys(prefix);
    try {
        JobReader reader(content, prefix, folder);
        if (content.is_object() && content.contains("id"))
            job.id = checked_id(reader); // first, so that a bad job is still known by its id
        check_keys(content, prefix);
        read_room(reader, job.scene);
        read_materials(reader, job.scene);
        read_positions(reader, job.scene, folder);
        read_run(reader, job);
        read_outputs(reader, job.outputs);
    } catch (const std::invalid_argument &e) {
        job.error = e.what();
    }
    job.hash = job_hash(content, job.error.empty() ? named_files(job) : std::vector<std::string>{});
    if (job.id.empty())
        job.id = job.error.empty() ? "job-" + job.hash.substr(0, 16) : "line-" + std::to_string(line);
    return job;
}

Job parse_job(const std::string &text, size_t line, const std::string &where, const std::string &folder) {
    std::string prefix = where + ":" + std::to_string(line);
    try {
        return job_from_json(parse_json(text, prefix), line, where, folder);
    } catch (const std::invalid_argument &e) {
        Job job;
        job.line = line;
        job.id = "line-" + std::to_string(line);
        job.content = text;
        job.hash = job_hash(job.content, {});
        job.error = e.what();
        return job;
    }
}

void check_unique_ids(std::vector<Job> &jobs, const std::string &where) {
    std::map<std::string, size_t> first;
    for (Job &job : jobs) {
        auto [at, added] = first.emplace(job.id, job.line);
        if (added)
            continue;
        if (job.error.empty())
            job.error = where + ":" + std::to_string(job.line) + ": id: \"" + job.id + "\" is also the id of line " +
                        std::to_string(at->second) + (job.id.rfind("job-", 0) == 0 ? " (the same job twice)" : "");
        // Known by its line, so that no id is in the index twice (done once and failed once).
        job.id = "line-" + std::to_string(job.line);
    }
}

std::vector<Job> read_jobs(const std::string &path) {
    std::string text = read_text_file(path, path + ": cannot read the jobs file");
    std::string folder = fs::path(path).parent_path().string();
    return parse_jobs(text, path, folder.empty() ? "." : folder);
}

std::vector<Job> parse_jobs(const std::string &text, const std::string &where, const std::string &folder) {
    std::vector<Job> jobs;
    std::istringstream lines(text);
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        jobs.push_back(parse_job(line, number, where, folder));
    }
    check_unique_ids(jobs, where);
    return jobs;
}

} // namespace room
