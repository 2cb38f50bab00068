/*
 * Checks that an image given to AppIcon becomes both its current image and the application's
 * window icon, and that reset clears that image and puts back the default icon, whose image is
 * kSize square.
 */
#include "platform/app_icon.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"

namespace {

using platform::AppIcon;

TEST(AppIcon, TheLastImageIsShownUntilTheIconIsReset) {
    lvtest::guiApplication();
    QImage image(AppIcon::kSize, AppIcon::kSize, QImage::Format_ARGB32);
    image.fill(Qt::red);
    AppIcon::setImage(image);
    EXPECT_EQ(AppIcon::currentImage(), image);
    EXPECT_EQ(QGuiApplication::windowIcon().pixmap(AppIcon::kSize).toImage().pixelColor(5, 5),
              QColor(Qt::red));

    AppIcon::reset();
    EXPECT_TRUE(AppIcon::currentImage().isNull());
    // Equal cache keys mean the window icon is the default icon itself, not just an icon that
    // looks the same.
    EXPECT_EQ(QGuiApplication::windowIcon().cacheKey(), AppIcon::defaultIcon().cacheKey());
    const QImage fallback = AppIcon::defaultImage();
    EXPECT_EQ(fallback.size(), QSize(AppIcon::kSize, AppIcon::kSize));
}

}  // namespace
