// Driving the built program from outside, as a user does, for the desktop tests that start it:
// xdotool's keys, clicks and drags, the windows mapped on the display and their places
// (xwininfo), and waits that poll for a window, a file or a picture that stops changing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>

#include "tests/app/program_desktop.h"

namespace lvtest_app {

// What xdotool prints for args, trimmed; empty when it fails (a window gone meanwhile).
inline QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The mapped windows whose title matches the pattern, oldest first.
inline QList<WId> windowsTitled(const QString& pattern) {
    QList<WId> ids;
    const QString out = xdotool({"search", "--onlyvisible", "--name", pattern});
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        const WId id = line.trimmed().toULongLong(&ok);
        if (ok) ids << id;
    }
    return ids;
}

// One look at a window through xwininfo: its place on the screen (its inside, without the
// frame) and whether it was still mapped then. A window that comes and goes between two looks
// (the progress window of a fast build) is gone by the time its frame is read: no place.
struct WindowLook {
    bool mapped = false;
    QRect rect;
};

inline WindowLook lookAt(WId id) {
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {"-id", QString::number(id)});
    if (!p.waitForFinished(60'000) || p.exitCode() != 0) return {};
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(out).captured(1).toInt();
    };
    if (!out.contains(QStringLiteral("Map State: IsViewable"))) return {};
    return {true, QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                        field("Width"), field("Height"))};
}

// A window's place on the screen; empty when it is gone or not mapped.
inline QRect windowRect(WId id) {
    return lookAt(id).rect;
}

inline WId activeWindow() {
    return xdotool({"getactivewindow"}).toULongLong();
}

// Keys to whichever window has the focus, as typed on the keyboard.
inline void keys(const QStringList& names) {
    xdotool(QStringList{"key", "--delay", "120"} + names);
}

inline void typeText(const QString& text) {
    xdotool({"type", "--delay", "40", text});
}

inline void clickAt(WId window, QPoint at) {
    xdotool({"mousemove", "--window", QString::number(window), QString::number(at.x()),
             QString::number(at.y()), "click", "1"});
}

// A drag with the left button from one point of the window to another, in steps, as a hand
// moves.
inline void drag(WId window, QPoint from, QPoint to) {
    const QString id = QString::number(window);
    xdotool({"mousemove", "--window", id, QString::number(from.x()), QString::number(from.y()),
             "mousedown", "1"});
    const int steps = 24;
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        xdotool({"mousemove", "--window", id, QString::number(at.x()), QString::number(at.y())});
    }
    xdotool({"mouseup", "1"});
}

// Pixels of the picture whose channels differ by more than a grey's: the window's controls are
// greys, the photos are not.
inline int colouredPixels(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 2) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            if (std::max({r, g, b}) - std::min({r, g, b}) > 40) ++count;
        }
    }
    return count;
}

// Whether two looks at a window differ by more than a text cursor's blink: a focused field's
// cursor comes and goes twice a second, which is no change of what the window shows.
inline bool differs(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return true;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (p[col] != q[col] && ++count > 64) return true;
    }
    return false;
}

class ProgramDriverTest : public ProgramDesktopTest {
  protected:
    /// Starts the program from folder with args, its diagnostic log (stderr) kept in a file of
    /// the test's own: the windows it showed are read from there (windowsShown).
    void startProgram(const QString& folder, const QStringList& args) {
        logPath = QString::fromStdString(path("program.log"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        program.setStandardErrorFile(logPath);
        program.setWorkingDirectory(folder);
        program.start(QStringLiteral(LV_PROGRAM_PATH), args);
    }

    /// The program's log so far.
    QString programLog() const {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    /// How many times the program has shown a window of this title: the record holds one
    /// that came and went between two looks at the screen.
    int windowsShown(const QString& title) const {
        return int(programLog().count(QStringLiteral("window: shown \"%1\"\n").arg(title)));
    }

    QString logPath;
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
        ProgramDesktopTest::TearDown();
    }

    // The window's picture has stopped changing: the same over several looks in a row, so that
    // a render in the background is not taken for the end (a blinking text cursor aside).
    static bool settles(WId window, const std::function<bool(const QImage&)>& shows = {}) {
        QImage before;
        int same = 0;
        return waitFor([&] {
            const QImage now = shot(window);
            if (now.isNull() || (shows && !shows(now))) {
                same = 0;
            } else {
                same = !before.isNull() && !differs(now, before) ? same + 1 : 0;
            }
            before = now;
            return same >= 4;
        });
    }

    // Does what the user does to window and waits for its answer: the picture changes, then
    // settles. A busy program repaints nothing meanwhile, so a still picture alone could be
    // taken for the answer.
    static bool answers(WId window, const std::function<void()>& act) {
        const QImage before = shot(window);
        act();
        return waitFor([&] { return differs(shot(window), before); }) && settles(window);
    }

    // The one window titled like the pattern that is not among known, once it is mapped.
    static WId newWindowTitled(const QString& pattern, const QList<WId>& known = {},
                               int intervalMs = 100) {
        WId found = 0;
        waitFor(
            [&] {
                for (WId id : windowsTitled(pattern))
                    if (!known.contains(id)) found = id;
                return found != 0;
            },
            120, intervalMs);
        return found;
    }

    static bool becomesActive(WId window) {
        return waitFor([&] { return activeWindow() == window; });
    }

    // Whole on the screen: not placed off it, nor clipped by its edges.
    static void expectOnScreen(const QRect& r, const char* what) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_TRUE(!r.isEmpty() && screen.contains(r))
            << what << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }
    static void expectOnScreen(WId window, const char* what) {
        expectOnScreen(windowRect(window), what);
    }

    /// A screenshot of the whole screen kept as name in folder.
    static void keepScreen(const QString& folder, const char* name) {
        const QString file = QDir(folder).filePath(QString::fromLatin1(name));
        EXPECT_TRUE(shot(0).save(file)) << file.toStdString();
    }

    /// Empties folder of the screenshots of an earlier run (creating it when missing).
    static void clearScreens(const QString& folder) {
        const QDir shots(folder);
        ASSERT_TRUE(shots.mkpath("."));
        for (const QString& old : shots.entryList({"*.png"}, QDir::Files))
            QFile::remove(shots.filePath(old));
    }

    QProcess program;
};

}  // namespace lvtest_app
