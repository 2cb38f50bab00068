// The preview zoom levels: the largest is the last level whose preview (the base size times
// 1.2 to the power of the level) still fits the photos' longer side; the smallest keeps a
// preview of small photos from shrinking to nothing.
#include "objects/app/preview_levels.h"

#include <algorithm>
#include <cstdint>

#include "platform/defaults.h"

namespace lv_objects {

QVariantMap getBasePreviewSizes(int width, int height, const platform::Defaults& defaults) {
    const int base = width > height ? 880 : 685;
    const int longer = std::max(width, height);

    int maxLevel = 4;
    if (longer <= base)
        maxLevel = 0;
    else if (longer <= int(1.2 * base))
        maxLevel = 1;
    else if (longer <= int(1.44 * base))
        maxLevel = 2;
    else if (longer <= int(1.728 * base))
        maxLevel = 3;

    int minLevel = -3;
    if (longer < 256)
        minLevel = 0;
    else if (longer < 512)
        minLevel = -1;
    else if (longer < 1024 || height > width)
        minLevel = -2;

    const int64_t stored =
        defaults.integerForKey(QString::fromLatin1(kPreviewDefaultSizeKey)).value_or(0);
    const int defaultLevel = int(std::min<int64_t>(std::max<int64_t>(stored, minLevel), maxLevel));

    return {{QString::fromLatin1(kPreviewMinSizeKey), minLevel},
            {QString::fromLatin1(kPreviewMaxSizeKey), maxLevel},
            {QString::fromLatin1(kPreviewDefaultSizeKey), defaultLevel}};
}

}  // namespace lv_objects
