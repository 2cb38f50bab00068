/*
 * Tests platform::Alerts, which shows a titled message with a list of buttons and returns the
 * index of the chosen one. Most tests install an Alerts::ScopedHandler that answers in place of a
 * box and records the request. The rest let the real QMessageBox open and reach it through
 * whenBoxOpens, a zero-delay timer that fires once the alert's own modal loop runs. The checks
 * cover hand-off from a worker to the GUI thread, the default button, clamping of answers, handler
 * nesting, box width against the title bar and text, the answer on close, and the palette taken
 * from the program's windows.
 */
#include "platform/alerts.h"

#include <atomic>
#include <thread>
#include <vector>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/platform/alert_checks.h"
#include "tests/platform/gui_application.h"

namespace {

using platform::AlertRequest;
using platform::Alerts;

// A request as the handler saw it, with whether the handler ran on the application's GUI thread.
struct Recorded {
    AlertRequest alert;
    bool onGui;
};

TEST(Alerts, AlertFromAWorkerIsShownOnTheGuiThreadAndAnswered) {
    QApplication& app = lvtest::guiApplication();
    std::vector<Recorded> recorded;
    // The handler answers 1 and records the request, so both the worker's answer and the thread
    // the request was handled on can be checked.
    Alerts::ScopedHandler handler([&](const AlertRequest& alert) {
        recorded.push_back({alert, QThread::currentThread() == app.thread()});
        return 1;
    });
    // -1 marks no answer yet, since a real answer is an index of 0 or more.
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        answer =
            Alerts::run("Error", "Insufficient memory to merge to HDR with deghosting. \r\n\r\n",
                        {"Yes", "No"});
    });
    // The worker waits in Alerts::run while the request is handled on the GUI thread, so events
    // are processed here until its answer arrives, and only then is it joined.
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
    // With no buttons given, the handler must see a single OK.
    EXPECT_EQ(Alerts::run("Error", "text"), 0);
    EXPECT_EQ(seenButtons, QStringList{"OK"});
    // 7 is past the last of two buttons and must come back as 1, the last index; -3 must come back
    // as 0.
    reply = 7;
    EXPECT_EQ(Alerts::run("Question", "text", {"Yes", "No"}), 1);
    reply = -3;
    EXPECT_EQ(Alerts::run("Question", "text", {"Yes", "No"}), 0);
}

TEST(Alerts, ScopedHandlerRestoresThePreviousOne) {
    lvtest::guiApplication();
    Alerts::ScopedHandler outer([](const AlertRequest&) { return 2; });
    {
        // The inner handler answers while it lives; once its scope ends the outer one answers
        // again.
        Alerts::ScopedHandler inner([](const AlertRequest&) { return 1; });
        EXPECT_EQ(Alerts::run("t", "m", {"a", "b", "c"}), 1);
    }
    EXPECT_EQ(Alerts::run("t", "m", {"a", "b", "c"}), 2);
}

// Finds the open message box once the alert's own loop runs, then acts on it.
void whenBoxOpens(std::function<void(QMessageBox&)> act) {
    // A zero-delay single shot fires once control is inside the alert's modal loop, where the box
    // is the active modal widget, so it must be set before Alerts::run is called.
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
        // The alert's title becomes the box's bold text and its message the informative text.
        shownTitle = box.text();
        shownMessage = box.informativeText();
        for (QAbstractButton* b : box.buttons())
            shownButtons << b->text();
        // Clicking the third button must make Alerts::run return 2, that button's index in the
        // list given.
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
        // metrics starts with the application font and takes the informative label's own font when
        // that label is found.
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
        // The box must be at least as wide as alertTitleBarWidth gives for its window title, and
        // the informative label wide enough to hold the longest unbreakable run on one line.
        EXPECT_GE(width, platform::alertTitleBarWidth(windowTitle));
        EXPECT_GE(labelWidth, metrics.horizontalAdvance(c.longest));
    }
}

// Every alert the program shows, with its longest values in place of the placeholders: the
// box shows its bold and its informative text whole, wraps a long text at a width that reads
// (never a column of a word or two), lies within the screen and is as wide as its title bar.
TEST(Alerts, EveryAlertOfTheProgramShowsAllOfItsText) {
    lvtest::guiApplication();
    const QString path =
        QStringLiteral("/home/user/Pictures/2026-12-15 Kitchen/DSC_0412_DSC_0416_1280x963.jpg");
    const QString note = QStringLiteral("(Note: You can switch this prompt off in Preferences)");
    const QStringList yesNo{"Yes", "No"}, replace{"Replace", "Cancel"};
    struct Case {
        QString title, message;
        QStringList buttons = {};
    };
    const Case cases[] = {
        // The noise question, for a set and for one photo.
        {"Do you want to reduce the noise on your bracketed photos before processing?",
         "Noise reduction adds processing times, but is recommended if your photos are RAW "
         "files.\n\n" +
             note,
         yesNo},
        {"Do you want to reduce noise on your image before tone mapping it?", "\n" + note, yesNo},
        // Step 1: taking photos in, and Next.
        {"Error", "Lumivex Aurel VK can merge a maximum of 19 photos per bracketed set."},
        {"Information", "Lumivex Aurel VK can merge a maximum of 19 photos per bracketed set."},
        {"Error", "All images should have the same file extension.\r\n\r\n"},
        {"Error", "Could not read DSC_0412_DSC_0416_1280x963.jpg\r\n"},
        {"Error", "Could not read " + path + "\r\n"},
        {"Error", "Could not get image information for DSC_0412_DSC_0416_1280x963.jpg\r\n"},
        {"Error",
         "Images do not have the same dimension - first image is 10000x10000 but image "
         "# 19 is 10000x10000"},
        {"Error", "Images do not have the same number of channels"},
        {"Error", "Images do not have the same number of bits per channel. "},
        {"Error",
         "DSC_0412_DSC_0416_1280x963.jpg is too small to process - it is 238609294x9 but "
         "photos must be at least 10x10"},
        {"Error", "Please select at least one of the photos to proceed further"},
        {"Error", "The underexposed photo is too dark. Lumivex won't be able to use it."},
        {"Error", "The underexposed photos are too dark. Lumivex won't be able to use them."},
        {"Error", "Could not merge images to HDR - return code is: -2147483648"},
        // The merge, fusion and full-size processing.
        {"Error", "Insufficient memory to merge to HDR with deghosting. \r\n\r\n"},
        {"Error", "Error when merging to HDR with deghosting - error code is: -2147483648"},
        {"Error", "Insufficient memory for chromatic aberrations reduction"},
        {"Error", "Insufficient memory for noise reduction"},
        {"Error", "Insufficient memory to fuse images"},
        {"Error", "Error with exposure fusion"},
        {"Error", "Could not process image at full resolution - return code is: -2147483648"},
        // Step 2's presets.
        {"Error", "Error found when reading XMP file.\r\n\r\n"},
        {"Error", "File name none is reserved. Please choose another one.\r\n\r\n"},
        {"\"Kitchen at dusk, all lamps on.xmp\" already exists. Do you want to replace it?",
         "A preset with the same name already exists in that folder. Replacing it will "
         "overwrite its settings.",
         replace},
        {"Error", "Could not save file " + path + " \r\nError code: -2147483648"},
        // Step 3 and saving.
        {"Error",
         "The picture could not be cropped, so it was not saved. Try again, or undo "
         "the crop to save the whole picture."},
        {"Error",
         "The adjustments could not be applied to the full-size picture, so it was not "
         "saved. Please try again."},
        {"\"DSC_0412_DSC_0416_1280x963.jpg\" is a folder.", "Choose another name for the picture."},
        {"\"DSC_0412_DSC_0416_1280x963.jpg\" is one of the photos of this job.",
         "Saving over it would lose the photo. Choose another name or another folder for the "
         "picture."},
        {"DSC_0412_DSC_0416_1280x963.jpg already exists. Do you want to replace it?",
         "A file or folder with the same name already exists in 2026-12-15 Kitchen. Replacing "
         "it will overwrite its current contents.",
         replace},
        {"Error", "Could not save image file: " + path + "\r\nError code is: -2147483648"},
        {"Error", "Could not save file " + path +
                      " \r\nError code: -1\nThe disk is full: no space left on the device"},
        // The application and its help.
        {"About Lumivex Aurel VK", "Lumivex Aurel VK\nVersion 1.0.0"},
        {"The web page could not be opened.",
         "No web browser could be started. The page's address is:\n\n"
         "https://lumivex.example/aurel-vk/video-tutorials"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " / " + c.message.toStdString());
        int titleBar = 0;
        whenBoxOpens([&](QMessageBox& box) {
            // titleBar stays 0 unless a box opened, which the check after Alerts::run relies on.
            titleBar = platform::alertTitleBarWidth(box.windowTitle());
            const QRect screen = box.screen()->availableGeometry();
            EXPECT_GE(box.width(), titleBar);
            // The box must not exceed the width of the screen's available area, even for the
            // longest path.
            EXPECT_LE(box.width(), screen.width());
            lvtest::expectTextsWhole(box);
            box.close();
        });
        Alerts::run(c.title, c.message, c.buttons);
        EXPECT_GT(titleBar, 0) << "no message box";
    }
}

TEST(Alerts, ClosingTheMessageBoxChoosesCancel) {
    lvtest::guiApplication();
    whenBoxOpens([](QMessageBox& box) { box.close(); });
    // Closing answers 1 in both lists: the index of Cancel in the first, and in the second, which
    // has no Cancel, the index of No.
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
    // The dark palette belongs to the active window, and the box opened next must show its Window
    // colour.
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
    // With no active window, the window still shown is the only source of the colour, so the box
    // must still come out dark.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    shown = QColor();
    whenBoxOpens(look);
    Alerts::run("Error", "text");
    EXPECT_EQ(shown, QColor(62, 62, 62));
}

}  // namespace
