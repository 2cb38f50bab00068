// The windows that window-shot can build, one function per subcommand.
#pragma once

#include <memory>

#include <QWidget>

namespace windowshot {

/// Every custom control in every type and state on a window styled dark.
std::unique_ptr<QWidget> buildControlsGallery();

/// The progress window after a worker's stage reports and percentages; the application icon
/// (platform::AppIcon::currentImage) carries the band of the last one.
std::unique_ptr<QWidget> buildProgressWindow();

/// window-shot step1 <out.png> [--count n] [photo...]: the step-1 window listing the photos
/// (or n synthetic JPEGs) added through the scripted open panel. Returns the exit code.
int runStep1(int argc, char** argv);

}  // namespace windowshot
