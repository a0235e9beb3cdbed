/*
 * DIR/index.jsonl: one line per finished job of a batch (its id, line,
 * status, input hash, figures or error, output files, the job itself and the
 * seconds it took). While the batch runs, each entry is appended as its job
 * finishes, one whole line per write, so that a batch killed at any moment
 * leaves the entries of every job it finished; when the batch ends, the file
 * is rewritten atomically with one entry per job in the order of the jobs,
 * so that an interrupted and resumed batch leaves the same file as one that
 * ran through (but for the times).
 */
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace room {

class BatchIndex {
public:
    /// Reads the entries a previous run left in `path` (a damaged last line, cut by a kill, is left out).
    explicit BatchIndex(std::string path);
    BatchIndex(const BatchIndex &) = delete;
    BatchIndex &operator=(const BatchIndex &) = delete;
    ~BatchIndex();

    /// The entry a previous run left for this id and input hash, if any.
    const nlohmann::json *previous(const std::string &id, const std::string &hash) const;

    /// Appends one line. Throws std::runtime_error naming the file and the system's reason when it cannot be
    /// written, after cutting off what was written of the line.
    void append(const nlohmann::json &entry);

    /// Replaces the file with these entries, one line each, atomically.
    void finish(const std::vector<nlohmann::json> &entries);

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::map<std::string, nlohmann::json> m_previous; ///< by id
    int m_fd = -1;
};

} // namespace room
