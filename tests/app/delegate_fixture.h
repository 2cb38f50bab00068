// The application delegate on the offscreen platform, with a defaults file of its own in a
// fresh folder and recorded alerts, for the delegate's and the window menus' tests.
#pragma once

#include <memory>

#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/selection_window.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/platform/gui_application.h"
#include "tests/support/temp_dir.h"

namespace lvtest_app {

class DelegateTest : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        defaults =
            std::make_unique<platform::Defaults>(QString::fromStdString(path("defaults.ini")));
        delegate = std::make_unique<AppDelegate>(*defaults, platform::Bundle::main());
    }
    void TearDown() override {
        delegate.reset();
        defaults.reset();
        TempDirTest::TearDown();
    }

    static QMenuBar* menuBarOf(SelectionWindow* window) { return window->findChild<QMenuBar*>(); }
    /// The menu of bar titled title (as written, mnemonic marks included).
    static QMenu* menu(QMenuBar* bar, const QString& title) {
        for (QAction* top : bar->actions())
            if (top->text() == title) return top->menu();
        return nullptr;
    }
    /// The item of menu with the object name name (window_menus.h).
    static QAction* item(QMenu* menu, const char* name) {
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name)) return a;
        return nullptr;
    }

    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<AppDelegate> delegate;
    QList<platform::AlertRequest> alerts;
    platform::Alerts::ScopedHandler recorder{[this](const platform::AlertRequest& r) {
        alerts << r;
        return 0;
    }};
};

}  // namespace lvtest_app
