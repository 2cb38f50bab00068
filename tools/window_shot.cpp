// window-shot: builds one of the application's windows in a given state and writes a PNG of
// it, so that a window can be looked at without clicking through the application.
//
//   window-shot controls <out.png> [--show SECONDS]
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
#include <QPixmap>
#include <QTimer>

#include "tools/window_shot.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: window-shot <window> <out.png> [--show SECONDS]\n"
                 "windows:\n"
                 "  controls   every custom control in every type and state, styled dark\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return usage();
    const std::string window = argv[1];
    const char* out = argv[2];
    int showSeconds = 0;
    if (argc == 5) {
        if (std::strcmp(argv[3], "--show") != 0) return usage();
        showSeconds = std::atoi(argv[4]);
        if (showSeconds <= 0) return usage();
    }
    const std::map<std::string, std::function<std::unique_ptr<QWidget>()>> builders{
        {"controls", windowshot::buildControlsGallery},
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
    return 0;
}
