// The progress window as a full-resolution job leaves it: a worker thread posts the stage
// reports and percentages the job posts (loading, aligning, merging with its percentages, tone
// mapping part-way), and the window shows them on the GUI thread as it would in the
// application; the application icon carries the band of the last report.
#include <thread>

#include <QCoreApplication>

#include "app/progress_lva.h"
#include "imaging/merge/progress_report.h"
#include "platform/notification_center.h"
#include "tools/window_shot.h"

namespace windowshot {

namespace {

void post(const QString& text, const char* description, float status) {
    QVariantMap report{{kProgressTextKey, text}, {kProgressStatusKey, status}};
    if (description) report.insert(kProgressDescriptionKey, QString::fromUtf8(description));
    platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, nullptr, report);
}

constexpr char kMergeExplanation[] =
    "Merging to HDR takes your bracketed photos and combines them into a 32-bit image that has "
    "the entire dynamic range of the scene, from the brightest objects in your most "
    "underexposed shot, to the darkest shadows in your most overexposed one.";
constexpr char kToneMappingExplanation[] =
    "Tone Mapping compresses the tonal range of the image.  This has the effect of revealing "
    "highlight and shadow details, and is necessary to view the full tonal range captured by "
    "bracketed photos on the low dynamic range of monitors and prints.";

}  // namespace

std::unique_ptr<QWidget> buildProgressWindow() {
    auto window = std::make_unique<ProgressLVA>();
    window->startObserving();
    int shown = 0;
    QObject::connect(window.get(), &ProgressLVA::reportShown, [&shown] { ++shown; });
    int posted = 0;
    std::thread worker([&posted] {
        for (const char* name : {"living_room_1.jpg", "living_room_2.jpg", "living_room_3.jpg"}) {
            post(QStringLiteral("Loading %1...").arg(QString::fromUtf8(name)), "", -1);
            ++posted;
        }
        post(QStringLiteral("Aligning source images..."), "", -1);
        post(QStringLiteral("Merging to HDR..."), kMergeExplanation, -1);
        posted += 2;
        for (int percent = 0; percent <= 100; percent += 10, ++posted)
            post(QStringLiteral("Merging to HDR..."), kProgressKeepDescription, float(percent));
        for (int percent = 0; percent <= 62; percent += 2, ++posted)
            post(QStringLiteral("Tone mapping..."), kToneMappingExplanation, float(percent));
    });
    worker.join();
    while (shown < posted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QObject::disconnect(window.get(), &ProgressLVA::reportShown, nullptr, nullptr);
    window->stopObserving();
    return window;
}

}  // namespace windowshot
