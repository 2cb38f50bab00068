// The windows that window-shot can build, one function per subcommand.
#pragma once

#include <memory>

#include <QWidget>

namespace windowshot {

/// Every custom control in every type and state on a window styled dark.
std::unique_ptr<QWidget> buildControlsGallery();

}  // namespace windowshot
