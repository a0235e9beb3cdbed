#include "room/batch/job_run.h"

#include <filesystem>
#include <functional>

#include "files/json_file.h"
#include "room/analysis/room_report.h"
#include "files/atomic_file.h"
#include "room/early/hybrid_trace.h"
#include "room/output/curves_csv.h"
#include "room/output/echogram_svg.h"
#include "room/output/impulse_response.h"
#include "room/output/output_names.h"
#include "room/output/room_view_svg.h"
#include "room/output/spatial_response.h"
#include "room/output/wav_note.h"
#include "room/tracing/tracer.h"

namespace room {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

/// The mean over the pairs per band, one list per figure: what a dataset's index shows at a glance.
json figures_of(const json &results) {
    json figures = {{"bands_hz", json::array()}};
    for (const json &band : results.at("mean_over_pairs")) {
        figures["bands_hz"].push_back(band.at("band_hz"));
        for (const auto &[name, figure] : band.items())
            if (name != "band_hz")
                figures[name].push_back(figure.at("value"));
    }
    return figures;
}

json entry_of(const Job &job, const json &result) {
    json files = json::array({job.id + "/result.json"});
    for (const json &file : result.at("files"))
        files.push_back(job.id + "/" + file.at("name").get<std::string>());
    return {{"id", job.id},          {"line", job.line},   {"status", "done"},
            {"input_hash", job.hash}, {"files", files},     {"figures", figures_of(result.at("results"))},
            {"job", job.content}};
}

struct File {
    std::string name, bytes;
};

/// The impulse responses of every pair, at one gain for the job, as asked; none when not.
RunResponses job_responses(const Job &job, const RoomReport &report, const BuiltScene &built, const HrtfSet *hrtf) {
    const JobOutputs &out = job.outputs;
    if (!(out.wav_rate > 0))
        return {};
    WavLevel level = out.wav_absolute ? WavLevel::absolute : WavLevel::normalised;
    if (out.format.spatial())
        return synthesise_run_responses(report.trace.pairs, built.scene.bands, report.trace.bin_width, out.format,
                                        hrtf,
                                        {built.shape->volume(), built.scene.speed_of_sound, job.seed, level,
                                         out.listener, out.wav_rate});
    return synthesise_run_responses(report.trace.pairs, built.scene.bands, report.trace.bin_width,
                                    built.shape->volume(), built.scene.speed_of_sound, job.seed, level, out.wav_bands,
                                    out.wav_rate);
}

/// The names of one pair's files, in the order pair_files writes them.
std::vector<std::string> pair_file_names(const Job &job, const RoomScene &scene, size_t i) {
    const JobOutputs &out = job.outputs;
    std::string label = pair_label(scene, i / scene.receivers.size(), i % scene.receivers.size());
    std::vector<std::string> names;
    if (out.wav_rate > 0) {
        names.push_back(labelled_path("ir.wav", label));
        if (out.wav_bands && !out.format.spatial()) // a spatial response has no band files
            for (size_t b = 0; b < scene.bands.size(); ++b)
                names.push_back(labelled_path("ir.wav", label, band_label(scene.bands, b)));
    }
    if (out.curves)
        names.push_back(labelled_path("curves.csv", label));
    if (out.plot)
        names.push_back(labelled_path("echogram.svg", label));
    return names;
}

/// Throws std::invalid_argument naming both pairs when two would write one file.
void check_file_names(const Job &job, const RoomScene &scene) {
    std::vector<PlannedFile> planned;
    for (size_t i = 0; i < scene.pairs(); ++i)
        for (std::string &name : pair_file_names(job, scene, i))
            planned.push_back({std::move(name),
                               pair_description(scene, i / scene.receivers.size(), i % scene.receivers.size()), i});
    check_distinct_files(planned);
}

std::vector<File> pair_files(const Job &job, const RoomReport &report, const RunResponses &responses, size_t i) {
    const JobOutputs &out = job.outputs;
    std::vector<std::string> names = pair_file_names(job, report.scene, i);
    std::vector<File> files;
    if (!responses.pairs.empty()) {
        const PairResponses &pair = responses.pairs[i];
        files.push_back({names[files.size()], wav_bytes(pair.total)});
        for (const ImpulseResponse &band : pair.bands)
            files.push_back({names[files.size()], wav_bytes(band)});
    }
    if (out.curves)
        files.push_back({names[files.size()], curves_csv(report, i)});
    if (out.plot)
        files.push_back({names[files.size()], echogram_svg(report, i)});
    return files;
}

} // namespace

PreparedJob prepare_job(const Job &job, unsigned threads) {
    if (!job.error.empty())
        throw std::invalid_argument(job.error);
    PreparedJob prepared{build_scene(job.scene), {}, {}, 0};
    check_file_names(job, prepared.built.scene);
    TraceSettings &settings = prepared.settings;
    settings.rays = job.rays;
    settings.seed = job.seed;
    settings.max_time = job.max_time;
    settings.threads = threads;
    settings.names = job.scene.names;
    settings.spatial_order = job.outputs.wav_rate > 0 ? job.outputs.format.trace_order() : 0;
    const RoomScene &scene = prepared.built.scene;
    prepared.plan = plan_trace(scene, settings);
    double mean_free_path = 4 * prepared.built.shape->volume() / scene.surface_area();
    double bounces = prepared.plan.max_time * scene.speed_of_sound / mean_free_path;
    prepared.work = double(job.rays) * double(scene.sources.size()) * double(scene.bands.size()) * bounces;
    return prepared;
}

json run_job(const kelvane::PluginManager &manager, const Job &job, PreparedJob &prepared, const std::string &out) {
    const BuiltScene &built = prepared.built;
    std::unique_ptr<HrtfSet> hrtf;
    if (job.outputs.wav_rate > 0 && job.outputs.format.binaural)
        hrtf = std::make_unique<HrtfSet>(job.outputs.hrtf.empty() ? default_hrtf_path : job.outputs.hrtf,
                                         job.outputs.wav_rate, job.scene.names("hrtf"));
    EarlyPart early = early_part(manager, built.scene, job.ism_order, prepared.settings.threads, job.scene.names);
    std::vector<std::string> notes = built.notes;
    if (!early.note.empty())
        notes.push_back(early.note);
    RoomReport report = make_report(built.scene, hybrid_trace(manager, built.scene, prepared.settings, std::move(early)));
    json results = report_json(report);
    // What the machine decided stays out, so that the file depends on the job alone.
    results["inputs"].erase("threads");
    results.erase("memory_estimate_bytes");

    RunResponses responses = job_responses(job, report, built, hrtf.get());
    std::vector<File> files;
    if (job.outputs.view)
        files.push_back({"view.svg", room_view_svg(room_view(built.scene, prepared.plan.receiver_radii))});
    for (size_t i = 0; i < built.scene.pairs(); ++i)
        for (File &file : pair_files(job, report, responses, i))
            files.push_back(std::move(file));
    json listed = json::array();
    std::vector<std::string> wavs;
    for (const File &file : files) {
        listed.push_back({{"name", file.name}, {"bytes", file.bytes.size()}});
        if (fs::path(file.name).extension() == ".wav")
            wavs.push_back(file.name);
    }
    json result = {{"id", job.id},      {"input_hash", job.hash}, {"job", job.content},
                   {"notes", notes},       {"files", listed},       {"results", results}};
    if (!wavs.empty() && !responses.pairs.empty())
        result["wav"] = wav_json(responses, wavs);

    fs::path folder = fs::path(out) / job.id;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot make the folder \"" + folder.string() + "\": " + error.message());
    // A run killed while writing leaves the atomic writer's temporaries (".name.XXXXXX"); they go now.
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind('.', 0) == 0)
            fs::remove(entry.path(), error);
    StagedFiles staged;
    for (const File &file : files)
        staged.stage((folder / file.name).string(), file.bytes);
    staged.stage((folder / "result.json").string(), result.dump(1) + "\n"); // last: it marks the job done
    staged.commit();
    return entry_of(job, result);
}

json failed_entry(const Job &job, const std::string &message) {
    // Every message names the job's line, even those of the tracer, which knows no lines.
    const std::string &prefix = job.scene.names.prefix;
    std::string error = message.rfind(prefix, 0) == 0 ? message : prefix + message;
    return {{"id", job.id},          {"line", job.line}, {"status", "failed"},
            {"input_hash", job.hash}, {"error", error},   {"job", job.content}};
}

std::optional<json> finished_entry(const Job &job, const std::string &out) {
    if (!job.error.empty())
        return std::nullopt;
    fs::path folder = fs::path(out) / job.id;
    try {
        json result = parse_json(read_text_file((folder / "result.json").string(), "unreadable"), "result.json");
        if (result.at("input_hash") != job.hash)
            return std::nullopt;
        for (const json &file : result.at("files")) {
            std::error_code error;
            uintmax_t size = fs::file_size(folder / file.at("name").get<std::string>(), error);
            if (error || size != file.at("bytes").get<uintmax_t>())
                return std::nullopt;
        }
        return entry_of(job, result);
    } catch (const std::exception &) {
        return std::nullopt; // missing or damaged: run it again
    }
}

} // namespace room
