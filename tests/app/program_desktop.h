// For desktop tests that start the built program (LV_PROGRAM_PATH): a home and XDG folders of
// their own, so that nothing of the user's settings is read or written, polling with a bound,
// and what the display shows.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QThread>

#include "tests/platform/gui_application.h"
#include "tests/support/temp_dir.h"

namespace lvtest_app {

class ProgramDesktopTest : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        env = QProcessEnvironment::systemEnvironment();
        const QDir dir(QString::fromStdString(dir_.string()));
        for (const char* name : {"home", "config", "data", "cache", "run"})
            dir.mkpath(name);
        QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadUser |
                                                       QFile::WriteUser | QFile::ExeUser);
        env.insert("HOME", dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    }

    /// Polls until done() holds, every intervalMs. The bound only keeps a program that never
    /// gets there from holding the run: it is generous, for a loaded machine.
    static bool waitFor(const std::function<bool()>& done, int seconds = 120,
                        int intervalMs = 100) {
        const QDeadlineTimer deadline(qint64(seconds) * 1000);
        while (true) {
            if (done()) return true;
            if (deadline.hasExpired()) return false;
            QThread::msleep(intervalMs);
        }
    }

    /// What the display shows of window id; 0 is the whole screen.
    static QImage shot(WId id) {
        return QGuiApplication::primaryScreen()->grabWindow(id).toImage();
    }

    /// The environment the program runs in: this one with the private folders.
    QProcessEnvironment env;
};

}  // namespace lvtest_app
