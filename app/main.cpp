// lumivex: the application's program.
//
// Every argument is a photo path: the program has no options of its own, and Qt takes its own
// platform options (-platform, -display, ...) out of the list before we read it. The paths are
// made absolute against the folder the program was started in, so that they mean the same to
// a running instance started elsewhere. One instance runs per user: a later start hands its
// photos to it and ends with 0; the first one opens its step-1 window and then takes its own
// photos as files opened from outside, once launching has finished.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "app/app_delegate.h"
#include "app/image_selection_controller.h"
#include "app/pref_controller.h"
#include "platform/app_icon.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/single_instance.h"

namespace {

// Logs every window the program shows, by its title: the record of a run that tells which
// windows came up, even one that came and went within a moment (the progress window of a
// small job).
class ShownWindowLog : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            const auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow())
                platform::logMessage(QStringLiteral("window"),
                                     QStringLiteral("shown \"%1\"").arg(widget->windowTitle()));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(platform::Bundle::name());
    QApplication::setApplicationVersion(platform::Bundle::shortVersion());
    // Ties the windows to the installed desktop entry (its icon and name in task bars).
    QGuiApplication::setDesktopFileName(QStringLiteral("lumivex-aurel-vk"));
    QApplication::setWindowIcon(platform::AppIcon::defaultIcon());

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    const QStringList photos =
        platform::SingleInstance::absolutePaths(arguments, QDir::currentPath());

    platform::SingleInstance instance;
    switch (instance.start(photos, QDir::currentPath())) {
        case platform::SingleInstance::Start::HandedOver:
            return 0;
        case platform::SingleInstance::Start::Failed:
            // No channel: this start runs on its own rather than not at all.
            platform::logMessage(QStringLiteral("instance"),
                                 QStringLiteral("running without the single-instance channel"));
            break;
        case platform::SingleInstance::Start::Running:
            break;
    }

    // Temporary files of aligned photos that a crash left behind; a running instance's own
    // stay, held by their lock.
    ImageSelectionController::removeLeftoverSourceDumps();

    ShownWindowLog shownWindows;
    app.installEventFilter(&shownWindows);

    AppDelegate delegate;
    delegate.setPreferencesCreator(
        [] { return new PrefController(platform::Defaults::standard()); });
    delegate.acceptOpenRequestsFrom(instance);
    delegate.applicationWillFinishLaunching();
    // Launching has finished once the loop runs: the delegate's steps, then the photos given on
    // the command line, as the desktop's open-files event would bring them.
    QTimer::singleShot(0, &delegate, [&delegate, photos] {
        delegate.applicationDidFinishLaunching();
        if (!photos.isEmpty()) delegate.applicationOpenFiles(photos);
    });
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    return status;
}
