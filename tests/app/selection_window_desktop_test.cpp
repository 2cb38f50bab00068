// The step-1 window under a real window manager: closed by the user at a place, it opens there
// again, frame for frame, also after several cycles (no creeping by the title bar's height).
#include <gtest/gtest.h>

#include <QScreen>
#include <QWindow>

#include "app/selection_window.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"
#include "tests/support/desktop.h"

namespace lvtest_app {
namespace {

using StepOneDesktop = lvtest::TempDirTest;

/// Shows window and waits until the window manager has framed it.
bool showFramed(QWidget& window) {
    window.show();
    return lvtest::waitUntilFramed(window);
}

/// Closes window as the user's close control does, and waits until it is gone.
void userClose(QWidget& window) {
    window.close();
    lvtest::processEventsUntil([&] { return !window.windowHandle()->isExposed(); });
}

TEST_F(StepOneDesktop, WindowReopensWhereTheUserClosedIt) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    const QPoint place(210, 140);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ImageSelectionController controller(defaults, platform::Bundle::main());
        SelectionWindow window(controller, defaults);
        if (cycle == 0) window.move(place);
        ASSERT_TRUE(showFramed(window));
        EXPECT_EQ(window.frameGeometry().topLeft(), place);
        userClose(window);
    }
}

TEST_F(StepOneDesktop, StoredCornerOnNoScreenOpensAtTheDefaultPlace) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    defaults.setArray(SelectionWindow::kPositionKey, {-5000.0f, -5000.0f});
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    ASSERT_TRUE(showFramed(window));
    const QPoint expected =
        QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(50, 50);
    EXPECT_EQ(window.frameGeometry().topLeft(), expected);
}

}  // namespace
}  // namespace lvtest_app
