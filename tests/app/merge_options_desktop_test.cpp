// The merge-options dialog under a real window manager: Next's runner opens it beside the
// step-1 window, framed, and the user's OK ends its modal loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/merge_options.h"
#include "app/selection_window.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"
#include "tests/support/desktop.h"

namespace lvtest_app {
namespace {

using MergeOptionsDesktop = lvtest::TempDirTest;

// Checks on a real desktop that Next's runner, runMergeOptionsDialog, shows the merge-options
// dialog beside a framed step-1 window and returns 1 once OK is clicked. A zero-delay timer queued
// beforehand fires inside the dialog's modal loop, polls the top-level widgets until a visible,
// framed MergeOptions appears, records its frame and size, then clicks OK. The recorded top-left
// must equal placementFor computed from the same step-1 frame, that size and the primary screen's
// available area.
TEST_F(MergeOptionsDesktop, OpensBesideTheStepOneWindowAndOkEndsTheLoop) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    window.move(120, 90);
    window.show();
    // The step-1 frame is read only after the window manager has decorated the window, since
    // placement is computed from the outer frame.
    ASSERT_TRUE(lvtest::waitUntilFramed(window));
    const QRect step1 = window.frameGeometry();

    QRect frame;
    QSize size;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        MergeOptions* dialog = nullptr;
        lvtest::processEventsUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<MergeOptions*>(w); d && d->isVisible()) dialog = d;
            return dialog && lvtest::waitUntilFramed(*dialog);
        });
        if (!dialog) return;
        shown = true;
        frame = dialog->frameGeometry();
        size = dialog->size();
        dialog->btnOK->click();
    });
    EXPECT_EQ(runMergeOptionsDialog(step1, defaults), 1);
    ASSERT_TRUE(shown);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPointF expected = MergeOptions::placementFor(QRectF(step1), QSizeF(size), screen);
    EXPECT_EQ(frame.topLeft(), expected.toPoint());
    EXPECT_TRUE(defaults.contains("AlignmentSettingsV3"));
}

}  // namespace
}  // namespace lvtest_app
