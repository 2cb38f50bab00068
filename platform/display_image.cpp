// Samples and their ICC profile to an sRGB picture: QColorSpace reads the profile and QImage
// converts the pixels. Qt reads matrix/TRC RGB profiles (sRGB, Adobe RGB (1998), ProPhoto,
// most camera and monitor profiles); a lookup-table profile it cannot read leaves the samples
// unconverted, which shows them as if they were sRGB, as every unmanaged viewer does.
#include "platform/display_image.h"

#include <cstring>
#include <new>

#include <QColorSpace>

#include "platform/diagnostics.h"

namespace platform {

namespace {

// The colour space of a profile when converting from it changes anything, else invalid.
QColorSpace sourceSpace(const QByteArray& iccProfile) {
    if (iccProfile.isEmpty() || iccProfile.size() > kMaxDisplayProfileBytes) return {};
    QColorSpace space = QColorSpace::fromIccProfile(iccProfile);
    if (!space.isValid()) {
        logFormat("display", "ICC profile of %lld bytes not usable; samples shown as sRGB",
                  static_cast<long long>(iccProfile.size()));
        return {};
    }
    if (space == QColorSpace(QColorSpace::SRgb)) return {};
    return space;
}

}  // namespace

QImage imageForDisplay(const uchar* samples, int width, int height, int spp, qsizetype bytesPerRow,
                       const QByteArray& iccProfile) {
    if (!samples || width < 1 || height < 1 || (spp != 1 && spp != 3)) return {};
    if (bytesPerRow < qsizetype(width) * spp) return {};
    QImage image;
    try {
        image = QImage(width, height, spp == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (image.isNull()) return {};
    const size_t rowBytes = size_t(width) * size_t(spp);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), samples + size_t(y) * size_t(bytesPerRow), rowBytes);
    if (spp != 3) return image;
    const QColorSpace space = sourceSpace(iccProfile);
    if (!space.isValid()) return image;
    image.setColorSpace(space);
    image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

}  // namespace platform
