// The step-1 windows' menu bars as the delegate builds, adapts and validates them.
#include <gtest/gtest.h>

#include "app/image_selection_controller.h"
#include "app/window_menus.h"
#include "tests/app/delegate_fixture.h"

namespace lvtest_app {
namespace {

using MenuAdaptationOfWindows = DelegateTest;

// Turns a menu bar into one list per top menu, its title first and then each item's text, with "-"
// for a separator, so a whole bar compares to a literal; each top action is expected to carry a
// menu.
QList<QStringList> readBack(QMenuBar* bar) {
    QList<QStringList> menus;
    for (QAction* top : bar->actions()) {
        QStringList m{top->text()};
        for (QAction* a : top->menu()->actions())
            m << (a->isSeparator() ? "-" : a->text());
        menus << m;
    }
    return menus;
}

// Every window in openSelectionWindows, after launch and one New Window, must carry its own bar
// with these menus, texts including the & mnemonics.
TEST_F(MenuAdaptationOfWindows, EachStepOneWindowCarriesTheRealEstateBar) {
    delegate->applicationDidFinishLaunching();
    delegate->clickNewWindow();
    const QList<QStringList> expected{
        {"Lumivex Aurel VK", "About Lumivex Aurel VK", "-", "Preferences...", "-",
         "Quit Lumivex Aurel VK"},
        {"&File", "New Window", "Close Window"},
        {"&Help", "Contact Lumivex Support"},
    };
    for (SelectionWindow* window : delegate->openSelectionWindows()) {
        QMenuBar* bar = menuBarOf(window);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(readBack(bar), expected);
        // At the top of the window, above its panels.
        EXPECT_EQ(bar->geometry().top(), 0);
        EXPECT_TRUE(bar->isVisible());
    }
}

// Validation runs when a menu's aboutToShow is emitted, so the test changes an item and then emits
// the signal to see it put back.
TEST_F(MenuAdaptationOfWindows, ValidationTitlesOnlineHelpAndEnablesNewWindowAndPreferences) {
    delegate->applicationDidFinishLaunching();
    SelectionWindow* first = delegate->frontSelectionWindow();
    QMenuBar* bar = menuBarOf(first);
    QMenu* help = menu(bar, "&Help");
    QMenu* file = menu(bar, "&File");
    QMenu* application = menu(bar, "Lumivex Aurel VK");
    ASSERT_TRUE(help && file && application);

    QAction* online = item(help, window_menus::kOnlineHelp);
    online->setText("Online Support");
    emit help->aboutToShow();
    EXPECT_EQ(online->text(), "Contact Lumivex Support");
    EXPECT_TRUE(online->isEnabled());

    // No creator yet: "Preferences..." stays off until one comes.
    QAction* preferences = item(application, window_menus::kPreferences);
    emit application->aboutToShow();
    EXPECT_FALSE(preferences->isEnabled());
    // The action turns on as soon as a creator is set, without another aboutToShow.
    delegate->setPreferencesCreator([] { return new QWidget; });
    EXPECT_TRUE(preferences->isEnabled());

    // The window whose menu it is is the active one, and New Window is on all the same.
    first->activateWindow();
    QCoreApplication::processEvents();
    QAction* newWindow = item(file, window_menus::kNewWindow);
    emit file->aboutToShow();
    EXPECT_TRUE(newWindow->isEnabled());
    // Triggering adds a second window that becomes the front one and is already observing through
    // its controller.
    newWindow->trigger();
    const auto windows = delegate->openSelectionWindows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_NE(windows[1], first);
    EXPECT_EQ(delegate->frontSelectionWindow(), windows[1]);
    EXPECT_TRUE(windows[1]->controller().isObserving());

    // Close Window closes the window whose menu it is, and only that one.
    item(file, window_menus::kCloseWindow)->trigger();
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(windows[1]->isVisible());
    EXPECT_EQ(delegate->frontSelectionWindow(), windows[1]);
}

// The About item must raise one alert, recorded in the fixture's alerts, whose message holds the
// bundle's name and short version.
TEST_F(MenuAdaptationOfWindows, AboutShowsTheNameAndVersion) {
    delegate->applicationDidFinishLaunching();
    QMenu* application = menu(menuBarOf(delegate->frontSelectionWindow()), "Lumivex Aurel VK");
    item(application, window_menus::kAbout)->trigger();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, "About Lumivex Aurel VK");
    EXPECT_TRUE(alerts[0].message.contains(platform::Bundle::name()));
    EXPECT_TRUE(alerts[0].message.contains(platform::Bundle::shortVersion()));
}

}  // namespace
}  // namespace lvtest_app
