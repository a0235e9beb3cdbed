#include "output_file.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tool {

void write_atomically(const std::string &path, const std::string &content, const std::string &option) {
    std::string partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::binary);
        if (!file || !(file << content) || !file.flush()) {
            std::remove(partial.c_str());
            throw std::invalid_argument(option + ": cannot write \"" + path + "\"");
        }
        file.close();
        if (!file) {
            std::remove(partial.c_str());
            throw std::invalid_argument(option + ": cannot write \"" + path + "\"");
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        throw std::invalid_argument(option + ": cannot write \"" + path + "\"");
    }
}

} // namespace tool
