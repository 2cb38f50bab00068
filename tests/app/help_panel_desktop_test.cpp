// The step-1 window's help panel under a real window manager: its frame lies with its right
// edge 30 pixels right of the window's and its top 30 below the window's, its title names the
// page shown, and it closes when the user closes the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QUrl>
#include <QWindow>

#include "app/selection_window.h"
#include "platform/html_view.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"
#include "tests/support/desktop.h"

namespace lvtest_app {
namespace {

using HelpPanelDesktop = lvtest::TempDirTest;

TEST_F(HelpPanelDesktop, PanelFrameLiesAgainstTheWindowsAndClosesWithIt) {
    LV_REQUIRE_DESKTOP();
    lvtest::guiApplication();
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    window.move(120, 90);
    window.show();
    ASSERT_TRUE(lvtest::waitUntilFramed(window));

    window.helpLink(SelectionWindow::HelpTopic::BracketedPhotos)->click();
    QWidget* panel = window.helpPanel();
    ASSERT_TRUE(lvtest::waitUntilFramed(*panel));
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
    // A "More topics" link opens another page in the panel, whose title bar then names it.
    emit window.helpView()->anchorClicked(QUrl(QStringLiteral("use-raw-or-jpeg.html")));
    EXPECT_TRUE(lvtest::processEventsUntil(
        [&] { return panel->windowHandle()->title() == QStringLiteral("RAW or JPEG?"); }));

    // Closed as the user's close control does.
    window.close();
    EXPECT_TRUE(lvtest::processEventsUntil(
        [&] { return !panel->isVisible() && !panel->windowHandle()->isExposed(); }));
}

}  // namespace
}  // namespace lvtest_app
