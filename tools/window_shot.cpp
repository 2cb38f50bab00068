// window-shot: builds one of the application's windows in a given state and writes a PNG of
// it, so that a window can be looked at without clicking through the application.
//
//   window-shot controls <out.png> [--show SECONDS]
//   window-shot progress <window.png> <icon.png> [--show SECONDS]
//   window-shot step1 <out.png> [--count n] [photo...]
//
// The window is drawn on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise;
// --show puts it on the real display for that many seconds first (for a screenshot of the
// whole screen under a window manager), then writes the PNG as well.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include "platform/app_icon.h"
#include "tools/window_shot.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: window-shot <window> <out.png> [<icon.png>] [--show SECONDS]\n"
                 "windows:\n"
                 "  controls   every custom control in every type and state, styled dark\n"
                 "  progress   the progress window after a job's stage reports, and the\n"
                 "             application icon with its band (the second PNG)\n"
                 "  step1      the step-1 window with photos listed: window-shot step1\n"
                 "             <out.png> [--count n] [photo...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "step1") == 0) return windowshot::runStep1(argc, argv);
    if (argc < 3) return usage();
    const std::string window = argv[1];
    const char* out = argv[2];
    // The progress window writes the application icon as well.
    const int outputs = window == "progress" ? 2 : 1;
    if (argc != 2 + outputs && argc != 4 + outputs) return usage();
    const char* iconOut = outputs == 2 ? argv[3] : nullptr;
    int showSeconds = 0;
    if (argc == 4 + outputs) {
        if (std::strcmp(argv[2 + outputs], "--show") != 0) return usage();
        showSeconds = std::atoi(argv[3 + outputs]);
        if (showSeconds <= 0) return usage();
    }
    const std::map<std::string, std::function<std::unique_ptr<QWidget>()>> builders{
        {"controls", windowshot::buildControlsGallery},
        {"progress", windowshot::buildProgressWindow},
    };
    const auto builder = builders.find(window);
    if (builder == builders.end()) return usage();

    if (showSeconds == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const std::unique_ptr<QWidget> widget = builder->second();
    widget->show();
    QApplication::processEvents();
    if (showSeconds > 0) {
        QTimer::singleShot(showSeconds * 1000, &app, &QApplication::quit);
        QApplication::exec();
    }
    const QPixmap shot = widget->grab();
    if (!shot.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "window-shot: cannot write %s\n", out);
        return 1;
    }
    std::printf("window-shot: wrote %s (%d x %d)\n", out, shot.width(), shot.height());
    if (iconOut) {
        const QImage icon = platform::AppIcon::currentImage();
        if (icon.isNull() || !icon.save(QString::fromLocal8Bit(iconOut), "PNG")) {
            std::fprintf(stderr, "window-shot: cannot write %s\n", iconOut);
            return 1;
        }
        std::printf("window-shot: wrote %s (%d x %d)\n", iconOut, icon.width(), icon.height());
    }
    return 0;
}
