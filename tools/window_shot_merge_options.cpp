// window-shot merge-options: a step-1 window listing three photos of the synthetic scene and the
// merge-options dialog where it opens beside it, with its ghost box turned on and the pointer
// over that box (its help shown), drawn on a desktop of a given size with plain title bars.
// window-shot preferences: the preferences window as it opens on empty user defaults.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

#include "app/image_selection_controller.h"
#include "app/merge_options.h"
#include "app/pref_controller.h"
#include "app/selection_window.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "tools/window_shot.h"

namespace {

int mergeOptionsUsage() {
    std::fprintf(stderr, "usage: window-shot merge-options <out.png> [--screen WxH]\n");
    return 2;
}

struct PreferencesShot : windowshot::Shot {
    QTemporaryDir folder;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<PrefController> preferences;
};

}  // namespace

namespace windowshot {

int runMergeOptions(int argc, char** argv) {
    if (argc < 3) return mergeOptionsUsage();
    const char* out = argv[2];
    QSize screen(1920, 1080);
    for (int i = 3; i < argc; ++i) {
        int w = 0, h = 0;
        if (std::strcmp(argv[i], "--screen") != 0 || i + 1 >= argc ||
            std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 640 || h < 480 || w > 16384 ||
            h > 16384) {
            std::fprintf(stderr,
                         "window-shot: merge-options takes --screen WxH alone, each side "
                         "640 to 16384 and 480 to 16384\n");
            return mergeOptionsUsage();
        }
        screen = QSize(w, h);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    const QStringList photos = syntheticPhotos(3, folder.path(), -2.0, 2.0);
    platform::Defaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    // As in the application, which can show its preferences now.
    window.setPreferencesAvailable(true);
    window.show();
    QApplication::processEvents();
    {
        platform::FilePanels::ScopedHandler panel(
            [&](const platform::FilePanelRequest&) { return photos; });
        controller.clickBrowse(&window);
    }
    QApplication::processEvents();
    const QPixmap windowShot = framed(window.grab(), window.windowTitle());
    // Where the step-1 window opens on that desktop, as its own default place gives it.
    const QRectF step1Frame(QPointF(50, 50), QSizeF(windowShot.size()));

    MergeOptions dialog(defaults);
    dialog.loadWindow();
    dialog.chkGhost->click();
    dialog.show();
    QApplication::processEvents();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4),
                      QPointF(dialog.chkGhost->mapToGlobal(QPoint(4, 4))));
    QApplication::sendEvent(dialog.chkGhost, &enter);
    QApplication::processEvents();
    const QPixmap dialogShot = framed(dialog.grab(), dialog.windowTitle());
    const QPointF dialogAt = MergeOptions::placementFor(step1Frame, QSizeF(dialogShot.size()),
                                                        QRectF(QPointF(0, 0), QSizeF(screen)));

    QPixmap desktop(screen);
    desktop.fill(QColor(18, 22, 28));
    QPainter painter(&desktop);
    painter.drawPixmap(step1Frame.topLeft(), windowShot);
    painter.drawPixmap(dialogAt, dialogShot);
    painter.end();
    if (!desktop.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "window-shot: cannot write %s\n", out);
        return 1;
    }
    std::printf(
        "window-shot: wrote %s (%d x %d; step-1 window %d x %d at 50, 50; dialog %d x %d "
        "at %.0f, %.0f)\n",
        out, desktop.width(), desktop.height(), windowShot.width(), windowShot.height(),
        dialogShot.width(), dialogShot.height(), dialogAt.x(), dialogAt.y());
    return 0;
}

std::unique_ptr<Shot> buildPreferencesWindow() {
    auto shot = std::make_unique<PreferencesShot>();
    if (!shot->folder.isValid()) return nullptr;
    shot->defaults =
        std::make_unique<platform::Defaults>(shot->folder.filePath(QStringLiteral("defaults.ini")));
    shot->preferences = std::make_unique<PrefController>(*shot->defaults);
    shot->window = shot->preferences.get();
    return shot;
}

}  // namespace windowshot
