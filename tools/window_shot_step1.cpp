// window-shot step1: the step-1 window after photos were added through the scripted open panel:
// the given photos, or n JPEGs of the synthetic scene (EV -2 to +2, 1200 x 800, each with an
// EXIF exposure time and an embedded thumbnail) made in a temporary folder.
// window-shot help: the step-1 window as it opens, with the help panel of "Bracketed Photos"
// where it opens against the window; both drawn with a plain title bar (the offscreen platform
// has no window manager to frame them).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

#include "app/image_selection_controller.h"
#include "app/selection_window.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "tests/support/bracket.h"
#include "tests/support/file_builders.h"
#include "tools/window_shot.h"

namespace {

// Builds the EXIF block as a small TIFF: IFD0 points through tag 34665 to the Exif IFD, which
// holds the exposure time (tag 33434) as 1/N, and IFD1 carries the thumbnail as JPEG bytes.
lvtest::Bytes exifWithThumbnail(double exposure, const lvtest::JpegImage& thumbnail) {
    lvtest::TiffBuilder b;
    const int ifd0 = b.add_ifd();
    const int exif = b.add_ifd(false);
    b.add_sub_ifd(ifd0, 34665, exif);
    // N is 1/exposure rounded to the nearest integer: an exposure of 0.004 s gives 250.5, stored
    // as 1/250, and 1/60 s gives 1/60.
    b.add_rationals(exif, 33434, {{1, uint32_t(1.0 / exposure + 0.5)}});
    const int ifd1 = b.add_ifd();
    b.add_thumbnail(ifd1, lvtest::JpegBuilder(thumbnail).bytes());
    return b.bytes();
}

// Returns 2 after printing, so that each caller can return its result directly as the exit code.
int step1Usage() {
    std::fprintf(stderr, "usage: window-shot step1 <out.png> [--count n] [photo...]\n");
    return 2;
}

}  // namespace

namespace windowshot {

// Draws the pixmap under a 26-pixel title bar inside a one-pixel dark border: an 800 x 600 grab
// becomes 802 x 627, with the bar filling rows 1 to 25 and the picture starting at row 26.
QPixmap framed(const QPixmap& pixmap, const QString& title) {
    constexpr int kBar = 26;
    QPixmap out(pixmap.width() + 2, pixmap.height() + kBar + 1);
    out.fill(QColor(20, 20, 20));
    QPainter painter(&out);
    painter.fillRect(QRect(1, 1, pixmap.width(), kBar - 1), QColor(58, 60, 64));
    painter.setPen(QColor(220, 220, 220));
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    // The title is centred across the bar's full width at 13 pixels high, so a long title is cut
    // at both ends rather than at one.
    painter.drawText(QRect(1, 1, pixmap.width(), kBar - 1), Qt::AlignCenter, title);
    painter.drawPixmap(1, kBar, pixmap);
    return out;
}

// Makes n JPEGs of the synthetic bracket in folder, named scene_1.jpg upward in the same order as
// the EVs, and returns their paths in that order. Each file carries its photo's exposure time and
// a 160 x 107 thumbnail in its EXIF.
QStringList syntheticPhotos(int n, const QString& folder, double evLow, double evHigh) {
    const int w = 1200, h = 800, tw = 160, th = 107;
    lvtest::BracketOptions options;
    // The option's own EV list is cleared first, so the bracket holds exactly the n EVs pushed
    // here.
    options.evs.clear();
    for (int i = 0; i < n; ++i)
        options.evs.push_back(n == 1 ? 0.0 : evLow + (evHigh - evLow) * i / (n - 1));
    options.threads = 2;
    const lvtest::Bracket bracket = lvtest::make_bracket(w, h, options);
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        const auto& photo = bracket.photos[size_t(i)];
        const lvtest::JpegImage img = lvtest::jpeg_image_of(bracket, size_t(i), 85);
        lvtest::JpegImage thumb;
        thumb.width = tw;
        thumb.height = th;
        thumb.quality = 85;
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
                for (int c = 0; c < 3; ++c)
                    thumb.pixels.push_back(
                        img.pixels[(size_t(y * h / th) * w + size_t(x * w / tw)) * 3 + size_t(c)]);
        const lvtest::Bytes bytes =
            lvtest::JpegBuilder(img).exif(exifWithThumbnail(photo.exposureTime, thumb)).bytes();
        const QString path = folder + QStringLiteral("/scene_%1.jpg").arg(i + 1);
        std::ofstream(path.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        paths << path;
    }
    return paths;
}

// Reads "--count n" only when a value follows it; every other argument, including a trailing
// "--count", is taken as a photo path. Photos given by path win over --count, and atoi turns a
// non-numeric count into 0.
int runStep1(int argc, char** argv) {
    if (argc < 3) return step1Usage();
    const char* out = argv[2];
    int count = 3;
    QStringList given;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::atoi(argv[++i]);
            // Counts outside 0 to 19 print the range and fall back to the usage text, which exits
            // with 2.
            if (count < 0 || count > 19) {
                std::fprintf(stderr, "window-shot: --count is 0 to 19\n");
                return step1Usage();
            }
        } else {
            given << QString::fromLocal8Bit(argv[i]);
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    // --count 0 shows the window as it opens, before any photo.
    const QStringList photos = !given.isEmpty() ? given
                               : count > 0      ? syntheticPhotos(count, folder.path(), -2.0, 2.0)
                                                : QStringList();
    platform::Defaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    window.show();
    QApplication::processEvents();
    {
        platform::FilePanels::ScopedHandler panel(
            [&](const platform::FilePanelRequest&) { return photos; });
        // With no photos the panel is never opened, so the window is grabbed in the state it opens
        // in.
        if (!photos.isEmpty()) controller.clickBrowse(&window);
    }
    QApplication::processEvents();
    const QPixmap shot = window.grab();
    if (!shot.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "window-shot: cannot write %s\n", out);
        return 1;
    }
    std::printf("window-shot: wrote %s (%d x %d), %lld photos listed\n", out, shot.width(),
                shot.height(), static_cast<long long>(controller.sourcePath().size()));
    return 0;
}

// Accepts exactly one argument after the subcommand, the PNG path; any extra argument is refused
// with the usage text.
int runHelp(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-shot help <out.png>\n");
        return 2;
    }
    const char* out = argv[2];
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    platform::Defaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    ImageSelectionController controller(defaults, platform::Bundle::main());
    SelectionWindow window(controller, defaults);
    // The window is placed at the origin so that the panel's position, taken relative to the
    // window below, matches where the help panel opened against it.
    window.move(0, 0);
    window.show();
    QApplication::processEvents();
    window.clickHelp(window.helpLink(SelectionWindow::HelpTopic::BracketedPhotos));
    // Several rounds of events let the panel be shown and laid out before its visibility is
    // checked.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QWidget* panel = window.helpPanel();
    if (!panel->isVisible()) {
        std::fprintf(stderr, "window-shot: the help page of Bracketed Photos is missing\n");
        return 1;
    }
    const QPixmap windowShot = framed(window.grab(), window.windowTitle());
    const QPixmap panelShot = framed(panel->grab(), panel->windowTitle());
    // Both grabs gain the same 26-pixel bar and one-pixel border, so the panel's offset from the
    // window still holds between the framed pictures.
    const QPoint panelAt = panel->pos() - window.pos();
    constexpr int kMargin = 20;
    // The desktop spans whichever reaches further, the framed window or the panel at its offset,
    // plus a 20-pixel margin on each side: a 802 x 627 window and a 402 x 327 panel at (500, 100)
    // give max(802, 902) + 40 = 942 by max(627, 427) + 40 = 667.
    QPixmap desktop(std::max(windowShot.width(), panelAt.x() + panelShot.width()) + 2 * kMargin,
                    std::max(windowShot.height(), panelAt.y() + panelShot.height()) + 2 * kMargin);
    desktop.fill(QColor(18, 22, 28));
    QPainter painter(&desktop);
    painter.drawPixmap(kMargin, kMargin, windowShot);
    painter.drawPixmap(kMargin + panelAt.x(), kMargin + panelAt.y(), panelShot);
    painter.end();
    if (!desktop.save(QString::fromLocal8Bit(out), "PNG")) {
        std::fprintf(stderr, "window-shot: cannot write %s\n", out);
        return 1;
    }
    std::printf("window-shot: wrote %s (%d x %d; window %d x %d, help panel %d x %d at %d, %d)\n",
                out, desktop.width(), desktop.height(), window.width(), window.height(),
                panel->width(), panel->height(), panelAt.x(), panelAt.y());
    return 0;
}

}  // namespace windowshot
