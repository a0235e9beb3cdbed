/*
 * Exiting with arrays alive: the buffers of variables still alive, and
 * handles owned by statics destroyed late, are released into a library
 * that is still intact. The program runs as a child; it must exit cleanly,
 * with nothing on stderr (where the sanitizers report).
 */
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

class ExitWithLiveArrays : public ::testing::TestWithParam<const char *> {};

TEST_P(ExitWithLiveArrays, EndsCleanly) {
    std::string err = testing::TempDir() + "exit_with_live_arrays_" + GetParam() + ".err";
    std::string command = std::string("'") + EXIT_WITH_LIVE_ARRAYS + "' " + GetParam() + " 2>'" + err + "'";
    int status = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    std::remove(err.c_str());
    std::string report = text.str().substr(0, 3000); // a sanitizer's report, in short
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << report;
    EXPECT_TRUE(report.empty()) << report;
}

INSTANTIATE_TEST_SUITE_P(Exit, ExitWithLiveArrays, ::testing::Values("scheduled", "held", "static"));

} // namespace
