/*
 * A room job: one line of a batch's JSONL file, one object whose keys
 * mirror the room command's options:
 *
 *   room       shoebox [x, y, z] | mesh "hall.obj" | polygon [[x, y], ...] with height
 *   materials  materials "hall.json" or {...by group...}; absorption, scattering,
 *              lobe_width: a number or a list of 6, 8 or 18 (for every wall)
 *   positions  sources, receivers: lists of [x, y, z] or positions-file entries;
 *              positions "file.json"; directivity "file.json" and front [x, y, z]
 *              for the bare sources; radius
 *   run        rays, seed, max_time, bands "octave" | "third" | "octave:63-8000" | [500, 1000],
 *              air [temperature, humidity], ism_order
 *   outputs    wav: a sample rate (impulse responses), wav_level "normalised" |
 *              "absolute", wav_bands; a spatial response instead of the mono one:
 *              ambisonics N (1-3) or binaural true (hrtf "file.sofa", by default
 *              Debian's KEMAR set), listener_front, listener_up [x, y, z];
 *              curves (CSV), plot (SVG), view (the room's picture, view.svg); the
 *              parameters' JSON is always written
 *   id         the output folder's name; by default "job-" and the content hash;
 *              not index.jsonl, jobs.jsonl or line-N, which the batch itself uses
 *
 * Paths are relative to the jobs file. A job's hash covers its content (all
 * keys but id) and the bytes of every file it names, so a changed mesh makes
 * a stale result.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "room/geometry/listener_frame.h"
#include "room/output/spatial_response.h"
#include "room/tracing/scene_input.h"
#include "room/tracing/trace_plan.h"

namespace room {

struct JobOutputs {
    double wav_rate = 0; ///< 0: no impulse responses
    bool wav_absolute = false, wav_bands = false, curves = false, plot = false, view = false;
    ResponseFormat format;  ///< of the impulse responses
    std::string hrtf;       ///< the binaural set; empty: the default
    ListenerFrame listener;
};

struct Job {
    size_t line = 0;            ///< in the jobs file, from 1; 0 for a drawn job
    std::string id;
    nlohmann::json content;     ///< the job as given
    std::string hash;           ///< 32 hexadecimal digits
    std::string error;          ///< why the line is not a job; empty when it is

    SceneInput scene;
    uint64_t rays = default_rays, seed = default_seed;
    std::optional<size_t> ism_order; ///< none: the default, lowered for a mesh of many faces
    double max_time = 0;
    JobOutputs outputs;
};

/// The job of one line; `where` names the file ("jobs.jsonl"), `folder` is where its paths start. A bad
/// line gives a job with `error` set (and the id it asked for, or "line-N").
Job parse_job(const std::string &line_text, size_t line, const std::string &where, const std::string &folder);

/// The same for a job given as an object (a drawn one).
Job job_from_json(const nlohmann::json &content, size_t line, const std::string &where, const std::string &folder);

/// The job of every non-blank line of `text`; ids given twice make the later jobs bad.
std::vector<Job> parse_jobs(const std::string &text, const std::string &where, const std::string &folder);

/// The same for a file, whose folder is where its paths start. Throws std::invalid_argument when the file
/// cannot be read.
std::vector<Job> read_jobs(const std::string &path);

/// Checks ids across the jobs: a repeated id makes every later job with it bad, known by its line ("line-N").
void check_unique_ids(std::vector<Job> &jobs, const std::string &where);

/// The hash of a job's content (without its id) and of the files it names, 32 hexadecimal digits.
std::string job_hash(const nlohmann::json &content, const std::vector<std::string> &files);

} // namespace room
