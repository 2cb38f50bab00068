// Step 3's crop and output-size arithmetic. Lengths are single precision, as the picture view
// keeps them, so that a rectangle maps to the same pixels whichever side computes it. Values
// reach an int only when finite and within range: a degenerate rectangle (no width or height)
// would otherwise make 0 / 0 of the derived side, and the conversion of a NaN is undefined.
#include "app/finish_crop.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "adjust/window_helpers.h"
#include "imaging/core/image_ops.h"
#include "objects/byte_arrays.h"
#include "platform/bundle.h"

namespace lv_app {

namespace {

using adjust::tr_;

// value rounded half up, into out; false when it is not finite or outside an int's range.
bool roundHalfUp(float value, int* out) {
    if (!std::isfinite(value)) return false;
    const double rounded = std::floor(double(value) + 0.5);
    if (rounded < double(INT_MIN) || rounded > double(INT_MAX)) return false;
    *out = int(rounded);
    return true;
}

// NSPointInRect's rule: left and lower edges in, right and upper edges out.
bool contains(float x, float y, float w, float h, float px, float py) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

constexpr int kLoResLongSides[] = {1280, 1024, 800};

}  // namespace

std::optional<CropPixels> cropPixelsForViewRect(const QRectF& rect, float viewHeight, float zoom,
                                                int imageWidth, int imageHeight) {
    const float x = float(rect.x()), y = float(rect.y());
    const float w = float(rect.width()), h = float(rect.height());
    if (!(w > 0.0f) || !(h > 0.0f) || !(zoom > 0.0f)) return std::nullopt;

    // The longer side sets the scale, the shorter one keeps the rectangle's proportions.
    float u = 0, v = 0;
    if (w > h) {
        u = w / zoom;
        v = h * u / w;
    } else {
        v = h / zoom;
        u = w * v / h;
    }
    const float left = std::max(x / zoom, 0.0f);
    const float top = std::max((viewHeight - (h + y)) / zoom, 0.0f);
    const float imageW = float(imageWidth), imageH = float(imageHeight);
    const float cropW = left + u >= imageW ? imageW - left - 1.0f : u;
    const float cropH = top + v >= imageH ? imageH - top - 1.0f : v;

    CropPixels crop;
    if (!roundHalfUp(left, &crop.x) || !roundHalfUp(top, &crop.y) ||
        !roundHalfUp(cropW, &crop.width) || !roundHalfUp(cropH, &crop.height))
        return std::nullopt;
    return crop;
}

QByteArray cropInterleaved(const QByteArray& image, int width, int height, int spp, int rowLength,
                           int bits, const CropPixels& crop) {
    if ((bits != 8 && bits != 16) || spp < 1 || width < 1 || height < 1 ||
        rowLength < int64_t(width) * spp)
        return {};
    // extract_crop checks the same; checking first keeps a refused rectangle from costing an
    // allocation the size of the crop.
    if (crop.width < 5 || crop.height < 5 || width < 5 || height < 5 || crop.x < 0 || crop.y < 0 ||
        int64_t(crop.x) + crop.width > width || int64_t(crop.y) + crop.height > height)
        return {};
    const size_t bytesPerSample = size_t(bits / 8);
    if (size_t(image.size()) < size_t(rowLength) * size_t(height) * bytesPerSample) return {};
    const size_t bytes = size_t(crop.width) * size_t(spp) * size_t(crop.height) * bytesPerSample;
    QByteArray cut = lv_objects::new_bytes(bytes);
    if (cut.isNull()) return {};
    // The crop copies three samples a pixel; a fourth one (alpha) would stay unwritten.
    if (spp > 3) std::memset(cut.data(), 0, bytes);
    if (extract_crop(1, width, height, spp, rowLength, bits, crop.width, crop.height, crop.x,
                     crop.y, image.constData(), cut.data()) <= 0)
        return {};
    return cut;
}

int cropAreaCodeAt(const QRectF& rect, const QPointF& point, float viewWidth, float viewHeight) {
    const float x = float(rect.x()), y = float(rect.y());
    const float w = float(rect.width()), h = float(rect.height());
    const float px = float(point.x()), py = float(point.y());

    const float ix = x + 5.0f, iy = y + 5.0f, iw = w - 8.0f, ih = h - 8.0f;
    float ox = std::max(x - 4.0f, 0.0f), oy = std::max(y - 4.0f, 0.0f);
    float ow = w + 8.0f, oh = h + 8.0f;
    if (ox + ow >= viewWidth) ox = x, ow = w;
    if (oy + oh >= viewHeight) oy = y, oh = h;

    if (contains(ix, iy, iw, ih, px, py)) return kCropAreaInside;
    if (!contains(ox, oy, ow, oh, px, py)) return kCropAreaOutside;

    const bool left = ox < px && px <= ix;
    const bool right = ix + iw < px && px <= ox + ow;
    const bool upper = iy + ih < py && py <= oy + oh;
    const bool lower = oy < py && py <= iy;
    if (left && upper) return kCropAreaUpperLeft;
    if (left && lower) return kCropAreaLowerLeft;
    if (right && upper) return kCropAreaUpperRight;
    if (right && lower) return kCropAreaLowerRight;
    if (left) return kCropAreaLeft;
    if (right) return kCropAreaRight;
    if (upper) return kCropAreaUpper;
    if (lower) return kCropAreaLower;
    return kCropAreaBandCut;
}

QVariantMap loResWithAndHeight(int width, int height) {
    QVariantMap sizes;
    const bool landscape = width > height;
    const float r = landscape ? float(height) / float(width) : float(width) / float(height);
    for (int k = 0; k < 3; ++k) {
        const int longSide = kLoResLongSides[k];
        const float product = float(longSide) * r;
        // Truncated as the platform's integer conversion does; a picture without pixels gives
        // 0 rather than the undefined conversion of a NaN.
        const int shortSide =
            std::isfinite(product) && std::fabs(product) < float(INT_MAX) ? int(product) : 0;
        const QString n = QString::number(k + 1);
        sizes.insert(QStringLiteral("WidthLoRes") + n, landscape ? longSide : shortSide);
        sizes.insert(QStringLiteral("HeightLoRes") + n, landscape ? shortSide : longSide);
    }
    return sizes;
}

QString SaveSizeEntry::title() const {
    return QStringLiteral("%1 (%2 x %3)").arg(word).arg(width).arg(height);
}

std::vector<SaveSizeEntry> saveSizeEntries(int width, int height) {
    std::vector<SaveSizeEntry> entries;
    entries.push_back({tr_("Full Size"), width, height, kSaveSizeFull});
    entries.push_back({tr_("Half Size"), width / 2, height / 2, kSaveSizeHalf});
    const QVariantMap lowRes = loResWithAndHeight(width, height);
    for (int k = 1; k <= 3; ++k) {
        const int w = lowRes.value(QStringLiteral("WidthLoRes%1").arg(k)).toInt();
        const int h = lowRes.value(QStringLiteral("HeightLoRes%1").arg(k)).toInt();
        if (width >= w && height >= h)
            entries.push_back({tr_("Low-res"), w, h, kSaveSizeLoRes1280 + k - 1});
    }
    return entries;
}

int saveSizeTypeOf(const std::vector<SaveSizeEntry>& entries, int index) {
    return index >= 0 && size_t(index) < entries.size() ? entries[size_t(index)].type
                                                        : int(kSaveSizeFull);
}

int saveSizeIndexFor(const std::vector<SaveSizeEntry>& entries, int type) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].type == type) return int(i);
    // A low-resolution size is missing only when the picture's long side is shorter than it,
    // so the full size is the largest entry below it.
    return 0;
}

int storedSaveSizeType(const QVariant& storedOptions) {
    const QVariant stored = storedOptions.toMap().value(QStringLiteral("SavingSizeType"));
    bool ok = false;
    const int v = stored.toInt(&ok);
    return ok && v >= kSaveSizeFull && v <= kSaveSizeLoRes800 ? v : int(kSaveSizeFull);
}

QVariantMap sizeForSavingTitle(const QString& selectedTitle, int width, int height) {
    const QVariantMap lowRes = loResWithAndHeight(width, height);
    std::vector<SaveSizeEntry> reductions{{tr_("Half Size"), width / 2, height / 2, kSaveSizeHalf}};
    for (int k = 1; k <= 3; ++k)
        reductions.push_back({tr_("Low-res"),
                              lowRes.value(QStringLiteral("WidthLoRes%1").arg(k)).toInt(),
                              lowRes.value(QStringLiteral("HeightLoRes%1").arg(k)).toInt(),
                              kSaveSizeLoRes1280 + k - 1});
    for (const SaveSizeEntry& entry : reductions) {
        if (entry.title() != selectedTitle) continue;
        if (entry.width <= 0 || entry.height <= 0) return {};
        return {{QStringLiteral("WidthForSaving"), entry.width},
                {QStringLiteral("HeightForSaving"), entry.height}};
    }
    return {};
}

}  // namespace lv_app
