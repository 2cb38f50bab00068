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
#include "tests/support/desktop.h"

namespace {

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
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = true;
            // What lasts: the frame the window manager gives the box, and the box drawn.
            ASSERT_TRUE(lvtest::waitUntilFramed(*box));
            QApplication::processEvents();
            const QRect frame = box->frameGeometry();
            EXPECT_TRUE(screen.contains(frame))
                << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
            EXPECT_GE(frame.width(), platform::alertTitleBarWidth(box->windowTitle()));
            for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
                SCOPED_TRACE(name);
                const auto* label = box->findChild<QLabel*>(name);
                ASSERT_NE(label, nullptr);
                EXPECT_TRUE(lvtest::showsWhole(*label));
                EXPECT_TRUE(lvtest::wrapsAtAReadingWidth(*label));
            }
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            EXPECT_TRUE(shot.save(shots.filePath(QString::fromLatin1(c.shot))));
            box->close();
        });
        platform::Alerts::run(c.title, c.message, c.buttons);
        EXPECT_TRUE(seen);
    }
}

}  // namespace
