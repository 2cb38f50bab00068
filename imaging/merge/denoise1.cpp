// Noise reduction of a merged HDR image: the entry denoise1 and its statistics.
//
// The level sets a strength e from 0.2 (level 50) to 1.0 (level 150). The chroma pass
// always runs and changes the pixels whose channel sum lies below a low point of the
// image's log-sum histogram; from level 100 the luma pass follows, and above 100 both
// passes use their stronger mode. The thresholds of both passes come from two
// 65536-bin histograms (log channel sum, log luma) taken by hdr_stats.
#include <cmath>
#include <cstring>

#include "imaging/core/color_convert.h"
#include "imaging/merge/merge.h"

namespace {

constexpr int kBins = 65536;

// ln of the channel sum and of the luma of pixel x (0 where they are not above 0).
inline void log_sum_and_luma(const uint8_t* scan, size_t w, size_t x, const float* lut, float* a,
                             float* y) {
    float rgb[3];
    rgbe2float(scan, lut, long(w), long(2 * w), long(3 * w), int(x), rgb);
    const float s = rgb[0] + rgb[1] + rgb[2];
    *a = s > 0.0f ? std::log(s) : 0.0f;
    float ybr[3];
    rgb2ybr(rgb, ybr);
    *y = ybr[0] > 0.0f ? std::log(ybr[0]) : 0.0f;
}

}  // namespace

int hdr_stats(int, int width, int height, int, int, int, float k, const uint8_t* image,
              float* stats) {
    if (width < 1 || height < 1) return -3;
    const size_t w = size_t(width), h = size_t(height);
    ExpLut lut;
    exp_lut(lut, -8);

    float minA = 1e9f, maxA = 0.0f, minY = 1e9f, maxY = 0.0f;
    for (size_t row = 0; row < h; ++row) {
        const uint8_t* scan = image + row * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            float a, y;
            log_sum_and_luma(scan, w, x, lut, &a, &y);
            minA = a < minA ? a : minA;
            maxA = a > maxA ? a : maxA;
            minY = y < minY ? y : minY;
            maxY = y > maxY ? y : maxY;
        }
    }
    if (!(maxA > minA) || !(maxY > minY)) return -3;

    WorkBuffer<int> histA = alloc_work<int>(kBins, true);
    if (!histA) return kErrNoMemory;
    WorkBuffer<int> histY = alloc_work<int>(kBins, true);
    if (!histY) return kErrNoMemory;
    const float toBinA = 65535.0f / (maxA - minA);
    const float toBinY = 65535.0f / (maxY - minY);
    // Clamped before converting: a clipped mark (exponent 255) sums beyond the float range,
    // and its log and bin are not finite.
    auto bin = [](float v) { return v > 0.0f ? (v < float(kBins - 1) ? int(v) : kBins - 1) : 0; };
    for (size_t row = 0; row < h; ++row) {
        const uint8_t* scan = image + row * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            float a, y;
            log_sum_and_luma(scan, w, x, lut, &a, &y);
            ++histA[size_t(bin(toBinA * (a - minA)))];
            ++histY[size_t(bin(toBinY * (y - minY)))];
        }
    }

    const int64_t n = int64_t(w) * int64_t(h);
    const int a1 = percentile(n, kBins, histA.get(), 0.01f);
    const int a50 = percentile(n, kBins, histA.get(), 0.5f);
    const int a99 = percentile(n, kBins, histA.get(), 0.99f);
    const int y1 = percentile(n, kBins, histY.get(), 0.01f);
    const int y50 = percentile(n, kBins, histY.get(), 0.5f);
    const int y99 = percentile(n, kBins, histY.get(), 0.99f);
    const float ea = (maxA - minA) * 0x1p-16f;
    const float ey = (maxY - minY) * 0x1p-16f;
    const double am = double(minA) + double(ea) * a50;
    stats[0] = float(am + double(float(a1 - a50) * ea) * 0.25);
    stats[1] = float(am + double(float(a99 - a50) * ea) * 0.5);
    stats[3] = ey * float(y50) + minY;
    stats[2] = (float(y1) * ey + minY + stats[3]) * 0.5f;
    stats[4] = ey * float(y99) + minY;
    stats[5] = float(y99 - y50) * ey * float(2.0 * double(k) * double(maxY - minY));
    return 1;
}

int denoise1(int level, int width, int height, int, int, int bits, uint8_t* image, uint8_t* out) {
    if (width < 1 || height < 1) return -3;
    if (level < 50 || level > 150) level = 100;
    const size_t n = size_t(width) * size_t(height);
    WorkBuffer<float> planes = alloc_work<float>(5 * n);
    if (!planes) return kErrNoMemory;

    double e = 0.4;
    if (level > 100) e = (level - 100) * 0.012 + 0.4;
    if (level < 100) e = (level - 100) * 0.004 + 0.4;
    const float strength = float(e);
    const float k = float(double(strength) * 0.0033333333333333335);

    float stats[6];
    const int rc = hdr_stats(0, width, height, 0, 0, 0, k, image, stats);
    if (rc < 0) return rc;

    const int mode = level > 100 ? 1 : 0;
    int result = denoise_chroma(mode, width, height, 0, 0, bits, strength, std::exp(stats[0]),
                                std::exp(stats[1]), planes.get(), image, out);
    if (result > 0 && level >= 100) {
        std::memcpy(image, out, n * 4);
        std::memset(out, 0, n * 4);
        result = denoise_lumin(mode, width, height, 0, 0, bits, stats[2], stats[3], stats[4],
                               stats[5], planes.get(), image, out);
    }
    return result;
}

int stats_from_histo32(int width, int height, const int* histogram, float* rec) {
    const float lo = rec[0], hi = rec[1];
    if (!(lo > 0.0f && hi > 0.0f && lo < hi)) return -1;
    const float lnLo = std::log(lo);
    const float g = (std::log(hi) - lnLo) * 0x1p-16f;
    const int64_t n = int64_t(width > 0 ? width : 0) * int64_t(height > 0 ? height : 0);
    const int low = percentile(n, kBins, histogram, 0.002f);
    const int median = percentile(n, kBins, histogram, 0.5f);
    const int high = percentile(n, kBins, histogram, 0.9995f);
    auto value = [&](int b) { return std::exp(float(b) * g + lnLo); };
    const float vLow = value(low);
    rec[2] = value(median);
    rec[3] = vLow != 0.0f ? value(high) / vLow : 0.0f;
    return median;
}
