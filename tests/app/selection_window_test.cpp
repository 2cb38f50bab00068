// The step-1 window on the offscreen platform: the list drawn in its box (frames in Qt's
// coordinates), the check boxes' clicks, Return on Browse or Next, the closed window's
// controller, and where the window opens.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "adjust/custom_controls.h"
#include "app/selection_window.h"
#include "platform/alerts.h"
#include "platform/file_panels.h"
#include "platform/html_view.h"
#include "platform/notification_center.h"
#include "tests/app/gui_defaults_fixture.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"

namespace lvtest_app {
namespace {

// A controller over the fixture's defaults and the main bundle, and a window over both. The quiet
// handler answers every alert with 0, so no alert can block a test.
class StepOneWindow : public GuiDefaultsTest {
  protected:
    void SetUp() override {
        GuiDefaultsTest::SetUp();
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
        window = std::make_unique<SelectionWindow>(*controller, *defaults);
    }
    // Destroyed in the reverse order of their dependence: the window before the controller it was
    // built on, and both before the defaults.
    void TearDown() override {
        window.reset();
        controller.reset();
        defaults.reset();
        GuiDefaultsTest::TearDown();
    }
    /// n decoded 1200 x 800 JPEGs (thumbnails 180 x 120, drawn 120 x 80).
    QStringList photos(int n, const std::string& prefix = "p") {
        // One encoded photo is written under n names: prefix0.jpg, prefix1.jpg, and so on.
        const Bytes bytes = make_jpeg({1200, 800, 3, 0, true});
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            const std::string p = path((prefix + std::to_string(i) + ".jpg").c_str());
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            paths << QString::fromStdString(p);
        }
        return paths;
    }
    /// Adds photos through the scripted open panel in a list box of box size.
    void browse(const QStringList& paths, QSize box) {
        // The box's size is fixed before the window is shown, so the frames the tests expect
        // depend only on the number of photos.
        window->sourceBox()->setFixedSize(box);
        window->show();
        QApplication::processEvents();
        // Scoped to this call, so later clicks on Browse meet the test's own handler or the
        // default one.
        platform::FilePanels::ScopedHandler panel(
            [&](const platform::FilePanelRequest&) { return paths; });
        window->browseButton()->click();
        QApplication::processEvents();
    }
    std::vector<QRect> frames(const char* className) const {
        // Direct children of the list box that inherit className, in child order, with their
        // geometry in the box's coordinates.
        std::vector<QRect> out;
        for (QWidget* w : window->sourceBox()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->inherits(className)) out.push_back(w->geometry());
        return out;
    }

    std::unique_ptr<ImageSelectionController> controller;
    std::unique_ptr<SelectionWindow> window;
    platform::Alerts::ScopedHandler quiet{[](const platform::AlertRequest&) { return 0; }};
};

TEST_F(StepOneWindow, ThreePhotosDrawInOneColumnWithCheckBoxes) {
    browse(photos(3), {400, 360});
    const auto images = frames("QLabel");
    const auto boxes = frames("QAbstractButton");
    ASSERT_EQ(images.size(), 3u);
    ASSERT_EQ(boxes.size(), 3u);
    // Rows are 110 apart: images start at 30, 140 and 250, and each check box sits 30 below its
    // image's top, to the left of it at x 55.
    const int imageTops[] = {30, 140, 250}, boxTops[] = {60, 170, 280};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(images[k], QRect(85, imageTops[k], 120, 80));
        EXPECT_EQ(boxes[k], QRect(55, boxTops[k], 30, 20));
    }
    // After photos are added, the window shows tab 1.
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
    EXPECT_FALSE(window->refreshLabel()->isVisible());
    EXPECT_TRUE(window->recommendationsButton()->isVisible());
    EXPECT_TRUE(window->recommendationsButton()->isEnabled());
    EXPECT_EQ(window->nextButton()->text(), "Next: Merge && Adjust");
}

TEST_F(StepOneWindow, LayoutsForOneAndEightPhotosAndARedraw) {
    browse(photos(1), {400, 360});
    ASSERT_EQ(frames("QLabel").size(), 1u);
    EXPECT_EQ(frames("QLabel")[0].x(), 85);
    // A single photo is drawn without a check box, and the exposure check is hidden.
    EXPECT_TRUE(frames("QAbstractButton").empty());
    EXPECT_FALSE(window->recommendationsButton()->isVisible());
    // "&&" shows a literal "&" on the button; one photo leads to Preview, several to Merge.
    EXPECT_EQ(window->nextButton()->text(), "Next: Preview && Adjust");

    // The second batch redraws the whole list: two columns, no view of the first drawing left.
    window->sourceBox()->setFixedSize(300, 500);
    QApplication::processEvents();
    platform::FilePanels::ScopedHandler panel(
        [&](const platform::FilePanelRequest&) { return photos(7, "b"); });
    window->browseButton()->click();
    QApplication::processEvents();
    const auto images = frames("QLabel");
    ASSERT_EQ(images.size(), 8u);
    EXPECT_EQ(frames("QAbstractButton").size(), 8u);
    for (const QRect& r : images)
        EXPECT_EQ(r.width(), 95);
    // Eight photos in a 300 x 500 box make columns of four at width 95: images 0 and 3 share a
    // column, and image 4 starts the next one.
    EXPECT_EQ(images[0].x(), images[3].x());
    EXPECT_GT(images[4].x(), images[0].x());
}

TEST_F(StepOneWindow, ClickingABoxTogglesOnlyItAndReturnFollowsNext) {
    browse(photos(2), {400, 360});
    auto* box = window->sourceBox()->findChild<QAbstractButton*>("sourceCheckBox1");
    ASSERT_NE(box, nullptr);
    // Both boxes start on, so clicking sourceCheckBox1 turns off only the second photo.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), (QList<int>{1, 0}));
    QTest::mouseClick(window->sourceBox()->findChild<QAbstractButton*>("sourceCheckBox0"),
                      Qt::LeftButton);
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::checkbox), (QList<int>{0, 0}));
    EXPECT_TRUE(window->nextButton()->isVisible());

    // Next with no box on asks for a photo.
    QStringList alerts;
    platform::Alerts::ScopedHandler recorder([&](const platform::AlertRequest& r) {
        alerts << r.message;
        return 0;
    });
    QSignalSpy next(window->nextButton(), &QPushButton::clicked);
    // Return presses the visible Next button; with every box off, Next answers with the alert.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(next.count(), 1);
    EXPECT_EQ(alerts, QStringList{"Please select at least one of the photos to proceed further"});

    // With Next hidden, Return opens the panel again.
    controller->showResultAndNext(false);
    int panels = 0;
    platform::FilePanels::ScopedHandler panel([&](const platform::FilePanelRequest&) {
        ++panels;
        return QStringList();
    });
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(next.count(), 1);
}

TEST_F(StepOneWindow, BoxesAndExposureCheckAreDisabledWhileTheJobRuns) {
    browse(photos(2), {400, 360});
    // A nonzero value marks the job as running; 0 below ends it and enables the exposure check
    // again.
    controller->setDuringProcessAndSave(1);
    EXPECT_FALSE(window->recommendationsButton()->isEnabled());
    for (auto* b : window->sourceBox()->findChildren<QAbstractButton*>())
        EXPECT_FALSE(b->isEnabled());
    controller->setDuringProcessAndSave(0);
    EXPECT_TRUE(window->recommendationsButton()->isEnabled());
}

TEST_F(StepOneWindow, ExposureCheckShowsTheReportInPlaceOfTheHint) {
    browse(photos(2), {400, 360});
    EXPECT_FALSE(window->recommendationsBox()->isVisible());
    QTest::mouseClick(window->recommendationsButton(), Qt::LeftButton);
    EXPECT_TRUE(window->recommendationsBox()->isVisible());
    EXPECT_TRUE(window->reportView()->toPlainText().contains(
        "After checking the selected photos, it appears that:"));
    // A new list hides it again.
    controller->resetImageSelection();
    EXPECT_FALSE(window->recommendationsBox()->isVisible());
}

TEST_F(StepOneWindow, StepOneButtonsFollowTheJob) {
    browse(photos(2), {400, 360});
    // false disables Next, Restart and Browse together; true enables them again.
    controller->handleStateStep1Buttons(false);
    EXPECT_FALSE(window->nextButton()->isEnabled());
    EXPECT_FALSE(window->restartButton()->isEnabled());
    EXPECT_FALSE(window->browseButton()->isEnabled());
    controller->handleStateStep1Buttons(true);
    EXPECT_TRUE(window->nextButton()->isEnabled());
}

TEST_F(StepOneWindow, ClosedWindowsControllerIgnoresLaterFiles) {
    window->show();
    // After a close made by the program, the controller stops observing, so a later drag onto the
    // icon adds nothing.
    window->closeByProgram();
    EXPECT_FALSE(controller->isObserving());
    platform::NotificationCenter::defaultCenter().post("draggedFilesToIcon", nullptr,
                                                       {{"draggedFiles", photos(1)}});
    QApplication::processEvents();
    EXPECT_TRUE(controller->sourcePath().isEmpty());
    // The program's close stores no position.
    EXPECT_FALSE(defaults->contains(SelectionWindow::kPositionKey));
}

TEST_F(StepOneWindow, OpensAtTheStoredCornerOrTheDefaultPlace) {
    // The fallback is the primary screen's available top-left corner, moved 50 down and 50 right.
    const QPoint fallback =
        QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(50, 50);
    EXPECT_EQ(SelectionWindow::initialTopLeft(*defaults), fallback);
    defaults->setArray(SelectionWindow::kPositionKey, {120.0f, 90.0f});
    EXPECT_EQ(SelectionWindow::initialTopLeft(*defaults), QPoint(120, 90));
    // A corner on no screen, and an array that lacks its second value, both fall back.
    defaults->setArray(SelectionWindow::kPositionKey, {-40000.0f, 90.0f});
    EXPECT_EQ(SelectionWindow::initialTopLeft(*defaults), fallback);
    defaults->setArray(SelectionWindow::kPositionKey, {120.0f});
    EXPECT_EQ(SelectionWindow::initialTopLeft(*defaults), fallback);
}

}  // namespace
}  // namespace lvtest_app
