// The step-1 window's help panel under a real window manager: its frame lies with its right
// edge 30 pixels right of the window's and its top 30 below the window's, and it closes when
// the user closes the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QWindow>

#include "app/selection_window.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"
#include "tests/support/desktop.h"

namespace lvtest_app {
namespace {

using HelpPanelDesktop = lvtest::TempDirTest;

/// Waits until the window manager has framed window (its frame lies outside its contents).
bool framed(QWidget& window) {
    return lvtest::processEventsUntil([&] {
        return window.windowHandle() && window.windowHandle()->isExposed() &&
               window.frameGeometry().top() < window.geometry().top();
    });
}

TEST_F(HelpPanelDesktop, PanelFrameLiesAgainstTheWindowsAndClosesWithIt) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    window.move(120, 90);
    window.show();
    ASSERT_TRUE(framed(window));

    window.helpLink(SelectionWindow::HelpTopic::BracketedPhotos)->click();
    QWidget* panel = window.helpPanel();
    ASSERT_TRUE(framed(*panel));
    const QRect w = window.frameGeometry();
    // The frame settles once the window manager has decorated the panel.
    lvtest::processEventsUntil([&] {
        return panel->frameGeometry().x() + panel->frameGeometry().width() ==
               w.x() + w.width() + 30;
    });
    const QRect p = panel->frameGeometry();
    EXPECT_EQ(p.x() + p.width(), w.x() + w.width() + 30);
    EXPECT_EQ(p.y(), w.y() + 30);
    EXPECT_EQ(panel->windowTitle(), "Bracketed Photos");

    // Closed as the user's close control does.
    window.close();
    EXPECT_TRUE(lvtest::processEventsUntil(
        [&] { return !panel->isVisible() && !panel->windowHandle()->isExposed(); }));
}

}  // namespace
}  // namespace lvtest_app
