#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "files/atomic_file.h"

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const char *name) const { return (dir / name).string(); }
    std::string read(const char *name) const {
        std::ifstream file(dir / name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

    fs::path dir;
};

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNothingBeside) {
    std::ofstream(dir / "out.txt") << "an older and much longer content";
    room::write_file_atomically(at("out.txt"), "new");
    EXPECT_EQ(read("out.txt"), "new");
    EXPECT_EQ(entries(), 1u);
    std::string binary("a\0b\xff", 4);
    room::write_file_atomically(at("out.bin"), binary);
    EXPECT_EQ(read("out.bin"), binary);
}

TEST_F(AtomicFile, FailuresNameThePathAndLeaveTheOldFile) {
    std::ofstream(dir / "kept.txt") << "old";
    fs::create_directory(dir / "folder");
    for (const std::string &path : {at("missing/x.txt"), at("folder"), std::string("/proc/x.txt")}) {
        try {
            room::write_file_atomically(path, "new");
            ADD_FAILURE() << "wrote " << path;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "cannot write \"" + path + "\"");
        }
        EXPECT_THROW(room::check_writable(path), std::invalid_argument) << path;
    }
    EXPECT_EQ(read("kept.txt"), "old");
    EXPECT_EQ(entries(), 2u) << "no temporary file is left behind";
    EXPECT_NO_THROW(room::check_writable(at("kept.txt")));
    EXPECT_NO_THROW(room::check_writable(at("new.txt")));
    EXPECT_EQ(entries(), 2u) << "checking creates nothing";
}

TEST_F(AtomicFile, StagedFilesAppearTogetherOrNotAtAll) {
    {
        room::StagedFiles files;
        files.stage(at("a.txt"), "a");
        EXPECT_THROW(files.stage(at("missing/b.txt"), "b"), std::runtime_error);
    } // not committed
    EXPECT_EQ(entries(), 0u);
    room::StagedFiles files;
    files.stage(at("a.txt"), "a");
    files.stage(at("b.txt"), "b");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    files.commit();
    EXPECT_EQ(read("a.txt"), "a");
    EXPECT_EQ(read("b.txt"), "b");
    EXPECT_EQ(entries(), 2u);
}

} // namespace
