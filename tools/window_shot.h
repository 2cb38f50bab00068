// The windows that window-shot can build, one function per subcommand.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

/// window-shot step1 <out.png> [--count n] [photo...]: the step-1 window listing the photos
/// (or n synthetic JPEGs) added through the scripted open panel. Returns the exit code.
int runStep1(int argc, char** argv);

/// The step-2 window on the synthetic job (options: --photos, --size, --method, --profile,
/// --set, --hover); null after a message on stderr when an option is wrong.
std::unique_ptr<Shot> buildStep2Window(const std::vector<std::string>& options);

}  // namespace windowshot
