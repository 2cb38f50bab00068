// The open and save panels under a real window manager: each opening puts the panel's frame,
// title bar included, within the screen's free area, centred on the window that asked where
// the screen leaves room for that. Windows in the middle, against the corners and as large as
// the screen ask in turn, each a few times over. Where a frame lies is read from the X server.
// A screenshot of the screen with the last panel over each window is kept in
// LV_DESKTOP_SHOTS_DIR.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <string>

#include <gtest/gtest.h>

#include "platform/file_panels.h"
#include "tests/platform/gui_application.h"
#include "tests/support/desktop.h"

namespace {

using platform::FilePanelRequest;
using platform::FilePanels;

// What the X server holds of window's frame: its inside grown by the frame that the window
// manager put around it (_NET_FRAME_EXTENTS); empty before it has framed it. Read from the
// server, not from Qt, whose reading of a frame can be caught half made.
QRect frameOnScreen(const QWidget& window) {
    const QString id = QString::number(window.winId());
    QProcess info, extents;
    info.start(QStringLiteral("xwininfo"), {"-id", id});
    extents.start(QStringLiteral("xprop"), {"-id", id, "_NET_FRAME_EXTENTS"});
    if (!info.waitForFinished(60'000) || !extents.waitForFinished(60'000)) return {};
    const QString in = QString::fromUtf8(info.readAllStandardOutput());
    const auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"))
            .match(in)
            .captured(1)
            .toInt();
    };
    const auto frame =
        QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"))
            .match(QString::fromUtf8(extents.readAllStandardOutput()));
    if (!frame.hasMatch()) return {};
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"))
        .adjusted(-frame.captured(1).toInt(), -frame.captured(3).toInt(), frame.captured(2).toInt(),
                  frame.captured(4).toInt());
}

// The frame of window once the window manager has framed it and it stays where it is; empty
// when it never was.
QRect lastingFrame(const QWidget& window) {
    QRect last;
    int same = 0;
    lvtest::processEventsUntil([&] {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(40);
        lvtest::processEventsUntil([&] { return !wait.isActive(); }, 200);
        const QRect now = frameOnScreen(window);
        same = !now.isEmpty() && now == last ? same + 1 : 0;
        last = now;
        return same >= 5;
    });
    return same >= 5 ? last : QRect();
}

TEST(FilePanelsDesktop, PanelsOpenCentredOnTheirWindowWithinTheScreen) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();

    const QDir shots(QStringLiteral(LV_DESKTOP_SHOTS_DIR));
    ASSERT_TRUE(shots.mkpath(QStringLiteral(".")));
    struct Place {
        const char* name;
        QRect rect;  // the asking window's inside
    } const places[] = {
        {"middle", QRect(QPoint(), QSize(900, 640)).translated(free.center() - QPoint(450, 320))},
        {"top-left corner", QRect(free.left(), free.top(), 420, 300)},
        {"bottom-right corner", QRect(free.right() - 420, free.bottom() - 300, 420, 300)},
        {"the whole screen", free.adjusted(0, 30, 0, 0)},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QWidget window;
        window.setWindowTitle(QStringLiteral("Asking window"));
        window.setGeometry(place.rect);
        window.show();
        const QRect asking = lastingFrame(window);
        ASSERT_FALSE(asking.isEmpty()) << "the asking window was never framed";
        for (int opening = 0; opening < 3; ++opening) {
            SCOPED_TRACE(opening);
            FilePanelRequest request;
            request.kind =
                opening == 1 ? FilePanelRequest::Kind::OpenFiles : FilePanelRequest::Kind::Save;
            request.title = request.kind == FilePanelRequest::Kind::Save
                                ? QStringLiteral("Save")
                                : QStringLiteral("Select bracketed photos");
            request.directory = folder.path();
            request.proposedName = QStringLiteral("house");
            // The save panel's accessory makes it larger than Qt's own panel.
            QCheckBox accessory(QStringLiteral("Open saved image in: an application with a name"));
            if (request.kind == FilePanelRequest::Kind::Save) request.accessory = &accessory;
            QRect frame;
            QTimer::singleShot(0, [&] {
                auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(panel, nullptr);
                frame = lastingFrame(*panel);
                const QString shot = QStringLiteral("panel-%1.png")
                                         .arg(QString::fromLatin1(place.name).replace(' ', '-'));
                QGuiApplication::primaryScreen()->grabWindow(0).save(shots.filePath(shot));
                panel->reject();
            });
            EXPECT_TRUE(FilePanels::run(request, &window).isEmpty());
            ASSERT_FALSE(frame.isEmpty()) << "no panel";
            const std::string at = std::to_string(frame.x()) + "," + std::to_string(frame.y()) +
                                   " " + std::to_string(frame.width()) + "x" +
                                   std::to_string(frame.height());
            EXPECT_TRUE(free.contains(frame)) << at;
            // Centred on the asking window, as far as the screen allows.
            QRect centred = frame;
            centred.moveCenter(asking.center());
            const int dx =
                std::clamp(centred.left(), free.left(), free.right() + 1 - frame.width()) -
                frame.left();
            const int dy =
                std::clamp(centred.top(), free.top(), free.bottom() + 1 - frame.height()) -
                frame.top();
            EXPECT_LE(std::abs(dx), 1)
                << "the panel at " << at << " lies " << dx << " px off centre";
            EXPECT_LE(std::abs(dy), 1)
                << "the panel at " << at << " lies " << dy << " px off centre";
        }
    }
}

}  // namespace
