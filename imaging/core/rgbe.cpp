// PlanarRgbeImage conversions: photos and float buffers to the shared-exponent
// planar format, the exponent table that every reader decodes with, luminance
// statistics and display renderings. The encoding keeps the largest channel's
// mantissa in 128..255 (the Radiance RGBE rule, stored plane by plane). Every
// mantissa and exponent byte is clamped to 0..255, so negative, NaN or rounded-up
// values cannot wrap. convert_to_rgbe paints clipped areas grey at the extreme
// luminances of the properly exposed pixels; an image without such pixels takes
// the table's own values at the clip limits.
// Without trapping maths the compares of the encoding loop become vector selects;
// nothing here reads the floating-point exception flags.
#pragma GCC optimize("no-trapping-math")

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/core.h"

namespace {

// Integer luma of 8-bit samples or high bytes: 54, 183, 19 (sum 256).
constexpr int kLumaDark = 1280;        // 5 x 256: below this a pixel counts as black
constexpr int kLumaSaturated = 65024;  // 254 x 256: from here a pixel counts as clipped
constexpr float kNoMinimum = 1e11f;

// A grey pixel at luminance l (the clipped-area fill); black unless l > 0.
RgbePixel grey_fill(float l) {
    return std::isfinite(l) ? rgbe_encode(l, l, l) : RgbePixel{0, 0, 0, 0};
}

struct Extremes {
    float lmin = kNoMinimum;
    float lmax = 0.0f;
};

enum PixelClass : uint8_t { kProper = 0, kDark = 1, kClipped = 2 };

// Pixels are worked in chunks: a gather pass (table lookups, clip classes) into
// small arrays, then an encoding pass over those arrays that the compiler
// vectorises.
constexpr size_t kChunk = 256;

int32_t float_bits(float v) {
    int32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Encodes n linearised pixels into the four planes and folds the luminance of the
// proper ones into the extremes. Positive floats order like their bit patterns, so
// the extremes are kept as integers, which vectorises. Returns whether a proper
// pixel lies outside the fast path (zero, negative, NaN, or beyond the exponent
// range of a single-precision scale); the caller re-encodes those exactly.
[[gnu::target_clones("avx2", "default")]] bool encode_chunk(
    const float* __restrict r, const float* __restrict g, const float* __restrict b,
    const uint8_t* __restrict cls, size_t n, uint8_t* __restrict outR, uint8_t* __restrict outG,
    uint8_t* __restrict outB, uint8_t* __restrict outE, int32_t& lminBits, int32_t& lmaxBits) {
    uint32_t loMinus1 = uint32_t(lminBits) - 1u, hi = uint32_t(lmaxBits);
    alignas(64) uint32_t lum[kChunk];
    int slow = 0;
    for (size_t i = 0; i < n; ++i) {
        const float R = r[i], G = g[i], B = b[i];
        const bool proper = cls[i] == kProper;
        const float l = float(0.3 * R + 0.6 * G + 0.1 * B);
        const int32_t lb = float_bits(l);
        const bool counts = proper & (l > 0.0f);
        lum[i] = counts ? uint32_t(lb) : 0u;

        float m = R;
        m = G > m ? G : m;
        m = B > m ? B : m;
        // Biased exponent of m, sign included: m = f x 2^(biased - 126), f in [0.5, 1).
        const int32_t biased = int32_t(uint32_t(float_bits(m)) >> 23);
        const bool fast = (biased >= 7) & (biased <= 253);
        // Scale 2^(134 - biased) = f x 256 / m, built from its exponent bits.
        const uint32_t sBits = uint32_t(fast ? 261 - biased : 127) << 23;
        float s;
        std::memcpy(&s, &sBits, sizeof s);
        const uint8_t fill = cls[i] == kClipped ? 255 : 0;
        const uint8_t mr = rgbe_byte(R * s), mg = rgbe_byte(G * s), mb = rgbe_byte(B * s);
        outR[i] = proper ? mr : fill;
        outG[i] = proper ? mg : fill;
        outB[i] = proper ? mb : fill;
        outE[i] = proper ? uint8_t(biased + 2) : fill;
        slow |= int(proper & !fast);
    }
    // A separate pass keeps the reductions free of selects, so both loops vectorise.
    // 0 marks a pixel that does not count; c - 1 wraps it above every candidate.
    for (size_t i = 0; i < n; ++i) {
        hi = std::max(hi, lum[i]);
        loMinus1 = std::min(loMinus1, lum[i] - 1u);
    }
    lminBits = int32_t(loMinus1 + 1u);
    lmaxBits = int32_t(hi);
    return slow != 0;
}

template <typename Sample>
Extremes encode_photo(int width, int height, int spp, size_t rowLength, int bgrOrder,
                      const float* table, const Sample* src, uint8_t* out) {
    constexpr int kHighShift = sizeof(Sample) == 1 ? 0 : 8;
    const size_t w = size_t(width);
    const size_t step = size_t(spp);
    const size_t ir = bgrOrder ? step - 1 : 0;  // channel positions within a pixel
    const size_t ig = (step - 1) / 2;
    const size_t ib = bgrOrder ? 0 : step - 1;
    alignas(64) float lr[kChunk], lg[kChunk], lb[kChunk];
    alignas(64) uint8_t cls[kChunk];
    int32_t lminBits = float_bits(kNoMinimum), lmaxBits = 0;
    for (size_t y = 0; y < size_t(height); ++y) {
        const Sample* row = src + y * rowLength;
        uint8_t* scan = out + y * 4 * w;
        for (size_t x0 = 0; x0 < w; x0 += kChunk) {
            const size_t n = std::min(kChunk, w - x0);
            for (size_t i = 0; i < n; ++i) {
                const Sample* p = row + (x0 + i) * step;
                const unsigned r = p[ir], g = p[ig], b = p[ib];
                const int luma = 54 * int(r >> kHighShift) + 183 * int(g >> kHighShift) +
                                 19 * int(b >> kHighShift);
                cls[i] = luma < kLumaDark ? kDark : luma >= kLumaSaturated ? kClipped : kProper;
                lr[i] = table[r];
                lg[i] = table[g];
                lb[i] = table[b];
            }
            uint8_t* planeR = scan + x0;
            if (encode_chunk(lr, lg, lb, cls, n, planeR, planeR + w, planeR + 2 * w, planeR + 3 * w,
                             lminBits, lmaxBits)) {
                for (size_t i = 0; i < n; ++i)
                    if (cls[i] == kProper)
                        rgbe_store(scan, w, x0 + i, rgbe_encode(lr[i], lg[i], lb[i]));
            }
        }
    }
    Extremes x;
    std::memcpy(&x.lmin, &lminBits, sizeof x.lmin);
    std::memcpy(&x.lmax, &lmaxBits, sizeof x.lmax);
    return x;
}

}  // namespace

int exp_lut(float* lut, int bias) {
    for (int i = 0; i < 256; ++i)
        lut[i] = float(std::ldexp(1.0, i - 128 + bias));
    return 256;
}

void rgbe2float(const uint8_t* scan, const float* lut, long gOff, long bOff, long eOff, int x,
                float* out) {
    const uint8_t e = scan[eOff + x];
    if (e == 0) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    out[0] = scan[x] * lut[e];
    out[1] = scan[gOff + x] * lut[e];
    out[2] = scan[bOff + x] * lut[e];
}

void pix32to96(const uint8_t* scan, const float* lut, long gOff, long bOff, long eOff, int x,
               float* out) {
    rgbe2float(scan, lut, gOff, bOff, eOff, x, out);
}

int pix96to32(float r, float g, float b, int gOff, int bOff, int eOff, int x, uint8_t* scan) {
    float m = g;
    if (r > m) m = r;
    if (b > m) m = b;
    uint8_t* p = scan + x;
    if (!(m > 1e-32f) || m >= 999999999.0f) {
        const uint8_t v = m >= 999999999.0f ? 255 : 0;
        p[0] = p[gOff] = p[bOff] = p[eOff] = v;
        return 0;
    }
    // Units of 1/256: the same rule as every writer, on the values / 256.
    const RgbePixel q = rgbe_encode(r / 256.0f, g / 256.0f, b / 256.0f);
    p[0] = q.r;
    p[gOff] = q.g;
    p[bOff] = q.b;
    p[eOff] = q.e;
    return q.e;
}

void rgbe_fill_marks(uint8_t* scans, size_t width, size_t rows, RgbePixel bright, RgbePixel dim) {
    for (size_t y = 0; y < rows; ++y) {
        uint8_t* scan = scans + y * 4 * width;
        const uint8_t* exps = scan + 3 * width;
        for (size_t i = 0; i < width; ++i) {
            if (exps[i] == 255)
                rgbe_store(scan, width, i, bright);
            else if (exps[i] == 0)
                rgbe_store(scan, width, i, dim);
        }
    }
}

int convert_to_rgbe(int bits, int width, int height, int spp, int rowLength, int bgrOrder,
                    const float* table, const void* src, uint8_t* out) {
    if (height <= 0 || width <= 0 || spp < 1 || (bits != 8 && bits != 16) ||
        int64_t(rowLength) < int64_t(width) * spp)
        return 0;
    const size_t w = size_t(width), h = size_t(height);
    Extremes x;
    if (bits == 8)
        x = encode_photo(width, height, spp, size_t(rowLength), bgrOrder, table,
                         static_cast<const uint8_t*>(src), out);
    else
        x = encode_photo(width, height, spp, size_t(rowLength), bgrOrder, table,
                         static_cast<const uint16_t*>(src), out);

    // Without properly exposed pixels the extremes were never measured: take the
    // table's values at the clip limits instead of dividing by an empty maximum.
    const float fullScale = table[bits == 8 ? 255 : 65535];
    const float darkLimit = table[bits == 8 ? 5 : 5 * 256];
    const RgbePixel bright = grey_fill(x.lmax > 0.0f ? x.lmax : fullScale);
    const RgbePixel dim = grey_fill(x.lmin != kNoMinimum ? x.lmin : darkLimit);
    rgbe_fill_marks(out, w, h, bright, dim);
    return height;
}

int fbuf2rgbe(int width, int height, int spp, float* minLum, float* maxLum, float* meanLum,
              const float* src, uint8_t* out) {
    float lmin = 1e8f, lmax = 0.0f;
    if (height <= 0 || width <= 0 || spp < 1) {
        *minLum = lmin * 256.0f;
        *maxLum = 0.0f;
        return 0;
    }
    const size_t w = size_t(width), h = size_t(height), step = size_t(spp);
    const size_t colours = (spp == 2 || spp == 4) ? step - 1 : step;  // alpha comes last
    const size_t ir = 0, ig = (colours - 1) / 2, ib = colours - 1;
    double sum = 0.0;
    for (size_t y = 0; y < h; ++y) {
        const float* row = src + y * w * step;
        uint8_t* scan = out + y * 4 * w;
        for (size_t i = 0; i < w; ++i) {
            const float* p = row + i * step;
            const float r = p[ir], g = p[ig], b = p[ib];
            const float l = float(0.3 * r + 0.6 * g + 0.1 * b);
            if (l > 0.0f && l < lmin) lmin = l;
            if (l > lmax) lmax = l;
            sum += l;
            rgbe_store(scan, w, i, rgbe_encode_floored(r, g, b));
        }
    }
    *minLum = lmin * 256.0f;
    *maxLum = lmax * 256.0f;
    *meanLum = float(sum * 256.0 / (double(w) * double(h)));
    return height;
}

void hdrMinMax(int width, int height, const uint8_t* img, float* minLum, float* maxLum,
               float* meanLum) {
    ExpLut lut;
    exp_lut(lut, 0);
    float lmin = kNoMinimum, lmax = 0.0f;
    double sum = 0.0;
    size_t count = 0;
    const size_t w = width > 0 ? size_t(width) : 0;
    for (size_t y = 0; height > 0 && y < size_t(height); ++y) {
        const uint8_t* scan = img + y * 4 * w;
        for (size_t i = 0; i < w; ++i) {
            const int e = scan[3 * w + i];
            if (e == 0) continue;
            const int luma = (54 * scan[i] + 183 * scan[w + i] + 19 * scan[2 * w + i]) >> 8;
            const float l = float(luma) * lut[e];
            sum += l;
            ++count;
            if (e < 51 || e > 199) continue;  // nearly black or blown: not an extreme
            if (l > lmax) lmax = l;
            if (l > 1e-7f && l < lmin) lmin = l;
        }
    }
    *minLum = lmin;
    *maxLum = lmax;
    *meanLum = count ? float(sum / double(count)) : 0.0f;
}

int hdr2cgbuf(int width, int height, const uint8_t* img, float* out) {
    float lmin, lmax, mean;
    hdrMinMax(width, height, img, &lmin, &lmax, &mean);
    if (!(lmax > lmin)) return -1;
    ExpLut lut;
    exp_lut(lut, 0);
    const float range = lmax - lmin;
    const size_t w = size_t(width);
    for (size_t y = 0; y < size_t(height); ++y) {
        const uint8_t* scan = img + y * 4 * w;
        float* row = out + y * 4 * w;
        for (size_t i = 0; i < w; ++i) {
            float* p = row + 4 * i;
            const int e = scan[3 * w + i];
            for (size_t c = 0; c < 3; ++c) {
                const float v = e ? (scan[c * w + i] * lut[e] - lmin) / range : 0.0f;
                p[c] = std::clamp(v, 0.0f, 1.0f);
            }
        }
    }
    return height;
}

int from16to8(int width, int height, int spp, int rowBytes, uint8_t* buf) {
    (void)width;
    (void)spp;
    if (height <= 0) return 0;
    if (rowBytes <= 0) return height;
    // Whole 16-bit samples only: with an odd row length the last high byte of
    // ceil(rowBytes / 2) a row would lie past the buffer.
    const size_t outBytes = size_t(height) * size_t(rowBytes) / 2;
    for (size_t k = 0; k < outBytes; ++k)
        buf[k] = buf[2 * k + 1];
    return height;
}

int convert_hdr_to_ldr8(int width, int height, int step, const uint8_t* img, uint8_t* out,
                        float exposure) {
    if (height <= 0 || width <= 0 || step < 1) return 0;
    ExpLut lut;
    exp_lut(lut, -8);
    constexpr float kGamma = 0.45f;
    const size_t w = size_t(width), st = size_t(step);
    for (size_t y = 0; y < size_t(height); ++y) {
        const uint8_t* scan = img + y * 4 * w;
        for (size_t i = 0; i < w; ++i) {
            uint8_t* p = out + st * (y * w + i);
            const int e = scan[3 * w + i];
            float rgb[3] = {0.0f, 0.0f, 0.0f};
            if (e != 0) {
                const float s = lut[e] * exposure;
                for (size_t c = 0; c < 3; ++c) {
                    const double v = 256.0 * std::pow(double(scan[c * w + i] * s), double(kGamma));
                    rgb[c] = float(std::min(255.0, std::max(0.0, v)));
                }
            }
            if (step == 3) {
                p[0] = rgbe_byte(rgb[0]);
                p[1] = rgbe_byte(rgb[1]);
                p[2] = rgbe_byte(rgb[2]);
            } else {
                p[0] = rgbe_byte(0.2f * rgb[0] + 0.7f * rgb[1] + 0.1f * rgb[2]);
            }
        }
    }
    return height;
}
