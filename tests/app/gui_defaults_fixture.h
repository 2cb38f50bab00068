// The start of a widget test of the application: the GUI application, a temporary folder and
// user defaults kept in a file of that folder, so that no test reads or writes the user's own.
#pragma once

#include <memory>

#include "platform/defaults.h"
#include "tests/platform/gui_application.h"
#include "tests/support/temp_dir.h"

namespace lvtest_app {

class GuiDefaultsTest : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        defaults =
            std::make_unique<platform::Defaults>(QString::fromStdString(path("defaults.ini")));
    }

    std::unique_ptr<platform::Defaults> defaults;
};

}  // namespace lvtest_app
