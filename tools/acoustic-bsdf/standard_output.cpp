/*
 * Flushes the C++ stream, then the C one, and turns a failure of either into an exception.
 */
#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace tool {

void check_standard_output() {
    // Cleared so that an old error is not reported as the reason. Stream error flags persist, so
    // an earlier failure is still noticed, possibly without a reason.
    errno = 0;
    std::cout.flush();
    bool failed = !std::cout;
    int error = errno;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        failed = true;
        error = error ? error : errno;
    }
    if (failed)
        throw std::runtime_error(std::string("cannot write to standard output") +
                                 (error ? std::string(": ") + std::strerror(error) : std::string()));
}

} // namespace tool
