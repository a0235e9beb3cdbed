/*
 * The process's resident memory, as the system counts it (/proc/self/status):
 * now, and the peak since the process started or since the peak was last
 * reset (writing 5 to /proc/self/clear_refs).
 */
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace support {

/// A "Vm...:" line of /proc/self/status, in bytes; 0 where the system does not tell.
inline size_t status_bytes(const std::string &field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stoul(line.substr(field.size())) * 1024;
    return 0;
}

inline size_t resident_bytes() { return status_bytes("VmRSS:"); }
inline size_t peak_resident_bytes() { return status_bytes("VmHWM:"); }

} // namespace support
