// What the step-1 list keeps of each photo beside its path: the common size of the list's
// thumbnails and the photo's luminance histogram, which the exposure analysis reads.
#pragma once

#include <array>
#include <cstdint>

#include <QSize>
#include <QVariantMap>

namespace lv_app {

/// Keys of the histogram entry kept per listed photo.
inline constexpr char kHistoDataKey[] = "HistoData";                    // 256 int32 counters
inline constexpr char kTotalPixelsInHistoKey[] = "TotalPixelsInHisto";  // pixels counted

/// The size of the list's thumbnails, chosen at the first photo of an empty list from its source
/// (the embedded thumbnail or the decoded photo), width x height pixels as stored; quarterTurn
/// when that source will be turned a quarter to stand upright, so that its width becomes the
/// height. Upright landscape and square sources are 180 wide when wider, portrait ones 120 high
/// when taller; the other side in proportion, whole pixels, at least 1. A portrait source that
/// is turned always becomes 120 high. An empty size for a source without pixels.
QSize thumbnailListSize(int width, int height, bool quarterTurn);

/// A photo's luminance histogram: counts[i] pixels of level i.
struct LuminanceHistogram {
    std::array<int64_t, 256> counts{};
    int64_t totalPixels = 0;  // width x height of the image counted
};

/// The histogram of width x height pixels of samples 8-bit samples each, interleaved, rows
/// without padding: level = (54 R + 183 G + 19 B) >> 8, with R the first sample of a pixel, G
/// the one at (samples - 1) / 2 and B the last (a grey pixel's one sample is all three). Counted
/// in 64 bits, so that no photo the decoder accepts can wrap a counter. An empty histogram for
/// a size or sample count below 1 or no pixels.
LuminanceHistogram luminanceHistogram(const uint8_t* pixels, int width, int height, int samples);

/// The entry kept for the exposure analysis: kHistoDataKey, 1024 bytes of 256 signed 32-bit
/// counters in the machine's byte order, each count above 2^31 - 1 stored as 2^31 - 1; and
/// kTotalPixelsInHistoKey, the pixel count (a 64-bit integer).
QVariantMap histogramEntry(const LuminanceHistogram& histogram);

}  // namespace lv_app
