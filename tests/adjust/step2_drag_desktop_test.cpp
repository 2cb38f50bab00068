// A slider dragged over the step-2 window under a real window manager, with "Refresh the preview
// while a slider moves" on, at the largest zoom: the pointer presses the slider's knob and moves
// it 2 pixels every 60 ms for 2 s (xdotool, from outside, as a hand does), then lets go. The
// preview changes while the slider is held, and after the release it shows the picture at rest:
// the same picture a refresh at rest of the same settings gives.
//
// The photos are the job fixture's, 1200 x 800, or of the size LV_STEP2_DRAG_PHOTOS gives
// ("6000x4000" for 24 MP photos). A screenshot of the screen while the slider is held and after
// its release is kept in LV_STEP2_DRAG_SHOTS_DIR, and each drag prints the pictures it showed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionSlider>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "imaging/core/core.h"
#include "objects/image_dims.h"
#include "objects/tonemap/tone_map.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "tests/platform/gui_application.h"
#include "tests/platform/window_frames.h"
#include "tests/support/desktop.h"
#include "tests/support/step2_job.h"
#include "tests/support/temp_dir.h"

namespace {

void xdotool(const QStringList& args) {
    QProcess::execute(QStringLiteral("xdotool"), args);
}

// Runs the GUI thread's events for ms milliseconds: the hand's pace.
void runEventsFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    lvtest::processEventsUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

// Runs events until done() holds; the bound only keeps a stuck render from holding the run.
bool runEventsUntil(const std::function<bool()>& done, int seconds = 300) {
    return lvtest::processEventsUntil(done, seconds * 1000);
}

// The knob's centre on the screen, where the slider's style takes a press as one on the knob.
QPoint knobOnScreen(const QSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    option.tickPosition = slider.tickPosition();
    option.tickInterval = slider.tickInterval();
    option.upsideDown = slider.orientation() == Qt::Horizontal
                            ? slider.invertedAppearance() != (option.direction == Qt::RightToLeft)
                            : !slider.invertedAppearance();
    if (slider.orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    const QRect knob = slider.style()->subControlRect(QStyle::CC_Slider, &option,
                                                      QStyle::SC_SliderHandle, &slider);
    return slider.mapToGlobal(knob.center());
}

class Step2DragDesktop : public lvtest::TempDirTest {};

TEST_F(Step2DragDesktop, ADraggedSliderShowsThePreviewChangingAndThePictureAtRestAfterItsRelease) {
    LV_REQUIRE_DESKTOP();
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool not installed (scripts/install-deps installs it)";
    lvtest::guiApplication();
    const QDir shots(QStringLiteral(LV_STEP2_DRAG_SHOTS_DIR));
    ASSERT_TRUE(shots.mkpath(QStringLiteral(".")));

    lvtest::Step2JobOptions options;
    options.photos = 3;
    options.photoSize = QSize(1200, 800);
    options.profile = lvtest::Step2Profile::kAdobe;
    if (const char* size = std::getenv("LV_STEP2_DRAG_PHOTOS")) {
        const QStringList sides = QString::fromLatin1(size).split('x');
        if (sides.size() == 2) options.photoSize = QSize(sides[0].toInt(), sides[1].toInt());
    }
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    lvtest::Step2Job job = lvtest::make_step2_job(options, defaults);
    defaults.setInteger(QStringLiteral("RefreshContinuously"), 1);
    // The window opens at the largest zoom.
    ImageDimsRecord dims = image_dims_from_data(job.imageDims).value_or(ImageDimsRecord{});
    dims.previewSizeLevel = job.maxLevel;
    job.imageDims = image_dims_to_data(dims);

    const struct Case {
        const char* name;
        int method, slot;
    } cases[] = {
        {"optimizer-saturation", 3, 13},  // a colour slider: the draft reuses its pyramid
        {"enhancer-strength", 1, 1},      // rendered whole at the preview size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodSettings record{};
        def_param(c.method, &record);
        defaults.setInteger(QStringLiteral("LastSettingsMethod"), c.method);
        defaults.setData(QStringLiteral("LastSettingsParamForMethod%1").arg(c.method),
                         QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
        platform::NotificationCenter centre;
        ImageAdjustmentController controller(defaults, centre, ToneMap::systemProcessorCount);
        lvtest::setup_step2_controller(controller, job);
        AdjustmentWindow& window = *controller.window();
        window.show();
        ASSERT_TRUE(lvtest::waitUntilFramed(window));
        // The preview and the preset pictures done, as a user finds the window before a drag.
        ASSERT_TRUE(runEventsUntil([&] {
            return !controller.renderPending() && controller.isThumbRefreshingInProgress() == 0;
        }));
        ASSERT_EQ(controller.previewSizeLevel(), job.maxLevel);
        const QImage before = window.previewPicture();
        ASSERT_FALSE(before.isNull());

        LVSlider* slider = window.controlsFor(c.method, c.slot)->slider;
        ASSERT_NE(slider, nullptr);
        ASSERT_TRUE(slider->isVisible());
        int shownWhileHeld = 0, shownDuringMoves = 0;
        bool moving = false;
        QObject::connect(&controller, &ImageAdjustmentController::previewRendered, &window,
                         [&](const QImage&) {
                             if (!slider->isSliderDown()) return;
                             ++shownWhileHeld;
                             if (moving) ++shownDuringMoves;
                         });

        // Pressed on the knob, then moved 2 pixels right every 60 ms for 2 s.
        const QPoint knob = knobOnScreen(*slider);
        xdotool({"mousemove", QString::number(knob.x()), QString::number(knob.y())});
        runEventsFor(100);
        xdotool({"mousedown", "1"});
        ASSERT_TRUE(runEventsUntil([&] { return slider->isSliderDown(); }, 30))
            << "the press did not take the knob";
        const int valueBefore = slider->value();
        bool moved = false;
        moving = true;
        for (int step = 0; step < 34; ++step) {
            xdotool({"mousemove_relative", "--", "2", "0"});
            runEventsFor(60);
            moved = moved || slider->value() != valueBefore;
        }
        moving = false;
        EXPECT_TRUE(moved) << "the drag did not move the slider";
        // Still held: the preview has changed, whatever the renders took meanwhile.
        EXPECT_TRUE(runEventsUntil([&] {
            return shownWhileHeld > 0 && window.previewPicture() != before;
        })) << "the preview did not change while the slider was held";
        EXPECT_TRUE(slider->isSliderDown());
        runEventsFor(100);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
            shots.filePath(QStringLiteral("%1-held.png").arg(QLatin1String(c.name)))));

        xdotool({"mouseup", "1"});
        ASSERT_TRUE(runEventsUntil([&] { return !slider->isSliderDown(); }, 30));
        ASSERT_TRUE(runEventsUntil([&] { return !controller.renderPending(); }));
        runEventsFor(100);
        const QImage released = window.previewPicture();
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
            shots.filePath(QStringLiteral("%1-released.png").arg(QLatin1String(c.name)))));
        std::cout << c.name << " on " << options.photoSize.width() << " x "
                  << options.photoSize.height() << " photos, preview "
                  << controller.previewSize().width() << " x " << controller.previewSize().height()
                  << ": " << shownDuringMoves << " pictures shown during the 2 s of moves, "
                  << shownWhileHeld << " while held\n";

        // The picture after the release is the one at rest: a refresh at rest of the same
        // settings shows it again.
        window.refreshFromControlChange(false);
        ASSERT_TRUE(runEventsUntil([&] { return !controller.renderPending(); }));
        EXPECT_EQ(window.previewPicture(), released);
        EXPECT_EQ(controller.tonemappedImageData().size(),
                  qsizetype(3) * controller.renderedPreviewSize().width() *
                      controller.renderedPreviewSize().height());
        window.hide();
    }
}

}  // namespace
