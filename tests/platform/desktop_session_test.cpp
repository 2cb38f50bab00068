// The desktop tests' own session: a window manager really manages the display. It frames a
// top-level window, so that the frame and the window differ by a title bar, and it puts the
// frame where the program asked, again after each hide and show; the step-1 window's stored
// position relies on exactly that.
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"
#include "tests/support/desktop.h"

namespace {

TEST(DesktopSession, WindowManagerFramesAWindowWhereItWasPlaced) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Placed"));
    window.resize(320, 200);
    const QPoint place(200, 150);
    window.move(place);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        window.show();
        // The frame's size arrives from the window manager after the window is mapped.
        ASSERT_TRUE(lvtest::waitUntilFramed(window));
        EXPECT_EQ(window.frameGeometry().topLeft(), place);
        EXPECT_EQ(window.size(), QSize(320, 200));
        window.hide();
        ASSERT_TRUE(
            lvtest::processEventsUntil([&] { return !window.windowHandle()->isExposed(); }));
    }
}

}  // namespace
