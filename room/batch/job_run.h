/*
 * One job's run and its outputs, in DIR/<id>/: result.json (the job, its
 * input hash, notes and the results as the room command's JSON gives them,
 * less what depends on the machine: threads and the memory estimate), and
 * per pair of source and receiver, as asked, ir-s1-r1.wav (and its bands,
 * ir-s1-r1-125.wav, ...), curves-s1-r1.csv and echogram-s1-r1.svg, named by
 * the positions' names when they have them; the responses share one gain,
 * which result.json's "wav" gives with their names. Every file is computed before
 * any is written, and result.json is renamed into place last: a folder with
 * a result.json whose hash matches the job holds the job's finished outputs.
 *
 * Outputs depend only on the job: not on the threads, the order of jobs or
 * the process that ran it.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kelvane/plugin_manager.h"
#include "room/batch/job.h"
#include "room/tracing/trace_plan.h"

namespace room {

/// A job's scene built and its trace planned, ready to run.
struct PreparedJob {
    BuiltScene built;
    TraceSettings settings;
    TracePlan plan;
    /// About the number of wall hits its trace takes: what decides whether it runs on one thread or all.
    double work = 0;
};

/// Throws std::invalid_argument with the reason (naming the line and key) when the job cannot run.
PreparedJob prepare_job(const Job &job, unsigned threads);

/// Traces the job, writes its outputs under `out` and gives its index entry (without the time). Throws on
/// failure; the caller records the message.
nlohmann::json run_job(const kelvane::PluginManager &manager, const Job &job, PreparedJob &prepared,
                       const std::string &out);

/// The index entry of a job that failed with `message`.
nlohmann::json failed_entry(const Job &job, const std::string &message);

/// When the job's outputs are in place (result.json with its hash, and every file it lists at its recorded
/// size), the index entry they give; none otherwise.
std::optional<nlohmann::json> finished_entry(const Job &job, const std::string &out);

} // namespace room
