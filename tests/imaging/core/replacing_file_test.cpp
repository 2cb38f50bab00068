/*
 * Checks ReplacingFile, which rewrites a target whole. Content written before commit never reaches
 * the target, and commit reports kDone, kWriteFailed or kRenameFailed. Dropping the object without
 * a commit leaves the target as it was. Each test works in a fresh folder and counts its entries
 * to show that no extra file remains after a commit, a drop or a failed rename. The target keeps
 * its permissions and, where the process may, its owner. A symbolic link stays a link, while
 * read-only files, pipes, folders and paths in missing folders are refused at construction with a
 * reason.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "imaging/core/core.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a folder named after the process id under the system temporary directory. It is
// emptied first so that leftovers from an earlier run cannot change the count from files().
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
    // Counts only the entries directly inside the test folder; the tests expect just the target
    // there, so any extra entry is a leftover.
    size_t files() const { return size_t(std::distance(fs::directory_iterator(dir_), {})); }
    fs::path dir_;
    std::string target_;
};

}  // namespace

TEST_F(ReplacingFileTest, CommitReplacesTheTargetWholeAndKeepsItsPermissions) {
    put("old content");
    ::chmod(target_.c_str(), 0640);
    {
        // Mode 0640 must come through the commit as owner read and write plus group read.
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
    // The folder named missing does not exist, so nothing can be written and commit reports a
    // write failure.
    ReplacingFile f((dir_ / "missing/x.tif").c_str());
    EXPECT_FALSE(f.ok());
    EXPECT_FALSE(f.write("x", 1));
    EXPECT_EQ(f.commit(true), ReplacingFile::Commit::kWriteFailed);
}

TEST_F(ReplacingFileTest, ARenameThatFailsLeavesNoTemporaryFile) {
    ReplacingFile f(target_.c_str());
    ASSERT_TRUE(f.write("x", 1));
    // Once a non-empty folder sits at the target's path, the rename onto it fails, and files()
    // then counts only that folder.
    fs::create_directories(dir_ / "photo.tif" / "inside");  // a folder cannot be replaced
    EXPECT_EQ(f.commit(true), ReplacingFile::Commit::kRenameFailed);
    EXPECT_FALSE(f.reason().empty());
    EXPECT_EQ(files(), 1u);
}

// Saves replaced a read-only file, a device node or a pipe with a regular file, and a
// symbolic link with a regular file while the file it led to stayed old.
TEST_F(ReplacingFileTest, TargetsThatMustNotBeReplacedAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    // Reasons are compared as whole strings. The last case name contains a slash, so its target
    // lies in a folder that is never created.
    const Case cases[] = {
        {"read-only file",
         [](const std::string& p) {
             std::ofstream(p) << "old";
             ::chmod(p.c_str(), 0444);
         },
         "Permission denied"},
        {"pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "not a regular file"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "not a regular file"},
        {"no such/folder", [](const std::string&) {}, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = (dir_ / c.name).string();
        c.make(target);
        struct stat before {};
        // lstat looks at the path itself rather than at what it leads to. A matching inode and
        // mode afterwards show the refused object was neither replaced nor changed.
        const bool existed = ::lstat(target.c_str(), &before) == 0;
        {
            ReplacingFile f(target.c_str());
            EXPECT_FALSE(f.ok());
            EXPECT_EQ(f.reason(), c.reason);
            EXPECT_EQ(f.commit(false), ReplacingFile::Commit::kWriteFailed);
        }
        struct stat after {};
        EXPECT_EQ(::lstat(target.c_str(), &after) == 0, existed);
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
    }
    // The read-only file must still hold its original content.
    const std::string old = dir_ / "read-only file";
    std::ifstream in(old);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST_F(ReplacingFileTest, ASymbolicLinkIsFollowedAndStays) {
    fs::create_directories(dir_ / "elsewhere");
    const std::string real = (dir_ / "elsewhere" / "real.tif").string();
    std::ofstream(real) << "old";
    // The link's relative target is resolved from the link's own folder, so it reaches
    // elsewhere/real.tif.
    fs::create_symlink("elsewhere/real.tif", target_);
    {
        ReplacingFile f(target_.c_str());
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f.write("new", 3));
        ASSERT_EQ(f.commit(false), ReplacingFile::Commit::kDone);
    }
    EXPECT_TRUE(fs::is_symlink(target_));
    EXPECT_EQ(read(), "new");
    EXPECT_EQ(files(), 2u);  // the link and the folder: no temporary file left
    // elsewhere still holds a single entry, the real file, which now carries the new content.
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(dir_ / "elsewhere"), {})), 1u);
}

TEST_F(ReplacingFileTest, AReplacedFileKeepsItsOwnerWhereTheProcessMay) {
    put("old");
    ::chmod(target_.c_str(), 0604);
    const bool privileged = ::geteuid() == 0;
    // Another owner can only be given by a privileged process; others keep their own.
    const uid_t owner = privileged ? 65534 : ::geteuid();
    const gid_t group = privileged ? 65534 : ::getegid();
    ASSERT_EQ(::chown(target_.c_str(), owner, group), 0);
    {
        ReplacingFile f(target_.c_str());
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f.write("new", 3));
        ASSERT_EQ(f.commit(false), ReplacingFile::Commit::kDone);
    }
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    // The 07777 mask keeps the special bits too, so the mode must be exactly 0604.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(read(), "new");
}
