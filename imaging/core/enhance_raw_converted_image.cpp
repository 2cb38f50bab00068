// Lightness enhancement of a converted raw photo: a power curve on CIE Lab L whose exponent
// falls linearly from 1 at black to 1 / s at 70 % lightness and stays there above, so the
// shadows keep their tone and the light half opens up (s above 1) or closes (s below 1).
// Samples are taken as linear Adobe RGB (1998) values over 2^bits; colours that the curve
// drives past full scale pass half of their excess to the other channels (redistribute_excess)
// instead of clipping to another hue. Values are rounded to the nearest sample.
#include <cmath>

#include "imaging/core/photo_adjust.h"
#include "imaging/core/photo_adjust_internal.h"

using namespace lv_photo_adjust;

namespace {

constexpr int kCurveSize = 65536;

template <typename Sample>
void enhance_rows(const EnhanceTileArgs& a, int first, int end) {
    const double scale = double(a.linearSize);  // 2^bits
    const double m = scale - 1;
    const float top = float(a.curveSize - 1);
    for (int y = first; y < end; ++y) {
        Sample* row = static_cast<Sample*>(a.image) + size_t(y) * size_t(a.rowLength);
        for (int x = 0; x < a.width; ++x) {
            Sample* p = row + size_t(x) * size_t(a.spp);
            // Samples above the depth's top (a 12-bit photo in 16-bit samples) read the top.
            const int topSample = a.linearSize - 1;
            const float rgb[3] = {a.linear[p[0] < topSample ? p[0] : topSample] / float(scale),
                                  a.linear[p[1] < topSample ? p[1] : topSample] / float(scale),
                                  a.linear[p[2] < topSample ? p[2] : topSample] / float(scale)};
            float lab[3];
            rgb2Lab(1, rgb, nullptr, 0, 0, 0, lab);
            const float at = lab[0] * 0.01f * top;
            const int index = clamp_trunc(at, int(top));
            lab[0] = 100.0f * a.curve[index];
            float out[3];
            Lab2rgb(1, lab, out, 0, nullptr, nullptr);
            double r = double(out[0] * float(scale)), g = double(out[1] * float(scale)),
                   b = double(out[2] * float(scale));
            redistribute_excess(r, g, b, m);
            const int t = int(m);
            p[0] = Sample(clamp_trunc(r + 0.5, t));
            p[1] = Sample(clamp_trunc(g + 0.5, t));
            p[2] = Sample(clamp_trunc(b + 0.5, t));
        }
    }
}

}  // namespace

void enhanceRawConvertedImage_tile(const EnhanceTileArgs& a, int first, int end) {
    if (a.bits <= 8)
        enhance_rows<uint8_t>(a, first, end);
    else
        enhance_rows<uint16_t>(a, first, end);
}

void enhanceRawConvertedImage_tile_threaded(void* arg) {
    const EnhanceTileArgs& a = *static_cast<const EnhanceTileArgs*>(arg);
    enhanceRawConvertedImage_tile(a, a.range.first, a.range.end);
}

int enhanceRawConvertedImage(int nThreads, int width, int height, int bits, void* image,
                             float /*unused*/, float strength) {
    if (bits < 1 || bits > 16 || width < 1 || height < 1 || !image) return -2;
    const size_t levels = size_t(1) << bits;
    WorkBuffer<float> linear = alloc_work<float>(levels);
    WorkBuffer<float> curve = alloc_work<float>(kCurveSize);
    if (!linear || !curve) return kErrNoMemory;
    for (size_t i = 0; i < levels; ++i)
        linear[i] = float(i);
    const float s = strength;
    for (int i = 0; i < kCurveSize; ++i) {
        const float x = float(i) / 65535.0f;
        const float d = x >= 0.7f ? s : 1 + (s - 1) * x / 0.7f;
        curve[size_t(i)] = float(std::pow(double(x), 1.0 / double(d)));
    }
    EnhanceTileArgs a{};
    a.image = image;
    a.rowLength = 3 * width;
    a.spp = 3;
    a.bits = bits;
    a.width = width;
    a.linear = linear.get();
    a.curve = curve.get();
    a.curveSize = kCurveSize;
    a.linearSize = int(levels);
    const int threads = nThreads < 1 ? 1 : nThreads;
    const int r =
        DivideWork(0, height, threads, enhanceRawConvertedImage_tile_threaded, &a, sizeof a);
    if (r < 0) return r;
    return 3 * width;
}
