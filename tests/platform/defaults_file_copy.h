// A copy of a defaults file, read from disk as the next run would read it: QSettings caches a
// file per process, so a second store on the same path would only show the cache.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lvtest {

inline QString defaultsFileCopy(const QString& path, const QTemporaryDir& dir) {
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(path, copy));
    return copy;
}

}  // namespace lvtest
