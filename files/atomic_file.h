/*
 * Result files written so that a reader never sees part of one: each is
 * written into a temporary file in its target's folder, flushed to the disk,
 * closed and checked, then renamed over the target. A failed write leaves
 * the old file (or none). Several files can be staged first and renamed
 * together, so that a failure in any of them writes none.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace room {

/// Throws std::runtime_error `cannot write "path"` when any step fails.
void write_file_atomically(const std::string &path, std::string_view content);

/// Throws std::invalid_argument `expected a file in a writable folder, got "path"` unless a file can be
/// created at `path`: its folder exists and takes a new file (tried, then removed), and `path` is no folder.
void check_writable(const std::string &path);

/// Files staged beside their targets; `commit` renames them all into place, the destructor removes
/// whatever was not committed.
class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;
    ~StagedFiles();

    /// Writes `content` to a temporary file beside `path`; throws as write_file_atomically does.
    void stage(const std::string &path, std::string_view content);
    void commit();

private:
    struct Staged {
        std::string target, temporary;
    };
    std::vector<Staged> m_files;
};

} // namespace room
