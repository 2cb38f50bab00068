// window-shot: builds one of the application's windows in a given state and writes a PNG of
// it, so that a window can be looked at without clicking through the application.
//
//   window-shot controls <out.png> [--show SECONDS] [--screen WxH]
//   window-shot progress <window.png> <icon.png> [--show SECONDS]
//   window-shot step1 <out.png> [--count n] [photo...]
//   window-shot help <out.png>
//   window-shot merge-options <out.png> [--screen WxH]
//   window-shot preferences <out.png> [--show SECONDS] [--screen WxH]
//   window-shot step2 <out.png> [--photos N] [--size WxH] [--method M]
//                               [--profile srgb|adobe|none] [--zoom L] [--preview on|off]
//                               [--ghost] [--set M:S=V]... [--hover KEY] [--preset NAME]
//                               [--show SECONDS]
//                               [--screen WxH]
//   window-shot step3 <out.png> [--contrast NAME] [--sharpen NAME] [--size WxH]
//                               [--show SECONDS] [--screen WxH]
//   window-shot crop <out.png> [--show SECONDS] [--screen WxH]
//   window-shot save <out.png> [--show SECONDS] [--screen WxH]
//
// The window is drawn on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise;
// --show puts it on the real display for that many seconds first (for a screenshot of the
// whole screen under a window manager), then writes the PNG as well. --screen draws the window
// at the top-left of a desktop of that size instead of alone, so that what a small screen
// cuts off shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "platform/app_icon.h"
#include "tools/tool_args.h"
#include "tools/window_shot.h"

namespace {

const lvtool::Usage kUsage{
    "window-shot",
    "usage: window-shot <window> <out.png> [options] [--show SECONDS] [--screen WxH]\n"
    "windows:\n"
    "  controls   every custom control in every type and state, styled dark\n"
    "  progress   the progress window after a job's stage reports: <icon.png>, the\n"
    "             application icon with its band, is written as well\n"
    "  step1      the step-1 window with photos listed: [--count n] [photo...]\n"
    "  help       the step-1 window with the help panel of Bracketed Photos\n"
    "  report     the step-1 window with five photos (EV -4 to +4) and the exposure\n"
    "             report shown\n"
    "  merge-options  the merge-options dialog beside a step-1 window, its ghost\n"
    "             box on and that box's help shown: [--screen WxH] (1920x1080)\n"
    "  preferences  the preferences window on empty user defaults\n"
    "  step2      the step-2 window on the synthetic job: [--photos N] [--size WxH]\n"
    "             [--method M] [--profile srgb|adobe|none] [--zoom L]\n"
    "             [--preview on|off] [--ghost] [--set M:S=V]... [--hover KEY]\n"
    "             [--preset NAME] [--thumbnails wait|hide]\n"
    "  step3      the step-3 window on a finished 1500 x 1000 picture:\n"
    "             [--contrast NAME] [--sharpen NAME] (preset titles) [--size WxH]\n"
    "  crop       the step-3 window with the crop tool on and a 4:3 rectangle drawn\n"
    "  save       the save panel with its format and application choices over step 3\n"};

int usage(const std::string& why) {
    return lvtool::usageError(kUsage, why);
}

struct WidgetShot : windowshot::Shot {
    std::unique_ptr<QWidget> widget;
};

}  // namespace

int main(int argc, char** argv) {
    if (const int status = lvtool::screenArguments(argc, argv, kUsage,
                                                   {{"--show", 1},
                                                    {"--screen", 1},
                                                    {"--count", 1},
                                                    {"--photos", 1},
                                                    {"--size", 1},
                                                    {"--method", 1},
                                                    {"--profile", 1},
                                                    {"--zoom", 1},
                                                    {"--preview", 1},
                                                    {"--ghost"},
                                                    {"--set", 1},
                                                    {"--hover", 1},
                                                    {"--preset", 1},
                                                    {"--thumbnails", 1},
                                                    {"--contrast", 1},
                                                    {"--sharpen", 1}});
        status >= 0)
        return status;
    if (argc >= 2 && std::strcmp(argv[1], "step1") == 0) return windowshot::runStep1(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "help") == 0) return windowshot::runHelp(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "report") == 0) return windowshot::runReport(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "merge-options") == 0)
        return windowshot::runMergeOptions(argc, argv);
    if (argc < 3) return usage(argc < 2 ? "no window given" : "no file to write");
    const std::string window = argv[1];
    const char* out = argv[2];
    int showSeconds = 0;
    QSize screen;
    std::vector<std::string> options;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--show")) {
            showSeconds = std::atoi(argv[++i]);
            if (showSeconds <= 0) return usage("--show wants a number of seconds above 0");
        } else if (!std::strcmp(argv[i], "--screen")) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 16384 ||
                h > 16384)
                return usage("--screen wants WxH, each side 64 to 16384");
            screen = QSize(w, h);
        } else {
            options.emplace_back(argv[i]);
        }
    }
    using Builder = std::function<std::unique_ptr<windowshot::Shot>()>;
    const std::map<std::string, Builder> builders{
        {"controls",
         [&]() -> std::unique_ptr<windowshot::Shot> {
             if (!options.empty()) return nullptr;
             auto shot = std::make_unique<WidgetShot>();
             shot->widget = windowshot::buildControlsGallery();
             shot->window = shot->widget.get();
             return shot;
         }},
        {"progress",
         [&]() -> std::unique_ptr<windowshot::Shot> {
             if (options.size() != 1) return nullptr;
             auto shot = std::make_unique<WidgetShot>();
             shot->widget = windowshot::buildProgressWindow();
             shot->window = shot->widget.get();
             return shot;
         }},
        {"preferences",
         [&]() -> std::unique_ptr<windowshot::Shot> {
             if (!options.empty()) return nullptr;
             return windowshot::buildPreferencesWindow();
         }},
        {"step2", [&] { return windowshot::buildStep2Window(options); }},
        {"step3", [&] { return windowshot::buildStep3Window(options); }},
        {"crop", [&] { return windowshot::buildCropWindow(options); }},
        {"save", [&] { return windowshot::buildSavePanel(options); }},
    };
    const auto builder = builders.find(window);
    if (builder == builders.end()) return usage("no window " + window);

    if (showSeconds == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const std::unique_ptr<windowshot::Shot> shot = builder->second();
    if (!shot || !shot->window) return usage("wrong options for " + window);
    QWidget* widget = shot->window;
    widget->show();
    // Let the layouts and the queued work of the first show settle.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    if (!shot->afterShown()) return 1;
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    if (showSeconds > 0) {
        QTimer::singleShot(showSeconds * 1000, &app, &QApplication::quit);
        QApplication::exec();
    }
    QPixmap shotImage = widget->grab();
    if (screen.isValid()) {
        QPixmap desktop(screen);
        desktop.fill(QColor(18, 22, 28));
        QPainter painter(&desktop);
        painter.drawPixmap(0, 0, shotImage);
        painter.end();
        shotImage = desktop;
    }
    if (!shotImage.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "window-shot: cannot write %s\n", out);
        return 1;
    }
    std::printf("window-shot: wrote %s (%d x %d; window %d x %d)\n", out, shotImage.width(),
                shotImage.height(), widget->width(), widget->height());
    if (window == "progress") {
        // The reports drew their band into the application icon.
        const char* iconOut = options.front().c_str();
        const QImage icon = platform::AppIcon::currentImage();
        if (icon.isNull() || !icon.save(QString::fromLocal8Bit(iconOut), "PNG")) {
            std::fprintf(stderr, "window-shot: cannot write %s\n", iconOut);
            return 1;
        }
        std::printf("window-shot: wrote %s (%d x %d)\n", iconOut, icon.width(), icon.height());
    }
    return 0;
}
