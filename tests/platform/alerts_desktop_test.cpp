// Alerts under a real window manager, over a window as large as the program's step 2: each box
// is framed whole within the screen, its frame wide enough for the title the window manager
// draws, and its bold and informative texts show whole, a long text wrapped at a width that
// reads. A screenshot of the screen with each box is kept in LV_DESKTOP_SHOTS_DIR.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "platform/alerts.h"
#include "tests/platform/alert_checks.h"
#include "tests/platform/gui_application.h"
#include "tests/platform/window_frames.h"
#include "tests/support/desktop.h"

namespace {

/// What lasts of a box on screen, its frame read from the X server: the frame within the screen
/// and wide enough for its title, its texts whole and wrapped at a width that reads. Keeps a
/// screenshot in shot.
void checkBox(QMessageBox& box, const QRect& screen, const QString& shot) {
    const QRect frame = lvtest::lastingFrame(box);
    ASSERT_FALSE(frame.isEmpty());
    QApplication::processEvents();
    EXPECT_TRUE(screen.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_GE(frame.width(), platform::alertTitleBarWidth(box.windowTitle()));
    lvtest::expectTextsWhole(box);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shot));
}

TEST(AlertsDesktop, BoxesShowTheirTextsWholeWithinTheScreen) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    const QDir shots(QStringLiteral(LV_DESKTOP_SHOTS_DIR));
    ASSERT_TRUE(shots.mkpath(QStringLiteral(".")));

    QWidget window;
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(62, 62, 62));
    dark.setColor(QPalette::WindowText, QColor(237, 237, 237));
    dark.setColor(QPalette::Button, QColor(80, 80, 80));
    dark.setColor(QPalette::ButtonText, QColor(237, 237, 237));
    window.setPalette(dark);
    window.setWindowTitle(QStringLiteral("Lumivex Aurel VK"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window.resize(std::min(1180, screen.width() - 40), std::min(760, screen.height() - 60));
    window.move(screen.center() - window.rect().center());
    window.show();
    ASSERT_TRUE(lvtest::waitUntilFramed(window));

    struct Case {
        const char* shot;
        QString title, message;
        QStringList buttons = {};
    } const cases[] = {
        {"alert-noise-question.png",
         "Do you want to reduce the noise on your bracketed photos before processing?",
         "Noise reduction adds processing times, but is recommended if your photos are RAW "
         "files.\n\n(Note: You can switch this prompt off in Preferences)",
         {"Yes", "No"}},
        {"alert-save-failed.png", "Error",
         "Could not save image file: /home/user/Pictures/2026-12-15 Kitchen/"
         "DSC_0412_DSC_0416_1280x963.jpg\r\nError code is: -1"},
        {"alert-replace.png",
         "DSC_0412_DSC_0416_1280x963.jpg already exists. Do you want to replace it?",
         "A file or folder with the same name already exists in 2026-12-15 Kitchen. Replacing "
         "it will overwrite its current contents.",
         {"Replace", "Cancel"}},
        {"alert-short.png", "Error", "Error with exposure fusion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        // Looks for the box until it is up, and closes it whatever the checks found, so that a
        // look made before the box shows, or a failed check, cannot leave it waiting.
        bool seen = false;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || seen) return;
            seen = true;
            look.stop();
            checkBox(*box, screen, shots.filePath(QString::fromLatin1(c.shot)));
            box->close();
        });
        look.start();
        platform::Alerts::run(c.title, c.message, c.buttons);
        look.stop();
        EXPECT_TRUE(seen);
    }
}

}  // namespace
