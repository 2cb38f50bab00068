// The step-2 job the step-2 benchmarks render from: five synthetic photos with an Adobe RGB
// profile, made once per photo size and kept for the whole run.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QSize>
#include <QTemporaryDir>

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

/// The job at photoSize (an empty size: the fixture's own), made on first use. Starts a
/// QCoreApplication when none runs: the render threads hand their pictures over through the
/// event loop.
inline Step2BenchJob& step2BenchJob(QSize photoSize = QSize()) {
    static int argc = 1;
    static char name[] = "lv_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    static std::map<std::pair<int, int>, std::unique_ptr<Step2BenchJob>> made;
    std::unique_ptr<Step2BenchJob>& f = made[{photoSize.width(), photoSize.height()}];
    if (!f) {
        f = std::make_unique<Step2BenchJob>();
        f->defaults =
            std::make_unique<platform::Defaults>(f->folder.filePath(QStringLiteral("d.ini")));
        lvtest::Step2JobOptions options;
        options.photos = 5;
        options.profile = lvtest::Step2Profile::kAdobe;
        if (!photoSize.isEmpty()) options.photoSize = photoSize;
        f->job = lvtest::make_step2_job(options, *f->defaults);
    }
    return *f;
}

}  // namespace lvbench
