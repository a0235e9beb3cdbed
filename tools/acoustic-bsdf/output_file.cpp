#include "output_file.h"

#include <stdexcept>

namespace tool {

void write_atomically(const std::string &path, const std::string &content, const std::string &option) {
    room::StagedFiles files;
    files.stage(path, content, option);
    files.commit();
}

void check_writable(const std::string &path, const std::string &option) {
    try {
        room::check_writable(path);
    } catch (const std::exception &e) {
        throw std::invalid_argument(option + ": " + e.what());
    }
}


} // namespace tool
