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
#include "tests/platform/window_frames.h"
#include "tests/support/desktop.h"

namespace {

using platform::FilePanelRequest;
using platform::FilePanels;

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
        const QRect asking = lvtest::lastingFrame(window);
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
                frame = lvtest::lastingFrame(*panel);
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
