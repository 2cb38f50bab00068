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

}  // namespace windowshot
