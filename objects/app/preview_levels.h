// The preview zoom levels a job allows: level l shows the base preview size times 1.2 to the
// power l (base: landscape photos 880 pixels wide, portrait and square ones 685 high).
#pragma once

#include <QVariantMap>

namespace platform {
class Defaults;
}

namespace lv_objects {

/// User-defaults key of the preview zoom level step 2 last showed (a number).
inline constexpr char kPreviewDefaultSizeKey[] = "PreviewDefaultSize";
/// Keys of the map getBasePreviewSizes returns (int values).
inline constexpr char kPreviewMinSizeKey[] = "PreviewMinSize";
inline constexpr char kPreviewMaxSizeKey[] = "PreviewMaxSize";

/// The zoom levels for photos of width x height pixels. With b = 880 for landscape photos
/// (width > height), else 685, and m the longer side:
/// - "PreviewMaxSize": 0 when m <= b, 1 up to (int)(1.2 b), 2 up to (int)(1.44 b), 3 up to
///   (int)(1.728 b), else 4;
/// - "PreviewMinSize": 0 when m < 256, -1 when m < 512, -2 when m < 1024 or the photos are
///   portrait, else -3;
/// - "PreviewDefaultSize": the stored "PreviewDefaultSize" (0 when absent or not a number),
///   raised to the min level and then lowered to the max level.
QVariantMap getBasePreviewSizes(int width, int height, const platform::Defaults& defaults);

}  // namespace lv_objects
