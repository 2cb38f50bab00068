/*
 * Checks adaptMenuBarForRealEstate against a table of menu bars. Each case is built into a real
 * QMenuBar, adapted, then read back as titles and item texts and compared with the expected bar.
 * The expectations are: application-menu items get the edition suffix where it is missing, a User
 * Manual item is dropped from a Help menu, and a bar with no application menu stays as it is. A
 * second adaptation must leave the bar unchanged.
 */
#include "app/menu_adaptation.h"

#include <vector>

#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"

namespace {

// One menu as plain data, so whole bars compare through the defaulted operator== inside EXPECT_EQ.
struct Menu {
    QString title;
    QStringList items;  // "-" is a separator
    bool operator==(const Menu&) const = default;
};
using Bar = std::vector<Menu>;

// Menus are added in table order, and the "-" marker becomes a real separator so that readBack can
// turn it back into "-".
void build(QMenuBar& bar, const Bar& menus) {
    for (const Menu& m : menus) {
        QMenu* menu = bar.addMenu(m.title);
        for (const QString& item : m.items) {
            if (item == "-")
                menu->addSeparator();
            else
                menu->addAction(item);
        }
    }
}

Bar readBack(const QMenuBar& bar) {
    Bar menus;
    for (QAction* top : bar.actions()) {
        Menu m{top->text(), {}};
        // Every top-level action here comes from addMenu in build, so top->menu() has a menu to
        // read.
        for (QAction* item : top->menu()->actions())
            m.items << (item->isSeparator() ? "-" : item->text());
        menus.push_back(m);
    }
    return menus;
}

const QStringList kAppItems{"About Lumivex Aurel", "-", "Preferences...", "-",
                            "Quit Lumivex Aurel"};
const QStringList kAdaptedAppItems{"About Lumivex Aurel VK", "-", "Preferences...", "-",
                                   "Quit Lumivex Aurel VK"};

TEST(MenuAdaptation, EachBarGetsTheRealEstateTitlesAndLosesTheManual) {
    // Each case pairs a bar with what it should become. Where a plain and a suffixed application
    // menu both exist, only the suffixed one is expected to change.
    struct Case {
        const char* name;
        Bar before;
        Bar after;
    } const cases[] = {
        {"no Help menu",
         {{"Lumivex Aurel VK", kAppItems}, {"File", {"New Window", "Close Window"}}},
         {{"Lumivex Aurel VK", kAdaptedAppItems}, {"File", {"New Window", "Close Window"}}}},
        {"Help without User Manual",
         {{"Lumivex Aurel VK", kAppItems}, {"Help", {"Contact Support"}}},
         {{"Lumivex Aurel VK", kAdaptedAppItems}, {"Help", {"Contact Support"}}}},
        {"Help with User Manual",
         {{"Lumivex Aurel VK", kAppItems}, {"&Help", {"User Manual", "Online Help"}}},
         {{"Lumivex Aurel VK", kAdaptedAppItems}, {"&Help", {"Online Help"}}}},
        {"application menu titled without the edition",
         {{"Lumivex Aurel", kAppItems}},
         {{"Lumivex Aurel", kAdaptedAppItems}}},
        {"titles that already name the edition get no second VK",
         {{"Lumivex Aurel VK",
           {"About Lumivex Aurel VK", "Hide Lumivex Aurel", "Lumivex Aurel and Lumivex Aurel VK"}}},
         {{"Lumivex Aurel VK",
           {"About Lumivex Aurel VK", "Hide Lumivex Aurel VK",
            "Lumivex Aurel VK and Lumivex Aurel VK"}}}},
        {"the edition's menu is chosen over the plain one",
         {{"Lumivex Aurel", {"About Lumivex Aurel"}}, {"Lumivex Aurel VK", {"Quit Lumivex Aurel"}}},
         {{"Lumivex Aurel", {"About Lumivex Aurel"}},
          {"Lumivex Aurel VK", {"Quit Lumivex Aurel VK"}}}},
        {"no application menu",
         {{"File", {"About Lumivex Aurel"}}},
         {{"File", {"About Lumivex Aurel"}}}},
    };
    // QMenuBar is a widget, so a GUI application must exist before any bar is made.
    lvtest::guiApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMenuBar bar;
        build(bar, c.before);
        adaptMenuBarForRealEstate(&bar);
        EXPECT_EQ(readBack(bar), c.after);
        // A second run, as on the bar of a later window built the same way, changes nothing.
        adaptMenuBarForRealEstate(&bar);
        EXPECT_EQ(readBack(bar), c.after);
    }
    // A null bar is passed with nothing checked afterwards; the call only has to return.
    adaptMenuBarForRealEstate(nullptr);
}

}  // namespace
