// The list's thumbnail size and the photos' luminance histograms. The size is chosen once per
// list, from its first photo, and every later photo is resampled to it. Sizes are computed in
// 64-bit integers or single precision, and never below one pixel: a panorama's
// proportional height (height x 180 / width) would otherwise reach 0 and leave nothing to
// resample to. The histogram weighs the channels 54 : 183 : 19 out of 256 (the Rec. 709 luma
// weights in 256ths), counts in 64 bits and saturates only when stored, since the stored
// counters are signed 32-bit and a uniform photo of 2^31 pixels fills one bin. Four pixels in
// turn go to four partial histograms, so that a run of equal levels (sky, a white wall) does not
// wait on one counter's previous increment (OpenCV's calcHist does the same).
#include "app/source_thumbnails.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <QByteArray>

namespace lv_app {

namespace {

constexpr int64_t kListWidth = 180;  // landscape and square thumbnails
constexpr float kListHeight = 120;   // portrait thumbnails

int atLeastOne(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, 1, std::numeric_limits<int>::max()));
}

}  // namespace

QSize thumbnailListSize(int width, int height, bool quarterTurn) {
    if (width < 1 || height < 1) return {};
    const int uprightW = quarterTurn ? height : width;
    const int uprightH = quarterTurn ? width : height;
    if (uprightW < uprightH) {
        if (!quarterTurn && height <= kListHeight) return {width, height};
        // The ratio first, then the scale, in single precision.
        const float ratio =
            quarterTurn ? float(height) / float(width) : float(width) / float(height);
        return {atLeastOne(static_cast<int64_t>(ratio * kListHeight)), int(kListHeight)};
    }
    if (uprightW <= kListWidth) return {uprightW, uprightH};
    return {int(kListWidth), atLeastOne(int64_t(uprightH) * kListWidth / uprightW)};
}

LuminanceHistogram luminanceHistogram(const uint8_t* pixels, int width, int height, int samples) {
    LuminanceHistogram histogram;
    if (!pixels || width < 1 || height < 1 || samples < 1) return histogram;
    const size_t count = size_t(width) * size_t(height);
    const size_t g = size_t(samples - 1) / 2, b = size_t(samples - 1);
    const size_t step = size_t(samples);
    // At most (54 + 183 + 19) x 255 >> 8 = 255: no clamp needed.
    const auto level = [g, b](const uint8_t* px) {
        return (54u * px[0] + 183u * px[g] + 19u * px[b]) >> 8;
    };
    std::array<std::array<int64_t, 256>, 4> partial{};
    const uint8_t* p = pixels;
    size_t i = 0;
    for (; i + 4 <= count; i += 4, p += 4 * step) {
        ++partial[0][level(p)];
        ++partial[1][level(p + step)];
        ++partial[2][level(p + 2 * step)];
        ++partial[3][level(p + 3 * step)];
    }
    for (; i < count; ++i, p += step)
        ++partial[0][level(p)];
    for (size_t v = 0; v < 256; ++v)
        histogram.counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    histogram.totalPixels = int64_t(count);
    return histogram;
}

QVariantMap histogramEntry(const LuminanceHistogram& histogram) {
    std::array<int32_t, 256> stored;
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<int32_t>(
            std::min<int64_t>(histogram.counts[i], std::numeric_limits<int32_t>::max()));
    QByteArray data(int(sizeof(stored)), Qt::Uninitialized);
    std::memcpy(data.data(), stored.data(), sizeof(stored));
    return {{QString::fromLatin1(kHistoDataKey), data},
            {QString::fromLatin1(kTotalPixelsInHistoKey), qint64(histogram.totalPixels)}};
}

}  // namespace lv_app
