// The windows that window-shot can build, one function per subcommand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QPixmap>
#include <QStringList>
#include <QWidget>

namespace windowshot {

/// A window and what it stands on; the window lives as long as the shot.
struct Shot {
    virtual ~Shot() = default;
    /// What the options ask of the window once it is shown (a change, a hover); false after a
    /// message on stderr when that fails.
    virtual bool afterShown() { return true; }
    QWidget* window = nullptr;
};

/// Every custom control in every type and state on a window styled dark.
std::unique_ptr<QWidget> buildControlsGallery();

/// The progress window after a worker's stage reports and percentages; the application icon
/// (platform::AppIcon::currentImage) carries the band of the last one.
std::unique_ptr<QWidget> buildProgressWindow();

/// pixmap under a title bar showing title: how a window manager would frame it.
QPixmap framed(const QPixmap& pixmap, const QString& title);

/// window-shot step1 <out.png> [--count n] [photo...]: the step-1 window listing the photos
/// (or n synthetic JPEGs) added through the scripted open panel. Returns the exit code.
int runStep1(int argc, char** argv);

/// window-shot help <out.png>: the step-1 window as it opens and the help panel of "Bracketed
/// Photos" at its place against the window. Returns the exit code.
int runHelp(int argc, char** argv);

/// n JPEGs of the synthetic scene (1200 x 800, EV evLow to evHigh evenly, each with an EXIF
/// exposure time and an embedded thumbnail) written to folder; their paths.
QStringList syntheticPhotos(int n, const QString& folder, double evLow, double evHigh);

/// window-shot report <out.png>: the step-1 window listing five synthetic photos (EV -4 to +4)
/// with the exposure report shown. Returns the exit code.
int runReport(int argc, char** argv);

/// window-shot merge-options <out.png> [--screen WxH]: the merge-options dialog, its ghost box
/// on and the box's help shown, where it opens beside a step-1 window on a desktop of that size
/// (1920 x 1080 by default). Returns the exit code.
int runMergeOptions(int argc, char** argv);

/// The preferences window on empty user defaults (kept in a temporary folder for the shot).
std::unique_ptr<Shot> buildPreferencesWindow();

/// The step-2 window on the synthetic job (options: --photos, --size, --method, --profile,
/// --zoom, --preview, --ghost, --set, --hover); null after a message on stderr when an option
/// is wrong.
std::unique_ptr<Shot> buildStep2Window(const std::vector<std::string>& options);

/// The step-3 window on the finished picture of the synthetic interior (1500 x 1000, 16 bits,
/// "Tone Compressor"), contrast sliders shown (options: --contrast NAME, --sharpen NAME, the
/// presets' titles); null after a message on stderr when an option is wrong.
std::unique_ptr<Shot> buildStep3Window(const std::vector<std::string>& options);

/// The step-3 window with the crop tool on and a 4:3 rectangle drawn by mouse events; null
/// after a message on stderr when an option is wrong.
std::unique_ptr<Shot> buildCropWindow(const std::vector<std::string>& options);

/// The save panel of step 3 with its accessory (format, open-after-save box, application menu)
/// over the step-3 window; null after a message on stderr when an option is wrong.
std::unique_ptr<Shot> buildSavePanel(const std::vector<std::string>& options);

}  // namespace windowshot
