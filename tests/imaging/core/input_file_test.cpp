#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/core/core.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class InputFileTest : public lvtest::TempDirTest {};

}  // namespace

// A FIFO with no writer once held every reader in open() for good; a device fed a parser
// endless bytes. They are refused at once, before anything is read, and never opened for
// writing here.
TEST_F(InputFileTest, AnythingButARegularFileIsRefusedAtOnceWithTheReason) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    fs::create_directory(path("folder"));
    fs::create_symlink(path("pipe"), path("link to pipe"));
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {path("pipe"), "not a regular file"},
        {path("link to pipe"), "not a regular file"},
        {path("folder"), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {path("missing"), "No such file or directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        InputFile file(c.path.c_str());
        EXPECT_FALSE(file.ok());
        EXPECT_EQ(file.fd(), -1);
        EXPECT_EQ(file.reason(), c.reason);
        EXPECT_EQ(file.release_stream(), nullptr);
        EXPECT_EQ(open_input_stream(c.path.c_str()), nullptr);
    }
    EXPECT_FALSE(InputFile(nullptr).ok());
    EXPECT_TRUE(fs::is_fifo(path("pipe")));
}

// The size is the file's own in 64 bits (a sparse file past 4 GiB costs no disk), and the
// stream reads from the start in blocking mode.
TEST_F(InputFileTest, ARegularFileOpensWithItsSizeAndReadsAsAStream) {
    std::ofstream(path("small"), std::ios::binary) << "abc";
    {
        InputFile file(path("small").c_str());
        ASSERT_TRUE(file.ok()) << file.reason();
        EXPECT_EQ(file.size(), 3u);
        EXPECT_TRUE(file.reason().empty());
        EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
        FILE* f = file.release_stream();
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(file.ok());
        char text[4] = {};
        EXPECT_EQ(std::fread(text, 1, 3, f), 3u);
        EXPECT_STREQ(text, "abc");
        std::fclose(f);
    }

    constexpr uint64_t kBig = (uint64_t(5) << 30) + 7;
    {
        const int fd = ::open(path("sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const bool sized = ::ftruncate(fd, off_t(kBig)) == 0;
        ::close(fd);
        if (!sized) GTEST_SKIP() << "no sparse file of 5 GiB here";
    }
    uint64_t size = 0;
    FILE* f = open_input_stream(path("sparse").c_str(), &size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, kBig);
    std::fclose(f);
}
