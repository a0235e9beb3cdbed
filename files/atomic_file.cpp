#include "files/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace room {
namespace {

std::runtime_error cannot_write(const std::string &path, int error, const std::string &label = "") {
    return std::runtime_error((label.empty() ? "" : label + ": ") + "cannot write \"" + path + "\": " +
                              std::strerror(error));
}

std::string folder_of(const std::string &path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

/// The number of this process's open descriptor that `link` is (/proc/self/fd/1, /dev/fd/1), or -1.
int descriptor_of(const std::string &link) {
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string &prefix : {std::string("/proc/self/fd/"), std::string("/dev/fd/"), own})
        if (link.rfind(prefix, 0) == 0) {
            const char *digits = link.c_str() + prefix.size();
            char *end = nullptr;
            long fd = std::strtol(digits, &end, 10);
            if (end != digits && *end == '\0' && fd >= 0)
                return int(fd);
        }
    return -1;
}

/// The file that `path` names once its symbolic links are followed (it need not exist yet); throws after too
/// many links, as the system would. `descriptor` is set when one of the links is an open descriptor.
std::string link_target(const std::string &path, int *descriptor = nullptr) {
    namespace fs = std::filesystem;
    fs::path target = path;
    for (int links = 0; links < 40; ++links) {
        struct stat status;
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return target.string();
        if (descriptor && descriptor_of(target.string()) >= 0)
            *descriptor = descriptor_of(target.string());
        fs::path next = fs::read_symlink(target);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw cannot_write(path, ELOOP);
}

/// Where a stream goes: an open descriptor of this process (/dev/stdout, whatever it writes to), written
/// through so that it keeps its place in what it writes, or a device, FIFO or socket opened by name. None
/// (nullopt) for a regular file or none.
std::optional<int> stream_of(const std::string &path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
        return std::nullopt;
    int descriptor = -1;
    link_target(path, &descriptor);
    if (descriptor >= 0 || !S_ISREG(status.st_mode))
        return descriptor;
    return std::nullopt;
}

/// The process's file mode mask, read without changing it (umask(2) would, for every thread).
mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

/// A new, empty file beside `target` with a name of its own; -1 (and errno) when none can be made.
int make_temporary(const std::string &target, std::string &temporary) {
    std::string pattern = folder_of(target) + "/." + std::filesystem::path(target).filename().string() + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd >= 0)
        temporary = buffer.data();
    return fd;
}

/// Every byte written, flushed to the disk when `sync`, and closed; 0, or the errno of the first failure.
/// The descriptor is closed either way.
int write_all(int fd, std::string_view content, bool sync) {
    int error = 0;
    for (size_t done = 0; !error && done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        error = n < 0 ? errno : n == 0 ? EIO : 0;
        done += n > 0 ? size_t(n) : 0;
    }
    if (!error && sync && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

std::string staged_copy(const std::string &path, const std::string &target, std::string_view content,
                        const std::string &label) {
    if (std::filesystem::is_directory(target))
        throw cannot_write(path, EISDIR, label);
    std::string temporary;
    int fd = make_temporary(target, temporary);
    if (fd < 0)
        throw cannot_write(path, errno, label);
    // mkstemp makes the file private; results get the permissions of any new file.
    int error = ::fchmod(fd, 0666 & ~process_umask()) == 0 ? 0 : errno;
    if (int written = write_all(fd, content, true); written || error) {
        std::remove(temporary.c_str());
        throw cannot_write(path, written ? written : error, label);
    }
    return temporary;
}

/// The stream `path` open for writing: a copy of this process's `descriptor`, or the path opened by name.
int open_stream(const std::string &path, int descriptor, const std::string &label) {
    int fd = descriptor >= 0 ? ::dup(descriptor) : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw cannot_write(path, errno, label);
    return fd;
}

void write_stream(const std::string &path, int descriptor, std::string_view content, const std::string &label) {
    if (int error = write_all(open_stream(path, descriptor, label), content, false))
        throw cannot_write(path, error, label);
}

/// The bytes of the file `source` written through to the stream `path`, a block at a time.
void copy_to_stream(const std::string &source, const std::string &path, int descriptor) {
    std::ifstream in(source, std::ios::binary);
    int fd = open_stream(path, descriptor, "");
    std::vector<char> block(1 << 20);
    int error = in ? 0 : EIO;
    while (!error && in) {
        in.read(block.data(), std::streamsize(block.size()));
        for (size_t done = 0, n = size_t(in.gcount()); !error && done < n;) {
            ssize_t wrote = ::write(fd, block.data() + done, n - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            error = wrote < 0 ? errno : wrote == 0 ? EIO : 0;
            done += wrote > 0 ? size_t(wrote) : 0;
        }
    }
    if (!error && in.bad())
        error = EIO;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error)
        throw cannot_write(path, error);
}

} // namespace

void write_file_atomically(const std::string &path, std::string_view content) {
    StagedFiles files;
    files.stage(path, content);
    files.commit();
}

void check_writable(const std::string &path) {
    const bool stream = !path.empty() && stream_of(path).has_value();
    bool ok = stream && ::access(path.c_str(), W_OK) == 0;
    if (!ok && !path.empty() && !stream) {
        std::string target = link_target(path), temporary;
        int fd = std::filesystem::is_directory(target) ? -1 : make_temporary(target, temporary);
        if ((ok = fd >= 0)) {
            ::close(fd);
            std::remove(temporary.c_str());
        }
    }
    if (!ok)
        throw std::invalid_argument("expected a file in a writable folder, got \"" + path + "\"");
}

StagedStream::StagedStream(const std::string &path) : m_path(path), m_stream(stream_of(path)) {
    m_target = m_stream ? (std::filesystem::temp_directory_path() / "acoustic-bsdf-stream").string() : link_target(path);
    if (!m_stream && std::filesystem::is_directory(m_target))
        throw cannot_write(path, EISDIR);
    m_fd = make_temporary(m_target, m_temporary);
    if (m_fd < 0)
        throw cannot_write(path, errno);
    // mkstemp makes the file private; results get the permissions of any new file.
    if (::fchmod(m_fd, 0666 & ~process_umask()) != 0) {
        int error = errno;
        ::close(m_fd);
        std::remove(m_temporary.c_str());
        throw cannot_write(path, error);
    }
}

StagedStream::~StagedStream() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.empty())
        std::remove(m_temporary.c_str());
}

void StagedStream::commit() {
    int fd = std::exchange(m_fd, -1);
    if (int error = write_all(fd, {}, !m_stream))
        throw cannot_write(m_path, error);
    if (m_stream)
        copy_to_stream(m_temporary, m_path, *m_stream);
    else if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        throw cannot_write(m_path, errno);
    else
        m_temporary.clear();
}

StagedFiles::~StagedFiles() {
    for (const Staged &file : m_files)
        std::remove(file.temporary.c_str());
}

void StagedFiles::stage(const std::string &path, std::string_view content, const std::string &label) {
    if (std::optional<int> stream = stream_of(path)) {
        m_streams.push_back({path, label, std::string(content), *stream});
        return;
    }
    std::string target = link_target(path);
    m_files.push_back({path, label, target, staged_copy(path, target, content, label)});
}

void StagedFiles::commit() {
    // Streams first: they cannot be taken back, so a failing one leaves every file as it was.
    std::vector<Stream> streams = std::move(m_streams);
    m_streams.clear();
    for (const Stream &stream : streams)
        write_stream(stream.path, stream.descriptor, stream.content, stream.label);
    for (size_t i = 0; i < m_files.size(); ++i)
        if (std::rename(m_files[i].temporary.c_str(), m_files[i].target.c_str()) != 0) {
            int error = errno;
            Staged failed = m_files[i];
            m_files.erase(m_files.begin(), m_files.begin() + std::ptrdiff_t(i)); // those are in place
            throw cannot_write(failed.path, error, failed.label);
        }
    m_files.clear();
}

} // namespace room
