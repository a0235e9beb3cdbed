#include "room/batch/batch.h"

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "room/batch/job_run.h"
#include "files/atomic_file.h"

namespace room {

namespace fs = std::filesystem;

namespace {

/// `out`, made when missing; `name` names it in messages.
const std::string &made_folder(const std::string &out, const std::string &name) {
    std::error_code error;
    fs::create_directories(out, error);
    if (error || !fs::is_directory(out))
        throw std::invalid_argument(name + ": cannot make the folder \"" + out + "\"");
    return out;
}

std::string index_path(const std::string &out, const std::string &name) {
    std::string path = (fs::path(out) / "index.jsonl").string();
    try {
        check_writable(path);
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument(name + ": expected a writable folder, got \"" + out + "\"");
    }
    return path;
}

} // namespace

Batch::Batch(std::vector<Job> jobs, std::string out, const std::string &out_name)
    : m_jobs(std::move(jobs)), m_out(std::move(out)), m_lock(made_folder(m_out, out_name)),
      m_index(index_path(m_out, out_name)), m_entries(m_jobs.size()) {
    m_progress.total = m_jobs.size();
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        const Job &job = m_jobs[i];
        if (std::optional<nlohmann::json> entry = finished_entry(job, m_out)) {
            // Done before: keep the time it took then, when the index still has it.
            const nlohmann::json *before = m_index.previous(job.id, job.hash);
            (*entry)["time_s"] = before && before->contains("time_s") ? (*before)["time_s"] : nlohmann::json();
            m_entries[i] = std::move(*entry);
            ++m_progress.skipped;
        } else {
            m_to_run.push_back(i);
        }
    }
}

void Batch::record(size_t job, nlohmann::json entry) {
    m_index.append(entry);
    if (entry["status"] == "done")
        ++m_progress.done;
    else
        ++m_progress.failed;
    m_entries.at(job) = std::move(entry);
    m_progress.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    if (progress)
        progress(m_progress);
    if (stop_after && ++m_recorded == stop_after)
        std::raise(SIGKILL); // as if killed: nothing more is written or cleaned up
}

BatchSummary Batch::finish() {
    BatchSummary summary;
    summary.total = m_jobs.size();
    summary.skipped = m_progress.skipped;
    std::vector<nlohmann::json> entries;
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        if (m_entries[i].is_null())
            throw std::logic_error("job " + m_jobs[i].id + " has no entry");
        if (m_entries[i]["status"] == "done") {
            ++summary.done;
        } else {
            ++summary.failed;
            summary.failures.push_back(m_jobs[i].id + ": " + m_entries[i]["error"].get<std::string>());
        }
        entries.push_back(m_entries[i]);
    }
    m_index.finish(entries);
    return summary;
}

std::optional<size_t> LocalFeed::next() {
    if (m_next == m_batch.to_run().size())
        return std::nullopt;
    return m_batch.to_run()[m_next++];
}

std::string summary_text(const BatchSummary &s) {
    std::string skipped = s.skipped ? " (" + std::to_string(s.skipped) + " done before this run)" : "";
    if (s.failed == 0)
        return std::to_string(s.done) + (s.done == 1 ? " job" : " jobs") + " done" + skipped;
    std::string text = std::to_string(s.failed) + " of " + std::to_string(s.total) + " jobs failed";
    for (size_t i = 0; i < s.failures.size(); ++i)
        text += (i == 0 ? ": " : ", ") + s.failures[i].substr(0, s.failures[i].find(": "));
    return text + skipped;
}

} // namespace room
