#include "room/batch/batch_index.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "files/json_file.h"
#include "files/atomic_file.h"

namespace room {

BatchIndex::BatchIndex(std::string path) : m_path(std::move(path)) {
    std::string text;
    try {
        text = read_text_file(m_path, "unreadable");
    } catch (const std::invalid_argument &) {
        return; // a new batch
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        try {
            nlohmann::json entry = nlohmann::json::parse(line);
            if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) {
                std::string id = entry["id"];
                m_previous[id] = std::move(entry);
            }
        } catch (const nlohmann::json::exception &) {
            // A line cut short by a kill.
        }
    }
}

BatchIndex::~BatchIndex() {
    if (m_fd >= 0)
        ::close(m_fd);
}

const nlohmann::json *BatchIndex::previous(const std::string &id, const std::string &hash) const {
    auto found = m_previous.find(id);
    if (found == m_previous.end() || !found->second.contains("input_hash") || found->second["input_hash"] != hash)
        return nullptr;
    return &found->second;
}

void BatchIndex::append(const nlohmann::json &entry) {
    auto cannot_write = [this](int error) {
        return std::runtime_error("cannot write \"" + m_path + "\": " + std::strerror(error));
    };
    std::string line = entry.dump() + "\n";
    if (m_fd < 0) {
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw cannot_write(errno);
        // A line cut by a kill must not run into the next one.
        off_t end = ::lseek(m_fd, 0, SEEK_END);
        char last = '\n';
        if (end > 0 && ::pread(m_fd, &last, 1, end - 1) == 1 && last != '\n')
            line.insert(0, "\n");
    }
    off_t start = ::lseek(m_fd, 0, SEEK_END);
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A full disk (or any failure) leaves the lines before, whole.
            int error = n < 0 ? errno : EIO;
            bool cut = start >= 0 && ::ftruncate(m_fd, start) == 0;
            throw std::runtime_error(cannot_write(error).what() +
                                     std::string(cut ? "" : "; the last line may be cut short"));
        }
        done += size_t(n);
    }
}

void BatchIndex::finish(const std::vector<nlohmann::json> &entries) {
    std::string text;
    for (const nlohmann::json &entry : entries)
        text += entry.dump() + "\n";
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    write_file_atomically(m_path, text);
}

} // namespace room
