// The Laplacian pyramid steps of ghost removal on 16-bit samples: the expansion,
// the weighted addition of a photo's Laplacian levels into the result pyramid
// (biased by 32767, the zero detail), the collapse and the conversion of the
// collapsed 15-bit perceptual values to the output. Each level's rows go to row
// bands; every sample is computed alone, so the thread count changes no byte.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imaging/core/color_convert.h"
#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

/// Rows of a coarse level around fine row y, and the column lookup of fine x,
/// with clamped (or wrapped) edges as the expand step of detection uses them.
struct ExpandRow {
    const uint16_t* up;   ///< coarse row y/2 - 1
    const uint16_t* mid;  ///< coarse row y/2
    const uint16_t* dn;   ///< coarse row y/2 + 1
};

// Handles a column at most one step outside the coarse row, which is all expand_cols asks for.
// Example with cw = 5: x = -1 gives 4 when wrapping and 0 otherwise, and x = 5 gives 0 or 4.
inline int clamp_col(int x, int cw, int wrap) {
    if (x < 0) return wrap ? cw - 1 : 0;
    if (x >= cw) return wrap ? 0 : cw - 1;
    return x;
}

// Fine row y lies under coarse row y/2. Rows are clamped and never wrapped. Example: with ch = 4,
// y = 0 gives rows 0, 0, 1, and y = 7 gives rows 2, 3, 3.
inline ExpandRow expand_rows(const uint16_t* coarse, int cw, int ch, int channels, int y) {
    const int cy = y / 2;
    const size_t row = size_t(cw) * size_t(channels);
    auto at = [&](int r) { return coarse + size_t(std::clamp(r, 0, ch - 1)) * row; };
    return ExpandRow{at(cy - 1), at(cy), at(cy + 1)};
}

/// Sample offsets of the coarse columns x/2 - 1, x/2 and x/2 + 1 of fine column x,
/// clamped or wrapped; worked out once per pixel for all its samples.
struct ExpandCols {
    // Sample offsets, already multiplied by the channel count, so expand_value only adds the
    // channel index.
    size_t lft, m, rgt;
};

inline ExpandCols expand_cols(int cw, int channels, int wrap, int x) {
    const int cx = x / 2;
    const size_t C = size_t(channels);
    return ExpandCols{size_t(clamp_col(cx - 1, cw, wrap)) * C, size_t(clamp_col(cx, cw, wrap)) * C,
                      size_t(clamp_col(cx + 1, cw, wrap)) * C};
}

/// The expansion at fine (y, x), sample c, given the coarse rows of y and columns of x.
inline int expand_value(const ExpandRow& r, const ExpandCols& k, size_t c, int y, int x) {
    // In each case the weights sum to 1. Even/even uses 0.5626 + 4·0.09375 + 4·0.0156, the mixed
    // cases use 2·0.375 + 4·0.0625, and odd/odd averages four values. A flat coarse area therefore
    // expands to about its own value, and int() truncates it.
    const size_t m = k.m + c, rgt = k.rgt + c, lft = k.lft + c;
    // An even row sits on coarse row y/2 (mid). An odd column sits between columns x/2 and x/2 + 1
    // (m and rgt).
    if (!(y & 1)) {
        if (!(x & 1)) {
            const int sides = r.up[m] + r.dn[m] + r.mid[lft] + r.mid[rgt];
            const int diagonals = r.up[lft] + r.up[rgt] + r.dn[lft] + r.dn[rgt];
            return int(0.5626 * r.mid[m] + 0.09375 * sides + 0.0156 * diagonals);
        }
        const int near = r.mid[m] + r.mid[rgt];
        const int far = r.up[m] + r.up[rgt] + r.dn[m] + r.dn[rgt];
        return int(0.375 * near + 0.0625 * far);
    }
    // Odd rows sit between coarse rows y/2 and y/2 + 1 (mid and dn).
    if (!(x & 1)) {
        const int near = r.mid[m] + r.dn[m];
        const int far = r.mid[lft] + r.mid[rgt] + r.dn[lft] + r.dn[rgt];
        return int(0.375 * near + 0.0625 * far);
    }
    return (r.mid[m] + r.mid[rgt] + r.dn[m] + r.dn[rgt]) >> 2;
}

// Adds a weighted detail to every sample of a fine level: the fine sample minus the expansion of
// the already reduced coarse level, times the pixel's weight / 65536. The coarse level must be
// reduced before this runs.
template <typename W>
void add_laplacian(int nThreads, const GhostLevel& f, const GhostLevel& k, int spp, int wrap,
                   const W* weights, const uint16_t* image, uint16_t* result) {
    // Levels share one buffer and are located by pixel offsets. Samples index with offset·C, and
    // weights with the pixel offset alone, since there is one weight per pixel.
    const size_t C = size_t(spp);
    const uint16_t* fine = image + f.offset * C;
    const uint16_t* coarse = image + k.offset * C;
    const W* wl = weights + f.offset;
    uint16_t* res = result + f.offset * C;
    // Each band writes only its own rows of res and reads only image and weights, so the bands do
    // not overlap.
    sized_row_bands(nThreads, f.h, size_t(f.w) * C, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const ExpandRow r = expand_rows(coarse, k.w, k.h, spp, y);
            const size_t row = size_t(y) * size_t(f.w);
            for (int x = 0; x < f.w; ++x) {
                const float w = float(wl[row + size_t(x)]);
                const ExpandCols cols = expand_cols(k.w, spp, wrap, x);
                for (size_t c = 0; c < C; ++c) {
                    const size_t at = (row + size_t(x)) * C + c;
                    const int d = int(fine[at]) - expand_value(r, cols, c, y, x);
                    // Truncated toward zero. Example: d = -400 with w = 32768 gives add = -200.
                    const int add = int(float(d) * w / 65536.0f);
                    res[at] = uint16_t(std::clamp(int(res[at]) + add, 0, 65535));
                }
            }
        }
    });
}

// The coarsest level has no coarser level to subtract, so the image values themselves are added
// with their weight. Example: 40000 with 16-bit weight 49152 adds 30000. Samples after the third
// are left unchanged.
template <typename W>
void add_coarsest(const GhostLevel& k, int spp, const W* weights, const uint16_t* image,
                  uint16_t* result) {
    const size_t C = size_t(spp), pixels = size_t(k.w) * size_t(k.h);
    const W* wl = weights + k.offset;
    const uint16_t* img = image + k.offset * C;
    uint16_t* res = result + k.offset * C;
    // Red, green and blue; the sum is kept in 16 bits.
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < 3 && c < C; ++c) {
            const int add =
                std::clamp(int(float(img[i * C + c]) * float(wl[i]) / 65536.0f), 0, 65535);
            res[i * C + c] = uint16_t(res[i * C + c] + add);
        }
}

/// Integer part of a params word as the output options test it.
bool word_set(const DeghostParams* params, int k) {
    // NaN and any value strictly between -1 and 1 count as unset.
    const float v = params[k];
    return v >= 1.0f || v <= -1.0f;
}

// Takes samples 0, (C-1)/2 and C-1 as red, green and blue; for C = 4 these are 0, 1 and 3. With
// BGR order, red is written to the last sample and blue to the first.
void write_out_8_16(const DeghostParams* params, int width, int height, int spp, int bpsOut,
                    int outRowLength, int outBgrOrder, const uint16_t* level0, uint8_t* out) {
    const size_t C = size_t(spp);
    const size_t rOff = outBgrOrder ? C - 1 : 0, gOff = (C - 1) >> 1,
                 bOff = outBgrOrder ? 0 : C - 1;
    const bool sat = word_set(params, kDeghostSaturation), gam = word_set(params, kDeghostGamma);
    const float w4 = params[kDeghostWhitePoint], w5 = params[kDeghostBlackOffset];
    for (size_t y = 0; y < size_t(height); ++y)
        for (size_t x = 0; x < size_t(width); ++x) {
            const uint16_t* s = level0 + (y * size_t(width) + x) * C;
            const int Y[3] = {s[0], s[(C - 1) >> 1], s[C - 1]};
            // outRowLength and at count samples, not bytes. The 8-bit path indexes out with them
            // and the 16-bit path indexes o with them.
            const size_t at = y * size_t(outRowLength) + x * C;
            if (bpsOut == 8) {
                // Shifting by 7 turns the 15-bit value into 8 bits. Levels can hold up to 65535
                // (511 after the shift), hence the min.
                out[at + rOff] = uint8_t(std::min(255, Y[0] >> 7));
                out[at + gOff] = uint8_t(std::min(255, Y[1] >> 7));
                out[at + bOff] = uint8_t(std::min(255, Y[2] >> 7));
                continue;
            }
            // Doubling puts 15-bit values on the 16-bit scale: 32767 becomes 65534.
            float v[3] = {2.0f * Y[0], 2.0f * Y[1], 2.0f * Y[2]};
            if (sat || gam) {
                for (float& t : v)
                    t /= 65536.0f;
                if (sat) {
                    float hsl[3];
                    d_frgb2hsl(v, hsl);
                    // A saturation word s scales saturation by 1 + 0.1·s, capped at 1.
                    hsl[1] = std::min(1.0f, hsl[1] * (1.0f + 0.1f * params[kDeghostSaturation]));
                    d_fhsl2rgb(hsl, v);
                }
                if (gam) {
                    // A positive gamma word gives p < 1, which lifts values between 0 and 1.
                    // word_set keeps a zero word from reaching this.
                    const double p =
                        std::exp(double(params[kDeghostGamma]) * -0.034657359027997263);
                    for (float& t : v)
                        t = float(std::pow(double(t), p));
                }
                for (float& t : v)
                    t *= 65536.0f;
            }
            if (w4 > 0.0f || w5 > 0.0f) {
                const float F = w5 * 0.01f;
                // Maps F to 0 and top to 65536. Example: w4 = 10 and w5 = 0 give top = 58982.4, so
                // 29491.2 becomes 32768.
                const float top = float((1.0 - double(w4) * 0.01) * 65536.0);
                for (float& t : v)
                    t = (t - F) * 65536.0f / (top - F);
            }
            uint16_t* o = reinterpret_cast<uint16_t*>(out);
            const size_t off[3] = {rOff, gOff, bOff};
            for (int c = 0; c < 3; ++c) {
                const float t = v[c];
                o[at + off[c]] =
                    uint16_t(t > 0.0f ? (t < 65535.0f ? int(t) : 65535) : 0);  // NaN gives 0
            }
        }
}

}  // namespace

// The single-sample form of the expansion used in the pyramid steps.
int deghost_expand_at(const uint16_t* coarse, int cw, int ch, int channels, int c, int wrap, int y,
                      int x) {
    const ExpandRow r = expand_rows(coarse, cw, ch, channels, y);
    return expand_value(r, expand_cols(cw, channels, wrap, x), size_t(c), y, x);
}

// Only 16-bit pyramids are accepted; otherwise it returns -16. A weightBits of 8 selects byte
// weights, and any other value selects 16-bit weights.
int deghost22et23(int nThreads, const GhostLevel& fine, const GhostLevel& coarse, int spp,
                  int pyramidBits, int weightBits, int wrap, const void* weights,
                  const uint16_t* image, uint16_t* result) {
    if (pyramidBits != 16) return -16;
    if (weightBits == 8)
        add_laplacian(nThreads, fine, coarse, spp, wrap, static_cast<const uint8_t*>(weights),
                      image, result);
    else
        add_laplacian(nThreads, fine, coarse, spp, wrap, static_cast<const uint16_t*>(weights),
                      image, result);
    return 0;
}

// levels holds nLevels + 1 entries. Each step first reduces level j into j + 1 inside image and
// then adds level j's weighted detail. Reversing that order would subtract a coarse level not yet
// computed. It returns 0 for other depths, -1 without weights, and otherwise the coarsest level's
// sample count.
int deghost22(int nThreads, int nLevels, const GhostLevel* levels, int spp, int pyramidBits,
              int weightBits, int wrap, const void* weightPyramid, uint16_t* image,
              uint16_t* result) {
    if (pyramidBits != 16 && pyramidBits != 32) return 0;
    if (!weightPyramid) return -1;
    const size_t C = size_t(spp);
    for (int j = 0; j < nLevels; ++j) {
        const GhostLevel& f = levels[j];
        const GhostLevel& k = levels[j + 1];
        // The bands split coarse rows, since the reduction writes level j + 1.
        sized_row_bands(nThreads, k.h, size_t(k.w) * C, [&](int y0, int y1) {
            ghost_reduce_rows(f.w, f.h, k.w, k.h, spp, 16, wrap, f.offset * C, k.offset * C, image,
                              y0, y1);
        });
        deghost22et23(nThreads, f, k, spp, pyramidBits, weightBits, wrap, weightPyramid, image,
                      result);
    }
    const GhostLevel& top = levels[nLevels];
    if (weightBits == 8)
        add_coarsest(top, spp, static_cast<const uint8_t*>(weightPyramid), image, result);
    else
        add_coarsest(top, spp, static_cast<const uint16_t*>(weightPyramid), image, result);
    return spp * top.w * top.h;
}

// Collapses one step in place: each fine sample becomes the expansion of the already collapsed
// coarse level plus its detail less 32767. Example: 20000 + 32000 - 32767 = 19233, clamped to
// 0..65535. It must run from coarse to fine.
int deghost31et32(int nThreads, const GhostLevel& fine, const GhostLevel& coarse, int spp,
                  int pyramidBits, int wrap, uint16_t* result) {
    if (pyramidBits != 16) return -16;
    const size_t C = size_t(spp);
    uint16_t* f = result + fine.offset * C;
    const uint16_t* k = result + coarse.offset * C;
    sized_row_bands(nThreads, fine.h, size_t(fine.w) * C, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const ExpandRow r = expand_rows(k, coarse.w, coarse.h, spp, y);
            for (int x = 0; x < fine.w; ++x) {
                const ExpandCols cols = expand_cols(coarse.w, spp, wrap, x);
                for (size_t c = 0; c < C; ++c) {
                    uint16_t& v = f[(size_t(y) * size_t(fine.w) + size_t(x)) * C + c];
                    const int e = expand_value(r, cols, c, y, x);
                    v = uint16_t(std::clamp(e + int(v) - 32767, 0, 65535));
                }
            }
        }
    });
    return 0;
}

void deghost33(int nThreads, const DeghostParams* params, int width, int height, int spp,
               int bpsOut, int outRowLength, int outBgrOrder, const float* power,
               const uint16_t* level0, float* stats, uint8_t* out) {
    // 8- and 16-bit output need no power table or statistics.
    if (bpsOut != 32) {
        write_out_8_16(params, width, height, spp, bpsOut, outRowLength, outBgrOrder, level0, out);
        return;
    }
    // On entry stats hold the merged image's minimum and maximum. On return they hold the
    // luminance minimum, maximum and mean.
    const float mergedMin = stats[0], mergedMax = stats[1];
    // When min ≥ max, q = 1, so each value is mergedMin plus the power itself.
    const float q = mergedMin < mergedMax ? 1.0f / (mergedMax - mergedMin) : 1.0f;
    const size_t C = size_t(spp), w = size_t(width);
    // Per-row statistics, added in row order below, so that the bands change no bit.
    struct RowStats {
        float min, max;
        double sum;
        size_t counted;
    };
    // One entry per row. A height of 0 still asks for one entry. If the allocation fails, the
    // serial path below is used.
    WorkBuffer<RowStats> rows = alloc_work<RowStats>(size_t(std::max(height, 1)));
    auto convert = [&](int y0, int y1, RowStats* into) {
        for (size_t y = size_t(y0); y < size_t(y1); ++y) {
            uint8_t* scan = out + y * 4 * w;
            // 1e9 marks "no positive luminance yet"; the test at the end relies on it.
            RowStats r{1e9f, 0.0f, 0.0, 0};
            for (size_t x = 0; x < w; ++x) {
                const uint16_t* s = level0 + (y * w + x) * C;
                float v[3];
                const uint16_t Y[3] = {s[0], s[(C - 1) >> 1], s[C - 1]};
                for (int c = 0; c < 3; ++c)
                    v[c] = std::max(0.0f, mergedMin + power[Y[c]] / q);
                const float lum =
                    float(0.2 * double(v[0]) + 0.7 * double(v[1]) + 0.1 * double(v[2]));
                // Very large luminances are kept out of the maximum and the mean, and so are NaNs,
                // since the comparison fails for them.
                if (lum < 999999999.0f) {
                    r.max = std::max(r.max, lum);
                    r.sum += lum;
                    ++r.counted;
                }
                // The minimum counts only positive luminance, so black pixels never set it.
                if (lum > 0.0f && lum < r.min) r.min = lum;
                // Each output row is 4·w bytes, with the parts of a pixel w bytes apart.
                pix96to32(v[0], v[1], v[2], int(w), int(2 * w), int(3 * w), int(x), scan);
            }
            into[y - size_t(y0)] = r;
        }
    };
    float lmin = 1e9f, lmax = 0.0f;
    double sum = 0.0;
    size_t counted = 0;
    auto add = [&](const RowStats& r) {
        lmin = std::min(lmin, r.min);
        lmax = std::max(lmax, r.max);
        sum += r.sum;
        counted += r.counted;
    };
    if (rows) {
        sized_row_bands(nThreads, height, w * 4,
                        [&](int y0, int y1) { convert(y0, y1, rows.get() + y0); });
        for (size_t y = 0; y < size_t(std::max(height, 0)); ++y)
            add(rows[y]);
    } else {
        // Without the row table the rows are converted and added one at a time.
        for (int y = 0; y < height; ++y) {
            RowStats r;
            convert(y, y + 1, &r);
            add(r);
        }
    }
    stats[0] = lmin;
    stats[1] = lmax;
    // With nothing counted, sum is still 0, so the mean is 0.
    stats[2] = counted ? float(sum / double(counted)) : float(sum);
    // Blown and black pixels become greys at the extremes; a statistic that
    // counted nothing falls back to the merged image's own.
    const float top = counted ? lmax : mergedMax;
    const float bottom = lmin < 1e9f ? lmin : mergedMin;
    rgbe_fill_marks(out, w, size_t(std::max(height, 0)),
                    rgbe_encode(top / 256.0f, top / 256.0f, top / 256.0f),
                    rgbe_encode(bottom / 256.0f, bottom / 256.0f, bottom / 256.0f));
}

namespace {

// The collapsed level 0 written to the output, with the power table of 32-bit output.
int deghost_write(int nThreads, const DeghostParams* params, int width, int height, int spp,
                  int bpsOut, int outRowLength, int outBgrOrder, const uint16_t* level0,
                  float* stats, uint8_t* out) {
    // For 8- and 16-bit output no table is built, and deghost33 never reads it.
    WorkBuffer<float> power;
    if (bpsOut == 32) {
        // The power depends only on the 16-bit sample.
        power = alloc_work<float>(65536);
        if (!power) return kErrNoMemory;
        // Entry i is (i·3.0517578125e-05) raised to the power 2.2. Example: i = 32768 gives 1.0,
        // and higher entries exceed 1.
        for (int i = 0; i < 65536; ++i)
            power[size_t(i)] =
                float(std::pow(double(float(i) * 3.0517578125e-05f), 2.2000000476837158));
    }
    deghost33(nThreads, params, width, height, spp, bpsOut, outRowLength, outBgrOrder, power.get(),
              level0, stats, out);
    // Returns kErrNoMemory when the table cannot be allocated, and otherwise the sample count of
    // level 0.
    return spp * width * height;
}

}  // namespace

// Collapses the result pyramid from level nLevels - 1 down to 0, each step using the level just
// above, then writes level 0. With no levels it writes nothing and returns 0.
int deghost3(int nThreads, const DeghostParams* params, int nLevels, const GhostLevel* levels,
             int spp, int bpsOut, int pyramidBits, int outRowLength, int outBgrOrder, int wrap,
             uint16_t* result, float* stats, uint8_t* out) {
    if (nLevels < 1) return 0;
    for (int j = nLevels - 1; j >= 0; --j)
        deghost31et32(nThreads, levels[j], levels[j + 1], spp, pyramidBits, wrap, result);
    return deghost_write(nThreads, params, levels[0].w, levels[0].h, spp, bpsOut, outRowLength,
                         outBgrOrder, result, stats, out);
}
