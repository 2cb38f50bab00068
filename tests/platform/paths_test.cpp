/*
 * Tests ExclusiveFile and Paths on POSIX, inspecting results with lstat so that symbolic links
 * show up as links instead of being followed. ExclusiveFile::create is expected to make a new
 * owner-only regular file, switching to another name when the base name is taken or occupied by a
 * link, and to delete the file when dropped unless auto-remove is turned off. Paths is expected to
 * hand out a private folder, meaning a directory owned by the effective user with no group or
 * other permission bits, refusing anything planted at its fixed name and remaking the folder when
 * it was removed.
 */
#include "platform/paths.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using platform::ExclusiveFile;
using platform::Paths;

const QString kName = QStringLiteral("com.lumivex.aurelvk.source.temp");

// A marker is returned on failure so an unreadable file never equals expected content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// ASSERT here leaves only this helper, not the calling test, which goes on running.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// lstat reports a link as itself; a failed call records a non-fatal failure and returns a zeroed
// struct.
struct stat lstatOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

bool isPrivateFolder(const QString& path) {
    const struct stat st = lstatOf(path);
    // 077 masks the group and other bits, so any of them set, such as mode 0777, makes the folder
    // not private.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

TEST(ExclusiveFile, TakesTheBaseNameWhenFreeWithOwnerOnlyMode) {
    QTemporaryDir dir;
    ExclusiveFile file = ExclusiveFile::create(kName, dir.path());
    ASSERT_TRUE(file.isValid());
    EXPECT_EQ(file.path(), dir.filePath(kName));
    const struct stat st = lstatOf(file.path());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 0777 drops the file type bits, leaving only the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::write(file.fd(), "abc", 3), 3);
}

TEST(ExclusiveFile, NeverReusesAnExistingFile) {
    QTemporaryDir dir;
    writeFile(dir.filePath(kName), "earlier job");
    ExclusiveFile file = ExclusiveFile::create(kName, dir.path());
    ASSERT_TRUE(file.isValid());
    EXPECT_NE(file.path(), dir.filePath(kName));
    // The name is the base name followed by a random decimal number.
    const QString suffix = QFileInfo(file.path()).fileName().mid(kName.size());
    // mid strips the base name, so a file named with base plus "4821" leaves "4821" to parse.
    bool isNumber = false;
    suffix.toULongLong(&isNumber);
    EXPECT_TRUE(isNumber) << suffix.toStdString();
    // The earlier file keeps its bytes and the new file starts empty.
    EXPECT_EQ(readAll(dir.filePath(kName)), QByteArray("earlier job"));
    EXPECT_EQ(QFileInfo(file.path()).size(), 0);
}

TEST(ExclusiveFile, RefusesToFollowALinkPlantedAtItsName) {
    struct Case {
        const char* name;
        bool targetExists;
    };
    // A dangling link would create the victim file if followed, and a link to a file would
    // overwrite it, so both cases are covered.
    for (const Case c : {Case{"dangling link", false}, Case{"link to a file", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir, elsewhere;
        const QString target = elsewhere.filePath("victim");
        if (c.targetExists) writeFile(target, "precious");
        ASSERT_TRUE(QFile::link(target, dir.filePath(kName)));

        ExclusiveFile file = ExclusiveFile::create(kName, dir.path());
        ASSERT_TRUE(file.isValid());
        EXPECT_NE(file.path(), dir.filePath(kName));
        EXPECT_TRUE(S_ISREG(lstatOf(file.path()).st_mode));
        EXPECT_EQ(::write(file.fd(), "new", 3), 3);
        // The planted link must still be there as a link.
        EXPECT_TRUE(S_ISLNK(lstatOf(dir.filePath(kName)).st_mode));
        if (c.targetExists)
            EXPECT_EQ(readAll(target), QByteArray("precious"));
        else
            EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST(ExclusiveFile, IsRemovedWhenDroppedUnlessKept) {
    QTemporaryDir dir;
    QString removedPath, keptPath;
    {
        ExclusiveFile removed = ExclusiveFile::create(kName, dir.path());
        ExclusiveFile kept = ExclusiveFile::create(kName, dir.path());
        ASSERT_TRUE(removed.isValid() && kept.isValid());
        kept.setAutoRemove(false);
        // Moving hands ownership to moved and leaves removed invalid, so only moved deletes the
        // file at scope end, even though it was closed first.
        ExclusiveFile moved = std::move(removed);
        EXPECT_FALSE(removed.isValid());
        removedPath = moved.path();
        keptPath = kept.path();
        EXPECT_TRUE(moved.close());
        EXPECT_EQ(moved.fd(), -1);
    }
    EXPECT_FALSE(QFileInfo::exists(removedPath));
    EXPECT_TRUE(QFileInfo::exists(keptPath));
}

TEST(ExclusiveFile, RejectsNamesThatAreNotPlainAndMissingFolders) {
    QTemporaryDir dir;
    // Each name is empty, a dot entry or contains a slash, any of which could resolve to the
    // folder itself or outside it.
    for (const char* name : {"", ".", "..", "sub/name", "../escape"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ExclusiveFile::create(name, dir.path()).isValid());
    }
    // A folder that does not exist is refused instead of created.
    EXPECT_FALSE(ExclusiveFile::create(kName, dir.filePath("missing")).isValid());
}

TEST(Paths, PrivateFolderIsReusedWhenSound) {
    QTemporaryDir parent;
    const QString first = Paths::privateFolderIn(parent.path());
    ASSERT_FALSE(first.isEmpty());
    // The fixed name carries the effective user id, so each user gets a separate folder.
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("lumivex-%1").arg(::geteuid()));
    EXPECT_TRUE(isPrivateFolder(first));
    // A second call returns the same folder while it still passes the checks.
    EXPECT_EQ(Paths::privateFolderIn(parent.path()), first);
}

TEST(Paths, PlantedFolderAtTheFixedNameIsNotUsed) {
    struct Case {
        const char* name;
        void (*plant)(const QString& fixed, const QString& elsewhere);
    };
    // Three things that could sit at the fixed name first: a link elsewhere, a folder open to
    // everyone, and a plain file; each must be passed over for another private folder in the same
    // parent.
    const Case cases[] = {
        {"link to another folder",
         [](const QString& fixed, const QString& elsewhere) {
             ASSERT_TRUE(QFile::link(elsewhere, fixed));
         }},
        {"folder open to others",
         [](const QString& fixed, const QString&) {
             ASSERT_TRUE(QDir().mkdir(fixed));
             ASSERT_EQ(::chmod(QFile::encodeName(fixed).constData(), 0777), 0);
         }},
        {"file", [](const QString& fixed, const QString&) { writeFile(fixed, "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir parent, elsewhere;
        const QString fixed = parent.filePath(QStringLiteral("lumivex-%1").arg(::geteuid()));
        c.plant(fixed, elsewhere.path());
        const QString folder = Paths::privateFolderIn(parent.path());
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_NE(folder, fixed);
        EXPECT_EQ(QFileInfo(folder).absolutePath(), parent.path());
        EXPECT_TRUE(isPrivateFolder(folder));
    }
}

TEST(Paths, TemporaryFolderIsPrivateUnderTheSystemOne) {
    const QString folder = Paths::temporaryFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).absolutePath(),
              QDir(Paths::systemTemporaryFolder()).absolutePath());
    EXPECT_TRUE(isPrivateFolder(folder));
    ExclusiveFile file = ExclusiveFile::create(kName);
    EXPECT_TRUE(file.isValid());
    EXPECT_EQ(QFileInfo(file.path()).absolutePath(), folder);
}

TEST(Paths, TemporaryFolderIsMadeAgainWhenRemoved) {
    QTemporaryDir tmp;
    // TMPDIR is pointed at a throwaway folder so removing the private folder leaves the real one
    // alone; the earlier value, or its absence, is restored at the end.
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString first = Paths::temporaryFolder();
    EXPECT_EQ(QFileInfo(first).absolutePath(), tmp.path());
    // rmdir works only on an empty folder, which this freshly made one is.
    ASSERT_TRUE(QDir().rmdir(first));
    const QString again = Paths::temporaryFolder();
    // Remaking the folder gives back the same path.
    EXPECT_EQ(again, first);
    EXPECT_TRUE(isPrivateFolder(again));
    if (previous.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous);
}

TEST(Paths, ApplicationSupportFolderIsMadeUnderTheUserDataFolder) {
    // Test mode makes QStandardPaths use test-only locations, so the real user data folder is not
    // touched.
    QStandardPaths::setTestModeEnabled(true);
    const QString folder = Paths::applicationSupportFolder();
    EXPECT_EQ(folder, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Lumivex"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

}  // namespace
