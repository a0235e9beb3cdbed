#include "room/batch/folder_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace room {
namespace {

std::string holder_text() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        std::strcpy(host, "this host");
    return "process " + std::to_string(::getpid()) + " on " + host;
}

/// What the holder wrote, without its newline; "another process" while it has written nothing yet.
std::string holder_of(int fd) {
    char text[512] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string holder(text, size_t(std::max<ssize_t>(n, 0)));
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0'))
        holder.pop_back();
    return holder.empty() ? "another process" : holder;
}

/// Whether `fd` is still the file at `path`: a holder that ended may have removed it after we opened it.
bool is_current(int fd, const std::string &path) {
    struct stat open_file, named_file;
    return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named_file) == 0 &&
           open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
}

std::runtime_error cannot_lock(const std::string &path, int error) {
    return std::runtime_error("--out: cannot lock \"" + path + "\": " + std::strerror(error));
}

} // namespace

FolderLock::FolderLock(const std::string &folder) : m_path((std::filesystem::path(folder) / ".lock").string()) {
    while (true) {
        int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            throw cannot_lock(m_path, errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            std::string holder = error == EWOULDBLOCK ? holder_of(fd) : "";
            ::close(fd);
            if (error != EWOULDBLOCK)
                throw cannot_lock(m_path, error);
            throw std::invalid_argument("--out: \"" + folder + "\" is in use by another batch (" + holder +
                                        "); wait for it to end, or give another folder");
        }
        if (!is_current(fd, m_path)) {
            ::close(fd);
            continue;
        }
        std::string holder = holder_text() + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) != ssize_t(holder.size())) {
            int error = errno;
            ::close(fd);
            throw cannot_lock(m_path, error);
        }
        m_fd = fd;
        return;
    }
}

FolderLock::~FolderLock() {
    // Removed while still held, so that a process that opened it meanwhile sees it gone and tries again.
    ::unlink(m_path.c_str());
    ::close(m_fd);
}

} // namespace room
