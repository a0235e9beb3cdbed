/*
 * Runs the built acoustic-bsdf tool as a user would, through the shell,
 * capturing its exit code, standard output and standard error. Every test
 * that runs the tool runs it through here.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tool_test {

struct Outcome {
    int exit_code = -1; ///< the tool's, or 128 and the signal that ended it, as a shell reports it
    std::string out, err;
};

/// How the tool runs, besides its arguments: ToolRun().input("...").folder(dir).
struct ToolRun {
    std::string input_text;       ///< to standard input
    std::string output_file;      ///< standard output goes to this file (then `out` stays empty)
    std::string environment_text; ///< shell text just before the tool: "ZARN_THREADS=5", an mpirun line
    std::string folder_path;      ///< where it runs; empty: the test's own folder

    ToolRun &input(std::string text) { return input_text = std::move(text), *this; }
    ToolRun &output(std::string path) { return output_file = std::move(path), *this; }
    ToolRun &environment(std::string text) { return environment_text = std::move(text), *this; }
    ToolRun &folder(std::string path) { return folder_path = std::move(path), *this; }
};

inline std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// `command` is shell text that calls the tool by its name (the built tool's folder comes first on PATH).
inline Outcome run_shell(const std::string &command, const ToolRun &how = {}) {
    std::string base = testing::TempDir() + "tool_run_" + std::to_string(getpid());
    std::ofstream(base + ".in") << how.input_text;
    std::string out = how.output_file.empty() ? base + ".out" : how.output_file;
    std::string tool_folder = std::filesystem::path(ACOUSTIC_BSDF_TOOL).parent_path().string();
    std::string line = (how.folder_path.empty() ? "" : "cd '" + how.folder_path + "' && ") + "export PATH='" + tool_folder +
                       "':\"$PATH\" && (" + command + ") <'" + base + ".in' >'" + out + "' 2>'" + base + ".err'";
    int status = std::system(line.c_str());
    Outcome outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (how.output_file.empty())
        outcome.out = read_file(base + ".out");
    outcome.err = read_file(base + ".err");
    for (const char *suffix : {".in", ".out", ".err"})
        std::remove((base + suffix).c_str());
    return outcome;
}

/// `arguments` is shell text after the tool's name.
inline Outcome run_tool(const std::string &arguments, const ToolRun &how = {}) {
    return run_shell(how.environment_text + " '" + ACOUSTIC_BSDF_TOOL + "' " + arguments, how);
}

} // namespace tool_test
