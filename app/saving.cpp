// The names and the reduction of a save. A typed name that already ends in the chosen format's
// extension keeps one extension. The reduction goes through an 8-bit picture because Qt's smooth
// scaling works on 8-bit pictures; each 8-bit sample comes back as v x 256, so a reduced 16-bit
// TIFF carries 8 bits of precision. When the picture cannot be made the 16-bit image is
// resampled by lv_downsample instead.
#include "app/saving.h"

#include <sys/stat.h>

#include <cstdint>
#include <new>

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "imaging/core/resample.h"

namespace saving {

QStringList formatTitles() {
    return {QStringLiteral("TIFF 16-bit"), QStringLiteral("JPEG")};
}

QString extensionForFormat(const QString& formatTitle) {
    if (formatTitle.left(4) == QStringLiteral("TIFF")) return QStringLiteral("tif");
    if (formatTitle.left(4) == QStringLiteral("JPEG")) return QStringLiteral("jpg");
    return {};
}

QString proposedSavePath(const QString& firstCheckedPath, int wS, int hS, int wFull, int hFull) {
    const QFileInfo info(firstCheckedPath);
    const QString suffix = info.suffix();
    QString base = firstCheckedPath;
    if (!suffix.isEmpty()) base.chop(suffix.size() + 1);
    const bool sized = wS >= 1 && hS >= 1;
    base += QStringLiteral("_%1x%2").arg(sized ? wS : wFull).arg(sized ? hS : hFull);
    return suffix.isEmpty() ? base : base + QLatin1Char('.') + suffix;
}

QString withFormatExtension(const QString& chosen, const QString& extension) {
    if (extension.isEmpty()) return chosen;
    QStringList spellings{extension};
    if (extension == QStringLiteral("tif")) spellings << QStringLiteral("tiff");
    if (extension == QStringLiteral("jpg")) spellings << QStringLiteral("jpeg");
    const QString name = QFileInfo(chosen).fileName();
    for (const QString& s : spellings) {
        const QString ending = QLatin1Char('.') + s;
        // A name that is only the ending (".jpg") is a hidden file's name, not an extension.
        if (name.size() > ending.size() && name.endsWith(ending, Qt::CaseInsensitive))
            return chosen.chopped(ending.size()) + QLatin1Char('.') + extension;
    }
    return chosen + QLatin1Char('.') + extension;
}

int basePhotoPosition(int indexBasePhoto, int count) {
    return indexBasePhoto >= 0 && indexBasePhoto < count ? indexBasePhoto : 0;
}

bool sameFile(const QString& a, const QString& b) {
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The 8-bit picture of the high bytes, with the profile attached; null when it cannot be made.
QImage highBytePicture(const uint16_t* in, int w, int h, int spp, const QByteArray& profile) {
    QImage picture(w, h, spp == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (picture.isNull()) return picture;
    const size_t row = size_t(w) * size_t(spp);
    for (int y = 0; y < h; ++y) {
        uint8_t* out = picture.scanLine(y);
        const uint16_t* src = in + size_t(y) * row;
        for (size_t i = 0; i < row; ++i)
            out[i] = uint8_t(src[i] >> 8);
    }
    if (!profile.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(profile);
        if (space.isValid()) picture.setColorSpace(space);
    }
    return picture;
}

}  // namespace

QByteArray reduceForSaving(const QByteArray& image16, int w, int h, int spp, int wS, int hS,
                           const QByteArray& profile, const ReductionHooks& hooks) {
    if (w < 1 || h < 1 || wS < 1 || hS < 1 || (spp != 1 && spp != 3)) return {};
    const size_t inSamples = size_t(w) * size_t(h) * size_t(spp);
    if (size_t(image16.size()) < inSamples * 2) return {};
    const size_t outSamples = size_t(wS) * size_t(hS) * size_t(spp);
    QByteArray reduced;
    try {
        if (hooks.failAllocation) throw std::bad_alloc();
        reduced = QByteArray(qsizetype(outSamples * 2), '\0');
    } catch (const std::bad_alloc&) {
        return {};
    }
    const auto* in = reinterpret_cast<const uint16_t*>(image16.constData());
    auto* out = reinterpret_cast<uint16_t*>(reduced.data());

    QImage scaled;
    if (!hooks.failScaledPicture) {
        const QImage picture = highBytePicture(in, w, h, spp, profile);
        if (!picture.isNull())
            scaled =
                picture.scaled(wS, hS, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(spp == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    }
    if (!scaled.isNull() && scaled.width() >= wS && scaled.height() >= hS) {
        // Exactly one pixel per output pixel, also from a picture larger than asked for.
        const int stepX = scaled.width() / wS, stepY = scaled.height() / hS;
        for (int y = 0; y < hS; ++y) {
            const uint8_t* src = scaled.constScanLine(y * stepY);
            uint16_t* dst = out + size_t(y) * size_t(wS) * size_t(spp);
            for (int x = 0; x < wS; ++x)
                for (int c = 0; c < spp; ++c)
                    dst[size_t(x) * size_t(spp) + size_t(c)] =
                        uint16_t(src[size_t(x) * size_t(stepX) * size_t(spp) + size_t(c)] << 8);
        }
        return reduced;
    }
    if (lv_downsample(w, h, w * spp, wS, hS, wS * spp, spp, 16, in, out) > 0) return reduced;
    return {};
}

}  // namespace saving
