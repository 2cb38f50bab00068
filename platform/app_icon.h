// The application's icon as the desktop shows it: the stand-in for a dock tile that a window
// can draw progress into.
#pragma once

#include <QIcon>
#include <QImage>

namespace platform {

/// The application's window icon. Windows draw into a copy of the icon image and show the
/// result with setImage; reset brings back the default icon.
///
/// Threads: GUI thread.
class AppIcon {
  public:
    /// The side of the icon image the windows draw into, in pixels.
    static constexpr int kSize = 128;

    /// The application's own icon: the bundle's "lumivex-aurel-vk" icon files (the SVG and the
    /// PNG sizes under "icons"); an empty icon when the bundle has none.
    static QIcon defaultIcon();
    /// The default icon as a kSize x kSize image (transparent where the icon draws nothing;
    /// all transparent without an icon).
    static QImage defaultImage();

    /// Shows image as the application's icon (every window without an icon of its own shows
    /// it) and keeps it as the last image set.
    static void setImage(const QImage& image);
    /// The last image set since the last reset; a null image when the default icon shows.
    static QImage currentImage();
    /// Shows the default icon again and forgets the last image.
    static void reset();
};

}  // namespace platform
