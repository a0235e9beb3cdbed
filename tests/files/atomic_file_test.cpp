#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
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
            std::string reason = path == at("folder") ? "Is a directory" : "No such file or directory";
            EXPECT_EQ(std::string(e.what()), "cannot write \"" + path + "\": " + reason);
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

TEST_F(AtomicFile, ALinkIsFollowedAndStays) {
    fs::create_directory(dir / "data");
    std::ofstream(dir / "data" / "kept.txt") << "old";
    fs::create_symlink("data/kept.txt", dir / "relative");
    fs::create_symlink(dir / "relative", dir / "chain");
    fs::create_symlink(dir / "data" / "new.txt", dir / "dangling");
    for (const char *link : {"relative", "chain"}) {
        room::write_file_atomically(at(link), link);
        EXPECT_TRUE(fs::is_symlink(dir / link));
        EXPECT_EQ(read("data/kept.txt"), link);
    }
    room::write_file_atomically(at("dangling"), "made");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read("data/new.txt"), "made");
    EXPECT_NO_THROW(room::check_writable(at("dangling")));
    EXPECT_EQ(entries(), 4u) << "no temporary file is left beside the links";
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator())), 2u);
}

TEST_F(AtomicFile, AStreamIsWrittenThroughNotReplaced) {
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    // Held open for reading and writing, the pipe takes the bytes without a reader thread.
    int pipe = ::open(at("fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    EXPECT_NO_THROW(room::check_writable(at("fifo")));
    room::StagedFiles files;
    files.stage(at("fifo"), "through ");
    files.stage(at("file.txt"), "beside");
    files.stage(at("fifo"), "the pipe");
    files.commit();
    char got[64] = {};
    ssize_t n = ::read(pipe, got, sizeof got - 1);
    ::close(pipe);
    EXPECT_EQ(std::string(got, size_t(std::max<ssize_t>(n, 0))), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(read("file.txt"), "beside");
    EXPECT_EQ(entries(), 2u);
}

// An open descriptor (/dev/stdout is /proc/self/fd/1) is written through at its place in what it writes,
// even when that is a regular file: replacing the file would leave the descriptor writing to one removed.
TEST_F(AtomicFile, AnOpenDescriptorIsWrittenThroughInPlace) {
    int fd = ::open(at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head ", 5), 5);
    room::write_file_atomically("/proc/self/fd/" + std::to_string(fd), "tail");
    ASSERT_EQ(::write(fd, "!", 1), 1);
    ::close(fd);
    EXPECT_EQ(read("out.txt"), "head tail!");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, AFullDeviceFailsWithTheSystemsReasonAndWritesNothing) {
    // Reached through a link here, so that a writer that replaced its target could not harm the device.
    fs::create_symlink("/dev/full", dir / "full");
    room::StagedFiles files;
    files.stage(at("other.txt"), "other");
    files.stage(at("full"), "bytes");
    try {
        files.commit();
        ADD_FAILURE() << "wrote to a full device";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "cannot write \"" + at("full") + "\": No space left on device");
    }
    EXPECT_TRUE(fs::is_symlink(dir / "full"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_FALSE(fs::exists(dir / "other.txt")) << "a failed stream leaves the staged files unwritten";
}

} // namespace
