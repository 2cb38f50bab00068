// The fixture of the step-2 window's suites: two small jobs made once per suite (three photos
// and one, 240 x 160), user defaults on a file of each test's own and the controller under test,
// dropped before the test's folder goes.
#pragma once

#include <memory>

#include <QSize>

#include "adjust/image_adjustment_controller.h"
#include "platform/defaults.h"
#include "tests/platform/gui_application.h"
#include "tests/support/step2_job.h"
#include "tests/support/temp_dir.h"

namespace lvtest {

class SmallStep2JobsTest : public TempDirTest {
  protected:
    static void SetUpTestSuite() {
        guiApplication();
        Step2JobOptions options;
        options.photoSize = QSize(240, 160);
        s_bracket = new Step2Job(make_step2_job(options));
        options.photos = 1;
        s_single = new Step2Job(make_step2_job(options));
    }
    static void TearDownTestSuite() {
        delete s_bracket;
        delete s_single;
        s_bracket = s_single = nullptr;
    }
    void SetUp() override {
        TempDirTest::SetUp();
        defaults = std::make_unique<platform::Defaults>(QString::fromStdString(path("d.ini")));
    }
    void TearDown() override {
        controller.reset();
        TempDirTest::TearDown();
    }

    static inline Step2Job* s_bracket = nullptr;  // three photos, EV -2, 0 and +2
    static inline Step2Job* s_single = nullptr;   // one photo
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<ImageAdjustmentController> controller;
};

}  // namespace lvtest
