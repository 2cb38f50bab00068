/*
 * Tests for ProgressLVA, the window that turns progress reports (QVariantMaps of text, description
 * and status) into a status line, a description, a bar and a band drawn across the application
 * icon. Reports reach it in two ways: directly through receiveProgressUpdateNotif, or, once
 * startObserving has run, as kProgressReportUpdated posts to the default NotificationCenter from
 * any thread. The fixture resets AppIcon before and after each test, so an icon left by one test
 * cannot make another pass or fail.
 */
#include "app/progress_lva.h"

#include <memory>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "adjust/vexo_misc_utils.h"
#include "imaging/merge/progress_report.h"
#include "platform/app_icon.h"
#include "platform/notification_center.h"
#include "tests/platform/gui_application.h"

namespace {

using platform::AppIcon;

// The test image uses the same size as the application icon, so the half-done test can compare the
// shown icon pixel by pixel.
constexpr int kSize = AppIcon::kSize;
// This must differ from the band's white and grey, so each pixel shows whether it belongs to the
// icon or to the band.
const QColor kIconColour(20, 40, 160);

// The icon is a single colour, so every pixel above the band has a known expected value.
QImage plainIcon() {
    QImage icon(kSize, kSize, QImage::Format_ARGB32);
    icon.fill(kIconColour);
    return icon;
}

class ProgressWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        lvtest::guiApplication();
        // The opening test expects no icon image until the first report, which only holds if
        // nothing is left over from an earlier test.
        AppIcon::reset();
    }
    void TearDown() override { AppIcon::reset(); }
    // The window keeps this image's address, so it is a fixture member that outlives each window
    // the tests create.
    QImage icon = plainIcon();
};

TEST_F(ProgressWindowTest, OpensStyledWithItsTitleExplanationAndABarAtOne) {
    ProgressLVA window(&icon);
    EXPECT_EQ(window.windowTitle(), "Proceeding to Step 3");
    EXPECT_EQ(window.explanation(),
              "Lumivex Aurel VK is now making the full-size image so that you can add a finishing "
              "touch and save it. This may take a while as the tasks are performed at full "
              "resolution.");
    EXPECT_EQ(window.description(), "");
    EXPECT_EQ(window.statusLine(), "");
    EXPECT_FALSE(window.barIsIndeterminate());
    EXPECT_DOUBLE_EQ(window.barValue(), 1.0);
    EXPECT_EQ(window.palette().color(QPalette::Window), adjust::greyOf256(62));
    // Opening the window alone must not change the application icon; only a status report does.
    EXPECT_TRUE(AppIcon::currentImage().isNull());
}

// Each case starts from a window that already has text "Aligning...", description "before" and
// status 30. The cases show these rules: a missing text keeps the status line; a missing
// description clears it; "none" keeps it; status 0 or below makes the bar indeterminate but keeps
// its value; status 100 keeps the value; a numeric string is parsed; NaN, infinities and
// non-numbers change nothing, not even the icon.
TEST_F(ProgressWindowTest, EachReportChangesWhatItCarries) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        QVariantMap report;
        const char* status;
        const char* description;
        bool indeterminate;
        double value;
        bool iconChanged;
    } const cases[] = {
        {"text, no description, no status",
         {{"progressText", "Merging to HDR..."}},
         "Merging to HDR...",
         "",
         false,
         30,
         false},
        {"no text, description none",
         {{"progressDescription", "none"}},
         "Aligning...",
         "before",
         false,
         30,
         false},
        {"description text",
         {{"progressDescription", "Tone mapping the image."}},
         "Aligning...",
         "Tone mapping the image.",
         false,
         30,
         false},
        {"status 100 keeps the value",
         {{"progressStatus", 100.0f}},
         "Aligning...",
         "",
         false,
         30,
         true},
        {"status 50", {{"progressStatus", 50.0f}}, "Aligning...", "", false, 50, true},
        {"status 0", {{"progressStatus", 0.0f}}, "Aligning...", "", true, 30, true},
        {"status -1", {{"progressStatus", -1}}, "Aligning...", "", true, 30, true},
        {"status 12.5 as text", {{"progressStatus", "12.5"}}, "Aligning...", "", false, 12.5, true},
        {"status NaN", {{"progressStatus", nan}}, "Aligning...", "", false, 30, false},
        {"status infinite", {{"progressStatus", -inf}}, "Aligning...", "", false, 30, false},
        {"status not a number", {{"progressStatus", "half"}}, "Aligning...", "", false, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh window, so no case depends on what an earlier case left behind.
        ProgressLVA window(&icon);
        window.receiveProgressUpdateNotif({{"progressText", "Aligning..."},
                                           {"progressDescription", "before"},
                                           {"progressStatus", 30.0f}});
        // The setup report at 30 already draws on the icon, so the icon is reset here; otherwise
        // every case would appear to change it.
        AppIcon::reset();
        window.receiveProgressUpdateNotif(c.report);
        EXPECT_EQ(window.statusLine(), c.status);
        EXPECT_EQ(window.description(), c.description);
        EXPECT_EQ(window.barIsIndeterminate(), c.indeterminate);
        EXPECT_DOUBLE_EQ(window.barValue(), c.value);
        EXPECT_EQ(!AppIcon::currentImage().isNull(), c.iconChanged);
    }
}

TEST_F(ProgressWindowTest, HalfDoneDrawsTheLeftHalfOfTheBandWhite) {
    ProgressLVA window(&icon);
    window.receiveProgressUpdateNotif({{"progressStatus", 50.0f}});
    const QImage shown = AppIcon::currentImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), QSize(kSize, kSize));
    // The shown image must equal the fixture's icon, which the window was given by address, so the
    // band is expected to be drawn into that same image.
    EXPECT_EQ(shown, icon.convertToFormat(QImage::Format_ARGB32));
    // The band covers the bottom kIconBandHeight rows; every row above it must keep the icon
    // colour.
    const int bandTop = kSize - ProgressLVA::kIconBandHeight;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // At 50, columns before 64 are expected to be white and the rest grey.
            const QColor expected = y < bandTop ? kIconColour
                                    : x < 64    ? QColor(Qt::white)
                                                : QColor(128, 128, 128);
            ASSERT_EQ(shown.pixelColor(x, y), expected) << x << ", " << y;
        }
    }
    // A later report paints over the band: nothing of the first is left.
    window.receiveProgressUpdateNotif({{"progressStatus", 25.0f}});
    // At 25 the white part ends near column 32. Column 40, which was white at 50, must now be
    // grey, so the band is redrawn in full rather than added to.
    EXPECT_EQ(AppIcon::currentImage().pixelColor(40, kSize - 1), QColor(128, 128, 128));
    EXPECT_EQ(AppIcon::currentImage().pixelColor(31, kSize - 1), QColor(Qt::white));
}

TEST_F(ProgressWindowTest, ReportsFromAWorkerAreShownOnTheGuiThreadInPostingOrder) {
    ProgressLVA window(&icon);
    window.startObserving();
    std::vector<int> shown;
    bool allOnGui = true;
    // The slot records each report's text as a number and checks that it runs on the GUI thread.
    QObject::connect(&window, &ProgressLVA::reportShown, [&](const QVariantMap& report) {
        shown.push_back(report.value(kProgressTextKey).toInt());
        allOnGui = allOnGui && QThread::currentThread() == qApp->thread();
    });
    constexpr int kReports = 1000;
    std::thread worker([] {
        for (int i = 0; i < kReports; ++i) {
            platform::NotificationCenter::defaultCenter().post(
                kProgressReportUpdated, nullptr,
                {{kProgressTextKey, QString::number(i)}, {kProgressStatusKey, i / 10.0f}});
        }
    });
    worker.join();
    // Posts from the worker are queued for the GUI thread, so events must be processed until all
    // 1000 have arrived.
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return shown.size() == kReports; }));
    std::vector<int> expected(kReports);
    for (int i = 0; i < kReports; ++i)
        expected[i] = i;
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(allOnGui);
    EXPECT_EQ(window.statusLine(), "999");
    // The last status is 999 / 10.0f. It is compared with the float 99.9f, not the double 99.9,
    // because the status is carried as a float.
    EXPECT_DOUBLE_EQ(window.barValue(), 99.9f);
}

TEST_F(ProgressWindowTest, AfterTheWindowIsGoneReportsChangeNothingAndTheIconIsTheDefault) {
    auto window = std::make_unique<ProgressLVA>(&icon);
    window->startObserving();
    // A post from the GUI thread is expected to act at once: the next line checks the icon without
    // processing any events.
    platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, nullptr,
                                                       {{kProgressStatusKey, 40.0f}});
    EXPECT_FALSE(AppIcon::currentImage().isNull());
    // Reports posted by a worker and still queued when the window goes.
    std::thread worker([] {
        for (int i = 0; i < 10; ++i)
            platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, nullptr,
                                                               {{kProgressStatusKey, 60.0f}});
    });
    worker.join();
    // The window is destroyed while the worker's ten reports are still queued; they must not
    // redraw the icon afterwards.
    window.reset();
    EXPECT_TRUE(AppIcon::currentImage().isNull());
    EXPECT_EQ(QGuiApplication::windowIcon().cacheKey(), AppIcon::defaultIcon().cacheKey());
    // Posts made after the window is gone must also leave the icon untouched.
    platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, nullptr,
                                                       {{kProgressStatusKey, 80.0f}});
    QCoreApplication::processEvents();
    EXPECT_TRUE(AppIcon::currentImage().isNull());
}

TEST_F(ProgressWindowTest, StopObservingLeavesTheWindowAsItStands) {
    ProgressLVA window(&icon);
    window.startObserving();
    // As above, this post from the GUI thread takes effect before stopObserving, so its text is
    // what remains shown.
    platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, nullptr,
                                                       {{kProgressTextKey, "Fusing images..."}});
    window.stopObserving();
    EXPECT_FALSE(window.isObserving());
    platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, nullptr,
                                                       {{kProgressTextKey, "Tone mapping..."}});
    QCoreApplication::processEvents();
    EXPECT_EQ(window.statusLine(), "Fusing images...");
}

}  // namespace
