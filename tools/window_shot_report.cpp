// window-shot report: the step-1 window listing five photos of the synthetic scene (EV -4 to
// +4) made in a temporary folder, after the exposure-check button was pressed.
#include <cstdio>

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/image_selection_controller.h"
#include "app/selection_window.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "tools/window_shot.h"

namespace windowshot {

// Takes the PNG path from argv[2] and answers 2 when it is missing, 1 when the temporary folder
// cannot be made or the PNG cannot be written, and 0 otherwise.
int runReport(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window-shot report <out.png>\n");
        return 2;
    }
    const char* out = argv[2];
    // The offscreen platform is forced only when the variable is unset, so a platform the caller
    // already chose is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the program name goes to QApplication, so Qt never reads the subcommand or the output
    // path as its own arguments.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    // Five photos spread evenly over EV -4 to +4 give EVs -4, -2, 0, 2 and 4.
    const QStringList photos = syntheticPhotos(5, folder.path(), -4.0, 4.0);
    platform::Defaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    window.show();
    QApplication::processEvents();
    {
        platform::FilePanels::ScopedHandler panel(
            [&](const platform::FilePanelRequest&) { return photos; });
        controller.clickBrowse(&window);
    }
    QApplication::processEvents();
    // The button is clicked after the events are processed, so the photo list is already filled
    // when the check runs.
    window.recommendationsButton()->click();
    QApplication::processEvents();
    const QPixmap shot = window.grab();
    if (!shot.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "window-shot: cannot write %s\n", out);
        return 1;
    }
    std::printf("window-shot: wrote %s (%d x %d), %lld photos listed, report %s\n", out,
                shot.width(), shot.height(), static_cast<long long>(controller.sourcePath().size()),
                controller.reportShown() ? "shown" : "hidden");
    return 0;
}

}  // namespace windowshot
