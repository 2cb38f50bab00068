// Loading one photo as upright 8-bit interleaved pixels. TIFF and JPEG photos are decoded by
// the image decoder, PSD photos by the PSD reader, camera raw photos always by the raw
// converter: the decoder renders a raw file as a viewer does, brightening each photo by its
// own histogram, which would break the exposure ratios of a bracket that the merge depends on.
//
// The 8-bit conversion keeps the high byte of 16-bit samples and drops alpha (1 sample out of
// 2, 3 out of 4); it runs in row bands on the controller's threads, which changes no byte.
// Then the photo is turned upright by its own orientation code (upright_8bit). An 8-bit photo
// already laid out as the output is turned straight from the decoded pixels.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <QFile>

#include "app/image_selection_controller.h"
#include "app/sources_internal.h"
#include "imaging/core/operator_frame.h"
#include "imaging/fileio/fileio.h"
#include "objects/byte_arrays.h"
#include "objects/fileio/manip.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/image_decoder.h"

using namespace lv_app_internal;

namespace {

constexpr int kTypeJpeg = 2, kTypePsd = 3, kFirstRawType = 10;

// Source samples 0, mid and last of each pixel from colour offset `first`, as 8 bits.
template <typename T>
void to_8bit_rows(const platform::Bitmap& bmp, int firstRow, int rows, int outSpp, int first,
                  uint8_t* out) {
    const int width = bmp.width();
    const int step = bmp.samplesPerPixel();
    const int mid = (outSpp - 1) / 2, last = outSpp - 1;
    constexpr int shift = sizeof(T) == 2 ? 8 : 0;
    for (int y = firstRow; y < firstRow + rows; ++y) {
        const T* s = reinterpret_cast<const T*>(bmp.row(y)) + first;
        uint8_t* o = out + size_t(y) * size_t(width) * size_t(outSpp);
        for (int x = 0; x < width; ++x, s += step, o += outSpp) {
            o[0] = uint8_t(s[0] >> shift);
            o[mid] = uint8_t(s[mid] >> shift);
            o[last] = uint8_t(s[last] >> shift);
        }
    }
}

// The whole bitmap as 8-bit rows of width x outSpp samples, in row bands on nThreads threads.
void to_8bit(const platform::Bitmap& bmp, int outSpp, int nThreads, uint8_t* out) {
    const size_t outRow = size_t(bmp.width()) * size_t(outSpp);
    if (bmp.bitsPerSample() != 8 && bmp.bitsPerSample() != 16) {
        lv_objects::fill_in_parts(reinterpret_cast<char*>(out), nullptr,
                                  outRow * size_t(bmp.height()), nThreads);
        return;
    }
    // Alpha comes first only when the bitmap says so; the decoder keeps it last.
    const int first = bmp.hasAlpha() && bmp.alphaFirst() ? 1 : 0;
    // Bands below a few hundred thousand pixels cost more to start than they save.
    const int64_t minPixelsPerBand = int64_t(1) << 18;
    const int bands = int(std::clamp<int64_t>(bmp.area() / minPixelsPerBand, 1, nThreads));
    row_bands_or_caller(bands, bmp.height(), [&](const RowBand& b) {
        if (bmp.bitsPerSample() == 8)
            to_8bit_rows<uint8_t>(bmp, b.firstRow, b.rows, outSpp, first, out);
        else
            to_8bit_rows<uint16_t>(bmp, b.firstRow, b.rows, outSpp, first, out);
        return b.rows;
    });
}

QByteArray fresh_bytes(size_t bytes) {
    QByteArray a = lv_objects::new_bytes(bytes);
    if (!a.isNull()) lv_objects::advise_huge_pages(a.data(), bytes);
    return a;
}

}  // namespace

// The thread count bmpFromRAW hands the converter: "MaxNumberOfCores" from the user defaults,
// 0 when absent, limited to 0..32.
int ImageSelectionController::rawConversionThreads() const {
    const std::optional<qint64> cores =
        m_defaults.integerForKey(QStringLiteral("MaxNumberOfCores"));
    return int(std::clamp<qint64>(cores.value_or(0), 0, 32));
}

// The pixels of a PSD photo through Manip::readPSD (3 samples, 8 or 16 bits); the null bitmap
// when the header or the pixels cannot be read.
platform::Bitmap ImageSelectionController::bmpFromPSD(const QString& path) const {
    ImageFileInfo info;
    if (getPsdInfo(QFile::encodeName(path).constData(), &info) < 1) return {};
    const std::shared_ptr<platform::Bitmap> bitmap = Manip(m_bundle).readPSD(path, &info);
    return bitmap ? *bitmap : platform::Bitmap();
}

// Converts a camera raw file into a 16-bit RGB bitmap in sensor orientation, of the size the
// converter wrote. rawInfoData: the RawInfo (288 bytes) get_raw_info has just filled. options:
// "ConversionType" (required; 0 to 2, else 0), "OutputColorSpace" (1 when absent),
// "Temperature" (0 when absent: the camera's white balance), "HighlightRecoveryNeeded" (1 asks
// for recovery). The null bitmap without "ConversionType", for a short or impossible RawInfo, a
// buffer above the decoder's pixel limit or out of memory, or when the converter fails.
platform::Bitmap ImageSelectionController::bmpFromRAW(const QString& path,
                                                      const QByteArray& rawInfoData,
                                                      const QVariantMap& options) const {
    if (!options.contains(QStringLiteral("ConversionType"))) return {};
    if (size_t(rawInfoData.size()) < sizeof(RawInfo)) return {};
    RawInfo info;
    std::memcpy(&info, rawInfoData.constData(), sizeof info);

    RawConvertOptions request;
    const int type = options.value(QStringLiteral("ConversionType")).toInt();
    request.words[0] = type >= 0 && type <= 2 ? type : 0;
    request.words[1] = options.value(QStringLiteral("OutputColorSpace"), 1).toInt();
    request.words[2] = options.value(QStringLiteral("Temperature"), 0).toInt();
    request.words[3] = options.value(QStringLiteral("HighlightRecoveryNeeded")).toInt() == 1;

    // The converter writes at most 8 bytes a pixel of the larger of the sensor frame and the
    // output size; sizes from the file are checked before they are multiplied out.
    const int32_t* w = info.words;
    if (w[0] < 0 || w[1] < 0 || w[4] < 0 || w[5] < 0) return {};
    const int64_t pixels = std::max(int64_t(w[4]) * w[5], int64_t(w[0]) * w[1]);
    if (pixels < 1 || pixels > platform::ImageDecoder::kMaxPixels) return {};
    std::unique_ptr<uint16_t[]> buf(new (std::nothrow) uint16_t[size_t(pixels) * 4]);
    if (!buf) {
        platform::logFormat("sources", "no memory for the raw conversion of %s",
                            qUtf8Printable(path));
        return {};
    }
    // Only a positive row count is a conversion: failures are negative codes.
    const int rows = raw_convert(rawConversionThreads(), QFile::encodeName(path).constData(),
                                 &request, &info, 0, 0, buf.get());
    if (rows <= 0) return {};
    const int width = info.words[0], height = info.words[1];
    if (width < 1 || height < 1 || int64_t(width) * height > pixels) return {};
    platform::Bitmap bitmap = platform::Bitmap::allocate(width, height, 3, 16);
    if (bitmap.isNull()) {
        platform::logFormat("sources", "no memory for the bitmap of %s", qUtf8Printable(path));
        return {};
    }
    std::memcpy(bitmap.bits(), buf.get(), bitmap.byteCount());
    return bitmap;
}

// One photo as upright 8-bit interleaved pixels. retrievalType 0 (the full-size job) and 1
// (thumbnails, Next) load alike. TIFF and JPEG go through the image decoder, PSD through
// bmpFromPSD, camera raw always through bmpFromRAW. The map holds "wImage", "hImage",
// "sppImage" (1 or 3), "bpsImage" (8), "imageBufData" (rows without padding) and, when the
// decoded photo carries one, "colorSyncProfileData"; it is empty when the photo cannot be
// loaded (no alert: the callers report it).
QVariantMap ImageSelectionController::getImageData(const QString& path, int retrievalType) const {
    Q_UNUSED(retrievalType);  // thumbnails, Next and the full-size job load alike
    const int type = determineTypeFichier(path);
    if (type <= 0) return {};

    platform::Bitmap bitmap;
    int code = 1;
    if (type == kTypePsd) {
        bitmap = bmpFromPSD(path);
        code = upright_code_of_file(path, type);
    } else if (type >= kFirstRawType) {
        OutColorSpaceInfo cs;
        cs.words[0] = 1.0f;
        RawInfo info;
        if (get_raw_info(QFile::encodeName(path).constData(), &cs, &info) < 0) return {};
        code = upright_code_from_raw(info.words[18]);
        const QVariantMap options{{QStringLiteral("ConversionType"), 0},
                                  {QStringLiteral("Temperature"), 0},
                                  {QStringLiteral("OutputColorSpace"), 0},
                                  {QStringLiteral("FlipNeeded"), 0},
                                  {QStringLiteral("HighlightRecoveryNeeded"), 0}};
        bitmap = bmpFromRAW(path, QByteArray(reinterpret_cast<const char*>(&info), sizeof info),
                            options);
    } else {
        const QList<platform::Bitmap> reps = platform::ImageDecoder::representationsOfFile(
            path, platform::ImageDecoder::hintForSourceType(type));
        if (!reps.isEmpty()) bitmap = reps.first();
        code = upright_code_of_file(path, type);
    }
    if (bitmap.isNull()) return {};

    return loadedPhotoFromBitmap(bitmap, code, _nbProc);
}

// The loaded-photo map of a decoded bitmap: its samples as 8 bits (high bytes of 16-bit
// samples, alpha dropped: 1 sample of 2, 3 of 4; other depths black), turned upright by the
// EXIF orientation code, on up to nThreads threads (the bytes do not depend on it). Empty for a
// null bitmap, one above the decoder's pixel limit, or without memory.
QVariantMap ImageSelectionController::loadedPhotoFromBitmap(const platform::Bitmap& bitmap,
                                                            int code, int nThreads) {
    if (bitmap.isNull()) return {};
    const int width = bitmap.width(), height = bitmap.height();
    if (bitmap.area() > platform::ImageDecoder::kMaxPixels) return {};
    const int spp = bitmap.samplesPerPixel();
    const int outSpp = spp == 2 ? 1 : spp == 4 ? 3 : spp;
    const size_t bytes = size_t(bitmap.area()) * size_t(outSpp);
    const bool upright = !(code >= 2 && code <= 8);

    QByteArray out = fresh_bytes(bytes);
    if (out.isNull()) return {};
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    // An 8-bit photo without alpha is already in the output's layout: it is copied or turned
    // straight from the decoded pixels. For a JPEG the pixel step is its bits per pixel / 8,
    // which for the decoder's packed pixels is its sample count.
    const bool sameLayout = bitmap.bitsPerSample() == 8 && !bitmap.hasAlpha() && outSpp == spp &&
                            bitmap.bytesPerRow() == size_t(width) * size_t(spp);
    if (sameLayout && upright) {
        lv_objects::fill_in_parts(out.data(), reinterpret_cast<const char*>(bitmap.pixels()), bytes,
                                  nThreads);
    } else if (sameLayout) {
        if (!upright_8bit(code, width, height, outSpp, bitmap.pixels(), dst, nThreads)) return {};
    } else if (upright) {
        to_8bit(bitmap, outSpp, nThreads, dst);
    } else {
        QByteArray stored = fresh_bytes(bytes);
        if (stored.isNull()) return {};
        to_8bit(bitmap, outSpp, nThreads, reinterpret_cast<uint8_t*>(stored.data()));
        if (!upright_8bit(code, width, height, outSpp,
                          reinterpret_cast<const uint8_t*>(stored.constData()), dst, nThreads))
            return {};
    }
    const bool swapped = swaps_sides(code);

    QVariantMap photo;
    photo.insert(QStringLiteral("wImage"), swapped ? height : width);
    photo.insert(QStringLiteral("hImage"), swapped ? width : height);
    photo.insert(QStringLiteral("sppImage"), outSpp);
    photo.insert(QStringLiteral("bpsImage"), 8);
    photo.insert(QStringLiteral("imageBufData"), out);
    if (!bitmap.iccProfile().isEmpty())
        photo.insert(QStringLiteral("colorSyncProfileData"), bitmap.iccProfile());
    return photo;
}

namespace lv_app_internal {

bool is_rgb_profile(const QByteArray& profile) {
    // The colour space signature sits at bytes 16 to 19 of the profile header.
    return profile.size() >= 20 && profile.mid(16, 4) == QByteArrayLiteral("RGB ");
}

QVariantMap grey_as_colour(QVariantMap photo) {
    const QString sppKey = QStringLiteral("sppImage"), bufKey = QStringLiteral("imageBufData");
    if (photo.value(sppKey).toInt() != 1 || !photo.contains(bufKey)) return photo;
    const QByteArray grey = photo.value(bufKey).toByteArray();
    const size_t pixels = size_t(std::max(photo.value(QStringLiteral("wImage")).toInt(), 0)) *
                          size_t(std::max(photo.value(QStringLiteral("hImage")).toInt(), 0));
    if (size_t(grey.size()) < pixels) return photo;
    QByteArray colour;
    try {
        colour = QByteArray(qsizetype(pixels * 3), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        photo.insert(bufKey, QByteArray());
        return photo;
    }
    const char* g = grey.constData();
    char* c = colour.data();
    for (size_t i = 0; i < pixels; ++i)
        c[3 * i] = c[3 * i + 1] = c[3 * i + 2] = g[i];
    photo.insert(bufKey, colour);
    photo.insert(sppKey, 3);
    const QString profileKey = QStringLiteral("colorSyncProfileData");
    if (photo.contains(profileKey) && !is_rgb_profile(photo.value(profileKey).toByteArray()))
        photo.remove(profileKey);
    return photo;
}

}  // namespace lv_app_internal
