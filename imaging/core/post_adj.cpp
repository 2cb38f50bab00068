// post_adj: the step-3 finishing of a rendered image, in place. An unsharp mask
// on the lightness: the lightness bytes of the image's HSL image are blurred
// with lv_downtower (radius trunc(2r), so a standard deviation of r pixels), and
// a pixel whose lightness L differs from the blurred b by more than the threshold
// takes the lightness b + (L - b) x amount and is rebuilt from its HSL bytes with
// hsl2rgb_norm. Pixels left alone keep their full samples (16-bit precision is
// not lost to the 8-bit HSL image). Every pixel then passes through the contrast
// table. Bands read blurRadius + 1 rows beyond their own on each side, so the
// blur of each written row sees the same rows as on one thread; those rows are
// read from the HSL image only, never from the image that other bands rewrite.
#include <algorithm>
#include <cstdlib>

#include "imaging/core/core.h"
#include "imaging/core/core_internal.h"

namespace {

// 0 to 1 as a sample of 0 to top, truncated.
inline int unit_sample(float v, int top) {
    const float s = v * float(top);
    if (!(s > 0.0f)) return 0;
    return s >= float(top) ? top : int(s);
}

template <typename Sample>
void adjust_rows(const PostAdjustArgs& a, const uint8_t* hsl, const uint8_t* blurred, int first,
                 int end) {
    const int top = sizeof(Sample) == 2 ? 65535 : 255;
    // 8-bit images use the high bytes of every 256th entry: (256 i) maps to the
    // byte that a 16-bit sample of the same level would end at.
    uint16_t table8[256];
    const uint16_t* table = a.contrast;
    if constexpr (sizeof(Sample) == 1) {
        for (int i = 0; i < 256; ++i)
            table8[i] = uint16_t(a.contrast[256 * i] >> 8);
        table = table8;
    }
    const lv_core_internal::RgbOffsets o = lv_core_internal::rgb_offsets(a.spp, a.blueFirst);
    const size_t spp = size_t(a.spp);
    const size_t width = size_t(a.width);
    for (int y = first; y < end; ++y) {
        Sample* row = static_cast<Sample*>(a.image) + size_t(y) * size_t(a.rowLength);
        const uint8_t* h = hsl + size_t(y) * 3 * width;
        const uint8_t* b = blurred ? blurred + size_t(y) * width : nullptr;
        for (size_t x = 0; x < width; ++x) {
            Sample* px = row + x * spp;
            int r = px[o.r], g = px[o.g], bl = px[o.b];
            if (b) {
                const int light = h[3 * x + 2];
                const int blur = b[x];
                const int d = light - blur;
                if (float(std::abs(d)) > a.threshold) {
                    float l = float(blur) + float(d) * a.amount;
                    l = std::clamp(l, 0.0f, 255.0f);
                    const float hslv[3] = {h[3 * x] / 255.0f, h[3 * x + 1] / 255.0f, l / 255.0f};
                    float rgb[3];
                    hsl2rgb_norm(hslv, rgb);
                    r = unit_sample(rgb[0], top);
                    g = unit_sample(rgb[1], top);
                    bl = unit_sample(rgb[2], top);
                }
            }
            px[o.r] = Sample(table[r]);
            px[o.g] = Sample(table[g]);
            px[o.b] = Sample(table[bl]);
        }
    }
}

// Blur radius of the radius setting: trunc(2r); out-of-range settings give 0,
// which sharpens nothing.
int blur_radius(float radius) {
    return radius > 0.0f && radius < 1e6f ? int(2.0f * radius) : 0;
}

}  // namespace

int post_adj_orig(const PostAdjustArgs& a, int first, int end) {
    const size_t width = size_t(a.width);
    const size_t rows = size_t(a.height);
    const uint8_t* hsl = a.hsl;
    WorkBuffer<uint8_t> ownHsl;
    if (!hsl) {
        ownHsl = alloc_work<uint8_t>(rows * width * 3);
        if (!ownHsl) return kErrNoMemory;
        const HslImageArgs h{a.width,     a.height, a.spp,   a.blueFirst,
                             a.rowLength, a.bits,   a.image, ownHsl.get()};
        get_hsl_orig(h, 0, a.height);
        hsl = ownHsl.get();
    }

    // A blur below one pixel is the lightness itself, so the mask would change nothing: the
    // step-3 window's "None" (amount 1, radius 0) maps the contrast only.
    WorkBuffer<uint8_t> blurred;
    if (a.amount > 0.0f && a.blurRadius >= 1) {
        WorkBuffer<uint8_t> light = alloc_work<uint8_t>(rows * width);
        if (!light) return kErrNoMemory;
        blurred = alloc_work<uint8_t>(rows * width);
        if (!blurred) return kErrNoMemory;
        for (size_t i = 0; i < rows * width; ++i)
            light[i] = hsl[3 * i + 2];
        const int r =
            lv_downtower(a.blurRadius, a.width, a.height, 1, 8, 0, light.get(), blurred.get());
        if (r < 0) return r;
    }

    if (a.bits == 16)
        adjust_rows<uint16_t>(a, hsl, blurred.get(), first, end);
    else
        adjust_rows<uint8_t>(a, hsl, blurred.get(), first, end);
    return end;
}

int post_adj_threaded(const PostAdjustArgs& a, const RowBand& band) {
    const int margin = a.blurRadius + 1;
    const int top = std::max(0, band.firstRow - margin);
    const int bottom = std::min(a.height, band.firstRow + band.rows + margin);
    const size_t sampleBytes = a.bits == 16 ? 2 : 1;
    PostAdjustArgs sub = a;
    sub.height = bottom - top;
    sub.image = static_cast<uint8_t*>(a.image) + size_t(top) * size_t(a.rowLength) * sampleBytes;
    if (a.hsl) sub.hsl = a.hsl + size_t(top) * 3 * size_t(a.width);
    return post_adj_orig(sub, band.firstRow - top, band.firstRow + band.rows - top);
}

int post_adj(int nThreads, int width, int height, int spp, int blueFirst, int rowLength, int bits,
             const uint16_t* contrast, const float* sharpening, const uint8_t* hsl, void* image) {
    if (bits != 8 && bits != 16) return 0;
    if (width < 1 || height < 1 || spp < 1 || int64_t(rowLength) < int64_t(width) * spp ||
        !contrast || !sharpening || !image)
        return 0;
    const float amount = sharpening[0];
    PostAdjustArgs a{.width = width,
                     .height = height,
                     .spp = spp,
                     .blueFirst = blueFirst,
                     .rowLength = rowLength,
                     .bits = bits,
                     .contrast = contrast,
                     .amount = amount > 0.0f ? amount : 0.0f,
                     .blurRadius = blur_radius(sharpening[1]),
                     .threshold = sharpening[2],
                     .hsl = hsl,
                     .image = image};
    const int n = std::min(nThreads, kMaxThreads);
    const int bands = n < 2 || height / n < 3 ? 1 : n;
    // A band reads the rows of its margins while the neighbouring bands rewrite
    // them, so with several bands the HSL image is made once, before any band
    // writes; one band makes its own.
    WorkBuffer<uint8_t> ownHsl;
    if (!hsl && bands > 1) {
        ownHsl = alloc_work<uint8_t>(size_t(width) * size_t(height) * 3);
        if (!ownHsl) return kErrNoMemory;
        const int r =
            get_hsl(bands, width, height, spp, blueFirst, rowLength, bits, image, ownHsl.get());
        if (r < 0) return r;
        a.hsl = ownHsl.get();
    }
    return row_bands(bands, height,
                     [&](const RowBand& band) { return post_adj_threaded(a, band); });
}
