/*
 * Runs the built acoustic-bsdf tool as a user would, capturing its exit
 * code, standard output and standard error.
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tool_test {

struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

inline std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// `arguments` is shell text after the tool's name; `input` goes to stdin. Standard output goes to
/// `output_path` when given (then `out` stays empty); `shell_prefix` runs before the tool in the same shell.
inline Outcome run_tool(const std::string &arguments, const std::string &input = "",
                        const std::string &output_path = "", const std::string &shell_prefix = "") {
    std::string base = testing::TempDir() + "tool_run_" + std::to_string(getpid());
    std::ofstream(base + ".in") << input;
    std::string out = output_path.empty() ? base + ".out" : output_path;
    std::string command = shell_prefix + std::string("'") + ACOUSTIC_BSDF_TOOL + "' " + arguments + " <" + base +
                          ".in >" + out + " 2>" + base + ".err";
    int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (output_path.empty())
        outcome.out = read_file(base + ".out");
    outcome.err = read_file(base + ".err");
    for (const char *suffix : {".in", ".out", ".err"})
        std::remove((base + suffix).c_str());
    return outcome;
}

} // namespace tool_test
