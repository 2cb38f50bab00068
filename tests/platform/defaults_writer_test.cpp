// The defaults' file is written by the store's own thread: a write held up on the disk keeps
// neither the GUI thread nor the store's readers and writers waiting.
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/defaults.h"
#include "tests/platform/defaults_file_copy.h"
#include "tests/platform/gui_application.h"

namespace {

using platform::Defaults;

using lvtest::defaultsFileCopy;

TEST(DefaultsWriter, HeldUpWriteKeepsTheGuiThreadRunningAndChangesLandInOrder) {
    lvtest::guiApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    {
        Defaults d(path);
        d.setInteger(QStringLiteral("First"), 1);
        ASSERT_TRUE(d.synchronize());

        // Another holder of the file's lock holds the write up, as a slow disk would (QSettings
        // takes the lock as stale only after 30 s).
        QLockFile held(path + QStringLiteral(".lock"));
        ASSERT_TRUE(held.tryLock(0));
        d.setInteger(QStringLiteral("Second"), 1);
        d.setInteger(QStringLiteral("Second"), 2);
        d.remove(QStringLiteral("First"));
        bool ranMeanwhile = false;
        bool readMeanwhile = false;
        QTimer::singleShot(0, [&] {
            ranMeanwhile = true;
            d.setString(QStringLiteral("Third"), QStringLiteral("x"));
            readMeanwhile = d.integerForKey(QStringLiteral("Second")) == 2 &&
                            !d.contains(QStringLiteral("First")) &&
                            d.stringForKey(QStringLiteral("Third")) == QStringLiteral("x");
            held.unlock();
        });
        EXPECT_TRUE(d.synchronize());
        EXPECT_TRUE(ranMeanwhile);
        EXPECT_TRUE(readMeanwhile);

        Defaults next(defaultsFileCopy(path, dir));
        EXPECT_EQ(next.integerForKey(QStringLiteral("Second")), 2);
        EXPECT_FALSE(next.contains(QStringLiteral("First")));
        // The change made while the file was written waits for the next write: here the
        // store's end.
    }
    Defaults next(defaultsFileCopy(path, dir));
    EXPECT_EQ(next.integerForKey(QStringLiteral("Second")), 2);
    EXPECT_EQ(next.stringForKey(QStringLiteral("Third")), QStringLiteral("x"));
}

}  // namespace
