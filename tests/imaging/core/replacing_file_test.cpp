#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/core/core.h"

namespace fs = std::filesystem;

namespace {

class ReplacingFileTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("replacing_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        target_ = (dir_ / "photo.tif").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string read() const {
        std::ifstream f(target_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    void put(const std::string& text) const { std::ofstream(target_, std::ios::binary) << text; }
    size_t files() const { return size_t(std::distance(fs::directory_iterator(dir_), {})); }
    fs::path dir_;
    std::string target_;
};

}  // namespace

TEST_F(ReplacingFileTest, CommitReplacesTheTargetWholeAndKeepsItsPermissions) {
    put("old content");
    ::chmod(target_.c_str(), 0640);
    {
        ReplacingFile f(target_.c_str());
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f.write("new ", 4));
        EXPECT_EQ(read(), "old content");  // untouched until the commit
        ASSERT_TRUE(f.write("content", 7));
        EXPECT_EQ(f.commit(false), ReplacingFile::Commit::kDone);
    }
    EXPECT_EQ(read(), "new content");
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(files(), 1u);
}

TEST_F(ReplacingFileTest, DroppedWithoutCommitLeavesTheTargetAndNoTemporaryFile) {
    put("old content");
    {
        ReplacingFile f(target_.c_str());
        ASSERT_TRUE(f.write("half", 4));
    }
    EXPECT_EQ(read(), "old content");
    EXPECT_EQ(files(), 1u);
}

TEST_F(ReplacingFileTest, AMissingFolderIsNotOk) {
    ReplacingFile f((dir_ / "missing/x.tif").c_str());
    EXPECT_FALSE(f.ok());
    EXPECT_FALSE(f.write("x", 1));
    EXPECT_EQ(f.commit(true), ReplacingFile::Commit::kWriteFailed);
}

TEST_F(ReplacingFileTest, ARenameThatFailsLeavesNoTemporaryFile) {
    fs::create_directories(dir_ / "photo.tif" / "inside");  // a folder cannot be replaced
    ReplacingFile f(target_.c_str());
    ASSERT_TRUE(f.write("x", 1));
    EXPECT_EQ(f.commit(true), ReplacingFile::Commit::kRenameFailed);
    EXPECT_EQ(files(), 1u);
}
