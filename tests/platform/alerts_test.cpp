#include "platform/alerts.h"

#include <atomic>
#include <thread>
#include <vector>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"

namespace {

using platform::AlertRequest;
using platform::Alerts;

struct Recorded {
    AlertRequest alert;
    bool onGui;
};

TEST(Alerts, AlertFromAWorkerIsShownOnTheGuiThreadAndAnswered) {
    QApplication& app = lvtest::guiApplication();
    std::vector<Recorded> recorded;
    Alerts::ScopedHandler handler([&](const AlertRequest& alert) {
        recorded.push_back({alert, QThread::currentThread() == app.thread()});
        return 1;
    });
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer =
            Alerts::run("Error", "Insufficient memory to merge to HDR with deghosting. \r\n\r\n",
                        {"Yes", "No"});
    });
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return answer.load() >= 0; }));
    worker.join();
    EXPECT_EQ(answer, 1);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].onGui);
    EXPECT_EQ(recorded[0].alert.title, QStringLiteral("Error"));
    EXPECT_EQ(recorded[0].alert.message,
              QStringLiteral("Insufficient memory to merge to HDR with deghosting. \r\n\r\n"));
    EXPECT_EQ(recorded[0].alert.buttons, (QStringList{"Yes", "No"}));
}

TEST(Alerts, ButtonsDefaultToOkAndAnswersStayWithinThem) {
    lvtest::guiApplication();
    QStringList seenButtons;
    int reply = 0;
    Alerts::ScopedHandler handler([&](const AlertRequest& alert) {
        seenButtons = alert.buttons;
        return reply;
    });
    EXPECT_EQ(Alerts::run("Error", "text"), 0);
    EXPECT_EQ(seenButtons, QStringList{"OK"});
    reply = 7;
    EXPECT_EQ(Alerts::run("Question", "text", {"Yes", "No"}), 1);
    reply = -3;
    EXPECT_EQ(Alerts::run("Question", "text", {"Yes", "No"}), 0);
}

TEST(Alerts, ScopedHandlerRestoresThePreviousOne) {
    lvtest::guiApplication();
    Alerts::ScopedHandler outer([](const AlertRequest&) { return 2; });
    {
        Alerts::ScopedHandler inner([](const AlertRequest&) { return 1; });
        EXPECT_EQ(Alerts::run("t", "m", {"a", "b", "c"}), 1);
    }
    EXPECT_EQ(Alerts::run("t", "m", {"a", "b", "c"}), 2);
}

// Finds the open message box once the alert's own loop runs, then acts on it.
void whenBoxOpens(std::function<void(QMessageBox&)> act) {
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(*box);
    });
}

TEST(Alerts, MessageBoxShowsTheTextsAndReturnsTheClickedButton) {
    lvtest::guiApplication();
    QStringList shownButtons;
    QString shownTitle, shownMessage;
    whenBoxOpens([&](QMessageBox& box) {
        shownTitle = box.text();
        shownMessage = box.informativeText();
        for (QAbstractButton* b : box.buttons())
            shownButtons << b->text();
        box.buttons().at(2)->click();
    });
    EXPECT_EQ(Alerts::run("Error", "Error with exposure fusion", {"OK", "Retry", "Quit"}), 2);
    EXPECT_EQ(shownTitle, QStringLiteral("Error"));
    EXPECT_EQ(shownMessage, QStringLiteral("Error with exposure fusion"));
    EXPECT_EQ(shownButtons, (QStringList{"OK", "Retry", "Quit"}));
}

// A short alert is as wide as the title bar its window title needs, and a long path stays on
// one line as long as the screen allows.
TEST(Alerts, TheBoxIsWideEnoughForItsTitleAndItsLongestWord) {
    lvtest::guiApplication();
    const QString path =
        QStringLiteral("/home/user/Pictures/2026-12-15 Kitchen/DSC_0412_DSC_0416_1280x963.jpg");
    struct Case {
        const char* name;
        QString title, message, longest;
    } const cases[] = {
        {"a word", "Error", "Could not save.", "save."},
        {"a path", "Error", "Could not save image file: " + path + "\r\nError code is: -1", path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int width = 0, labelWidth = 0;
        QString windowTitle;
        QFontMetrics metrics(QApplication::font());
        whenBoxOpens([&](QMessageBox& box) {
            width = box.width();
            windowTitle = box.windowTitle();
            const auto* info = box.findChild<QLabel*>("qt_msgbox_informativelabel");
            if (info) {
                labelWidth = info->width();
                metrics = info->fontMetrics();
            }
            box.close();
        });
        Alerts::run(c.title, c.message);
        EXPECT_GE(width, platform::alertTitleBarWidth(windowTitle));
        EXPECT_GE(labelWidth, metrics.horizontalAdvance(c.longest));
    }
}

TEST(Alerts, ClosingTheMessageBoxChoosesCancel) {
    lvtest::guiApplication();
    whenBoxOpens([](QMessageBox& box) { box.close(); });
    EXPECT_EQ(Alerts::run("Reduce noise?", "text", {"Yes", "Cancel", "No"}), 1);
    whenBoxOpens([](QMessageBox& box) { box.close(); });
    EXPECT_EQ(Alerts::run("Reduce noise?", "text", {"Yes", "No"}), 1);
}

TEST(Alerts, TheBoxTakesTheLookOfTheActiveWindow) {
    lvtest::guiApplication();
    QWidget window;
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(62, 62, 62));
    window.setPalette(dark);
    window.show();
    QApplication::setActiveWindow(&window);
    QColor shown;
    const auto look = [&](QMessageBox& box) {
        shown = box.palette().color(QPalette::Window);
        box.close();
    };
    whenBoxOpens(look);
    Alerts::run("Error", "text");
    EXPECT_EQ(shown, QColor(62, 62, 62));

    // Between two windows of a job none is active: the one still shown lends its look.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    shown = QColor();
    whenBoxOpens(look);
    Alerts::run("Error", "text");
    EXPECT_EQ(shown, QColor(62, 62, 62));
}

}  // namespace
