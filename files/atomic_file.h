/*
 * Result files written so that a reader never sees part of one: each is
 * written into a temporary file in its target's folder, flushed to the disk,
 * closed and checked, then renamed over the target. A failed write leaves
 * the old file (or none). Several files can be staged first and renamed
 * together, so that a failure in any of them writes none.
 *
 * A symbolic link is followed: the file it points to is replaced, the link
 * stays. A target that is a stream (a character device, a FIFO, a socket,
 * or an open descriptor such as /dev/stdout, whatever it writes to) cannot
 * be replaced and is written through instead, in order, when the staged
 * files are committed.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace room {

/// Throws std::runtime_error `cannot write "path": reason` (the system's reason) when any step fails.
void write_file_atomically(const std::string &path, std::string_view content);

/// Throws std::invalid_argument `expected a file in a writable folder, got "path"` unless a file can be
/// created at `path`: its folder exists and takes a new file (tried, then removed), and `path` is no folder;
/// or `path` is a stream open to writing.
void check_writable(const std::string &path);

/// One file written bit by bit (a long sound file) into a temporary file made at once beside its target (for a
/// stream, in the system's temporary folder, so that a writer may still seek in it); `commit` flushes and closes
/// it, then renames it into place (or copies it through to the stream); the destructor removes it unless it was
/// committed. Throws std::runtime_error `cannot write "path": reason` when a step fails.
class StagedStream {
public:
    explicit StagedStream(const std::string &path);
    StagedStream(const StagedStream &) = delete;
    StagedStream &operator=(const StagedStream &) = delete;
    ~StagedStream();

    int descriptor() const { return m_fd; } ///< open for writing until commit
    const std::string &temporary() const { return m_temporary; }
    void commit();

private:
    std::string m_path, m_target, m_temporary;
    std::optional<int> m_stream; ///< where a stream target is written through (stream_of)
    int m_fd = -1;
};

/// Files staged beside their targets; `commit` writes the streams and renames the files into place, the
/// destructor removes whatever was not committed.
class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;
    ~StagedFiles();

    /// Writes `content` to a temporary file beside `path` (kept in memory when `path` is a stream); throws as
    /// write_file_atomically does, then and at `commit`, the message after "`label`: " when one is given.
    void stage(const std::string &path, std::string_view content, const std::string &label = "");
    void commit();

private:
    struct Staged {
        std::string path, label, target, temporary;
    };
    struct Stream {
        std::string path, label, content;
        int descriptor = -1; ///< this process's, when the path names one; else opened by name
    };
    std::vector<Staged> m_files;
    std::vector<Stream> m_streams;
};

} // namespace room
