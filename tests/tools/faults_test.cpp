/*
 * The tool in faulty surroundings: its plugin under another file name or
 * cut short, a thread setting the array library cannot honour, outputs that
 * are links, pipes or a full device. Each either works or ends with one
 * error line and exit code 1, never a crash or a silent success.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tool_run.h"

namespace {

using tool_test::run_tool;

const std::string all_variants =
    "scalar_rgb\nscalar_acoustic\ncuda_ad_rgb\ncuda_ad_acoustic\nllvm_ad_rgb\nllvm_ad_acoustic\n";

/// A copy of the built plugin in the temporary folder, cut to `bytes` (0: whole); removed with the object.
class PluginCopy {
public:
    PluginCopy(const std::string &name, size_t bytes = 0)
        : m_path(testing::TempDir() + std::to_string(getpid()) + "_" + name) {
        std::ifstream in(ACOUSTIC_BSDF_PLUGIN, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes)
            data.resize(bytes);
        std::ofstream(m_path, std::ios::binary) << data;
    }
    ~PluginCopy() { std::remove(m_path.c_str()); }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

TEST(ToolPlugin, UnderAnyFileNameServesEveryCommand) {
    PluginCopy copy("copy.so");
    auto variants = run_tool("--plugin '" + copy.path() + "' variants");
    EXPECT_EQ(variants.exit_code, 0) << variants.err;
    EXPECT_EQ(variants.out, all_variants);
    auto eval = run_tool("--plugin '" + copy.path() + "' eval --wi 0,0,1 --wo 0,0,1");
    EXPECT_EQ(eval.exit_code, 0) << eval.err;
    EXPECT_EQ(eval.out, "value: 19894.4453\npdf:   39788.8906\n");
    auto room = run_tool("--plugin '" + copy.path() + "' room --shoebox 5,4,3 --source 1,1,1 --receiver 3,2,1.5 "
                         "--rays 500");
    EXPECT_EQ(room.exit_code, 0) << room.err;
    EXPECT_NE(room.out.find("T30"), std::string::npos);
}

TEST(ToolPlugin, CutShortIsAnErrorNotACrash) {
    PluginCopy cut("cut.so", 100000);
    for (const char *command : {"variants", "room --shoebox 5,4,3 --source 1,1,1 --receiver 3,2,1.5"}) {
        auto r = run_tool("--plugin '" + cut.path() + "' " + command);
        EXPECT_EQ(r.exit_code, 1) << command;
        std::string start = "acoustic-bsdf: cannot load plugin \"" + cut.path() + "\": the file is cut short: ";
        EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

/// Sets ZARN_THREADS for the tool runs of one scope.
class ThreadsSetting {
public:
    explicit ThreadsSetting(const char *value) { setenv("ZARN_THREADS", value, 1); }
    ~ThreadsSetting() { unsetenv("ZARN_THREADS"); }
};

TEST(ToolThreads, ABadSettingIsOneErrorNamingIt) {
    for (const char *value : {"-1", "0", "many", "100000"}) {
        ThreadsSetting setting(value);
        auto r = run_tool("eval --variant llvm_ad_acoustic --wi 0,0,1 --wo 0,0,1");
        EXPECT_EQ(r.exit_code, 1) << value;
        EXPECT_EQ(r.err, std::string("acoustic-bsdf: ZARN_THREADS: expected a whole number of threads from 1 to "
                                     "1024, got \"") + value + "\"\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(ToolKernelCache, ABadSettingIsOneErrorNamingIt) {
    for (const char *value : {"abc", "1e3", "-1", "0", "99999999999999999999"}) {
        setenv("ZARN_KERNEL_CACHE", value, 1);
        auto r = run_tool("eval --variant llvm_ad_acoustic --wi 0,0,1 --wo 0,0,1");
        unsetenv("ZARN_KERNEL_CACHE");
        EXPECT_EQ(r.exit_code, 1) << value;
        EXPECT_EQ(r.err, std::string("acoustic-bsdf: ZARN_KERNEL_CACHE: expected a whole number of kernels from 1 to "
                                     "1000000, got \"") + value + "\"\n");
        EXPECT_EQ(r.out, "");
    }
    setenv("ZARN_KERNEL_CACHE", "7", 1);
    auto r = run_tool("eval --variant llvm_ad_acoustic --wi 0,0,1 --wo 0,0,1");
    unsetenv("ZARN_KERNEL_CACHE");
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

/// A folder of its own in the temporary folder, removed with the object.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string &name)
        : m_path(testing::TempDir() + std::to_string(getpid()) + "_" + name) {
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(m_path); }
    std::string at(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

const std::string small_room = "room --shoebox 5,4,3 --source 1,1,1 --receiver 3,2,1.5 --rays 500 ";
const std::string calibration_fit =
    "room fit --mesh " ACOUSTIC_SOURCE_DIR "/examples/calibration/room.obj --materials " ACOUSTIC_SOURCE_DIR
    "/examples/calibration/start.json --measured " ACOUSTIC_SOURCE_DIR
    "/examples/calibration/measured.json --band 1000 --rays 2000 --check-rays 2000 ";

TEST(ToolOutputs, EveryResultFileFollowsALinkAndReportsAFullDevice) {
    ScratchFolder folder("full_outputs");
    // Through a link, so that a writer that replaced its output could not harm the device itself.
    std::filesystem::create_symlink("/dev/full", folder.at("full"));
    const std::string full = folder.at("full");
    for (const auto &[command, option] : {std::pair{small_room + "--wav " + full, "--wav"},
                                          {small_room + "--plot " + full, "--plot"},
                                          {"plot --theta-i 30 --out " + full, "--out"},
                                          {calibration_fit + "--out " + full, "--out"}}) {
        auto r = run_tool(command);
        EXPECT_EQ(r.exit_code, 1) << command;
        std::string expected = std::string("acoustic-bsdf: ") + option + ": cannot write \"" + full +
                               "\": No space left on device\n";
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), expected.size())), expected) << command;
        EXPECT_TRUE(std::filesystem::is_symlink(full)) << command;
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));

    // A link to a file of a folder elsewhere: the file is replaced, the link stays, nothing is left beside it.
    std::filesystem::create_directory(folder.at("elsewhere"));
    std::filesystem::create_symlink(folder.at("elsewhere/plot.svg"), folder.at("plot.svg"));
    auto r = run_tool("plot --theta-i 30 --out " + folder.at("plot.svg"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder.at("plot.svg")));
    EXPECT_NE(tool_test::read_file(folder.at("elsewhere/plot.svg")).find("<svg"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.at("elsewhere")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ToolOutputs, AWavIntoAPipeIsStreamed) {
    ScratchFolder folder("pipe_output");
    auto file = run_tool(small_room + "--wav " + folder.at("file.wav"));
    ASSERT_EQ(file.exit_code, 0) << file.err;
    std::string expected = tool_test::read_file(folder.at("file.wav"));
    ASSERT_EQ(::mkfifo(folder.at("pipe.wav").c_str(), 0600), 0);
    // A reader that gives up, should the pipe never be opened for writing.
    auto r = run_tool(small_room + "--wav " + folder.at("pipe.wav"),
                      tool_test::ToolRun().environment("timeout 20 cat '" + folder.at("pipe.wav") + "' > '" +
                                                       folder.at("got.wav") + "' & "));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string got;
    for (int wait = 0; wait < 100 && got.size() < expected.size(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = tool_test::read_file(folder.at("got.wav"));
    }
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
    EXPECT_TRUE(std::filesystem::is_fifo(folder.at("pipe.wav")));
}

} // namespace
