// The step-2 job the step-2 benchmarks render from: five synthetic photos with an Adobe RGB
// profile, made once per photo size and kept for the whole run.
#pragma once

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QSize>
#include <QTemporaryDir>

#include "adjust/image_adjustment_controller.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "tests/support/step2_job.h"

namespace lvbench {

struct Step2BenchJob {
    QTemporaryDir folder;
    std::unique_ptr<platform::Defaults> defaults;
    platform::NotificationCenter centre;
    lvtest::Step2Job job;
};

/// The job at photoSize (an empty size: the fixture's own), made on first use; null when it
/// cannot be made, with what is missing in *missing (the job reads its colour profile from the
/// resources folder, which a build copies beside the programs). Starts a QCoreApplication when
/// none runs: the render threads hand their pictures over through the event loop.
inline Step2BenchJob* step2BenchJob(QSize photoSize, std::string* missing) {
    static int argc = 1;
    static char name[] = "lv_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    static std::map<std::pair<int, int>, std::unique_ptr<Step2BenchJob>> made;
    static std::string notMade;
    if (!notMade.empty()) {
        *missing = notMade;
        return nullptr;
    }
    std::unique_ptr<Step2BenchJob>& f = made[{photoSize.width(), photoSize.height()}];
    if (!f) {
        if (platform::Bundle::main().resourcesPath().isEmpty()) {
            notMade =
                "no resources folder (looked in $LV_RESOURCES_DIR, then \"resources\" beside the "
                "program): the step-2 job needs its AdobeRGB1998.icc; build the lv_bench target "
                "again to copy it";
        } else {
            auto job = std::make_unique<Step2BenchJob>();
            job->defaults =
                std::make_unique<platform::Defaults>(job->folder.filePath(QStringLiteral("d.ini")));
            lvtest::Step2JobOptions options;
            options.photos = 5;
            options.profile = lvtest::Step2Profile::kAdobe;
            if (!photoSize.isEmpty()) options.photoSize = photoSize;
            try {
                job->job = lvtest::make_step2_job(options, *job->defaults);
                f = std::move(job);
            } catch (const std::exception& e) {
                notMade = std::string("the step-2 job could not be made: ") + e.what() +
                          " (resources folder " +
                          platform::Bundle::main().resourcesPath().toStdString() + ")";
            }
        }
        if (!f) {
            std::fprintf(stderr, "lv_bench: %s; its benchmarks are skipped\n", notMade.c_str());
            *missing = notMade;
            return nullptr;
        }
    }
    return f.get();
}

/// Sets controller up on job as step 1 does, with its settings store filled, on method at zoom
/// level (99: the largest allowed). Renders nothing.
inline void openStep2(ImageAdjustmentController& controller, const Step2BenchJob& job, int method,
                      int level) {
    lvtest::setup_step2_controller(controller, job.job);
    controller.buildInitialSettingValuesDico();
    controller.setCurMethod(method);
    controller.changeBasePreviewSizeTo(level == 99 ? controller.sizeMaxLevel() : level);
}

}  // namespace lvbench
