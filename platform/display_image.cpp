// Samples and their ICC profile to an sRGB picture: QColorSpace reads the profile and QImage
// converts the pixels. Qt reads matrix/TRC RGB profiles (sRGB, Adobe RGB (1998), ProPhoto,
// most camera and monitor profiles); a lookup-table profile it cannot read leaves the samples
// unconverted, which shows them as if they were sRGB, as every unmanaged viewer does.
#include "platform/display_image.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include <QColorSpace>

#include "platform/diagnostics.h"

namespace platform {

namespace {

// Whether a profile that Qt cannot read is to be reported: once for each profile, not for each
// picture shown with it (a dragged slider shows dozens a second). Any thread may ask.
bool firstReportOf(const QByteArray& iccProfile) {
    static std::mutex mutex;
    static std::set<QByteArray> reported;
    std::lock_guard<std::mutex> lock(mutex);
    // Bounded: a run that met this many unreadable profiles reports the rest each time.
    if (reported.count(iccProfile) != 0) return false;
    if (reported.size() < 64) reported.insert(iccProfile);
    return true;
}

// The colour space of a profile when converting from it changes anything, else invalid.
QColorSpace sourceSpace(const QByteArray& iccProfile) {
    if (iccProfile.isEmpty() || iccProfile.size() > kMaxDisplayProfileBytes) return {};
    QColorSpace space = QColorSpace::fromIccProfile(iccProfile);
    if (!space.isValid()) {
        if (firstReportOf(iccProfile))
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
