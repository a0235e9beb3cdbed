/*
 * The tool in faulty surroundings: its plugin under another file name or
 * cut short, and a thread setting the array library cannot honour. Each
 * either works or ends with one error line and exit code 1, never a crash
 * or a silent success.
 */
#include <gtest/gtest.h>
#include <unistd.h>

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

} // namespace
