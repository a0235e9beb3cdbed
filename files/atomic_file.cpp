#include "files/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace room {
namespace {

std::runtime_error cannot_write(const std::string &path) {
    return std::runtime_error("cannot write \"" + path + "\"");
}

std::string folder_of(const std::string &path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

/// The process's file mode mask, read without changing it (umask(2) would, for every thread).
mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

/// A new, empty file in `folder` with a name of its own; -1 when none can be made.
int make_temporary(const std::string &folder, const std::string &name, std::string &temporary) {
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd >= 0)
        temporary = buffer.data();
    return fd;
}

/// Every byte written, flushed to the disk and closed; false on any failure, and the descriptor is closed.
bool write_all(int fd, std::string_view content) {
    bool ok = true;
    for (size_t done = 0; ok && done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

std::string staged_copy(const std::string &path, std::string_view content) {
    if (std::filesystem::is_directory(path))
        throw cannot_write(path);
    std::string temporary;
    int fd = make_temporary(folder_of(path), std::filesystem::path(path).filename().string(), temporary);
    if (fd < 0)
        throw cannot_write(path);
    // mkstemp makes the file private; results get the permissions of any new file.
    bool ok = ::fchmod(fd, 0666 & ~process_umask()) == 0;
    if (!write_all(fd, content) || !ok) {
        std::remove(temporary.c_str());
        throw cannot_write(path);
    }
    return temporary;
}

} // namespace

void write_file_atomically(const std::string &path, std::string_view content) {
    StagedFiles files;
    files.stage(path, content);
    files.commit();
}

void check_writable(const std::string &path) {
    std::string temporary;
    int fd = -1;
    if (!path.empty() && !std::filesystem::is_directory(path))
        fd = make_temporary(folder_of(path), std::filesystem::path(path).filename().string(), temporary);
    if (fd < 0)
        throw std::invalid_argument("expected a file in a writable folder, got \"" + path + "\"");
    ::close(fd);
    std::remove(temporary.c_str());
}

StagedFiles::~StagedFiles() {
    for (const Staged &file : m_files)
        std::remove(file.temporary.c_str());
}

void StagedFiles::stage(const std::string &path, std::string_view content) {
    m_files.push_back({path, staged_copy(path, content)});
}

void StagedFiles::commit() {
    for (size_t i = 0; i < m_files.size(); ++i)
        if (std::rename(m_files[i].temporary.c_str(), m_files[i].target.c_str()) != 0) {
            std::string target = m_files[i].target;
            m_files.erase(m_files.begin(), m_files.begin() + std::ptrdiff_t(i)); // those are in place
            throw cannot_write(target);
        }
    m_files.clear();
}

} // namespace room
