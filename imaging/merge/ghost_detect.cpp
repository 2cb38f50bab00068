// Ghost detection: each photo is compared with the next brighter one after the
// darker pixel is scaled by the exposure ratio (boosted in the shadows, where the
// camera curve bends), so that only differences the exposure step cannot explain
// count. The per-pixel decision (255 or 0) is reduced over a small pyramid,
// spread by one pixel at the coarsest level and expanded back, then cut with a
// threshold that follows the strength. The difference map is made in row bands;
// everything else runs on the caller's thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

/// 1 / 2.2 as the detection and removal powers use it.
constexpr double kInvGamma = 0.45454546809196472;

/// Truncation of a strength to an int; values outside the int range saturate and
/// NaN counts as 0.
int strength_of(float s) {
    // Only NaN compares unequal to itself, so this test catches NaN before the clamp, which would
    // otherwise pass it on.
    if (!(s == s)) return 0;
    // The bounds of ±2e9 lie inside the int range, so the conversion is always defined; for
    // example 3e9 becomes 2000000000 and 12.9 becomes 12.
    return int(std::clamp(s, -2.0e9f, 2.0e9f));
}

/// Dark boost K of a previous sample's level J (5 .. 255).
float dark_boost(int j) {
    // Levels up to 10 get 3.0, levels 11..20 fall from 2.9 to 2.0, 21..40 from 1.975 to 1.5,
    // 41..60 from 1.485 to 1.2, and every level above 60 gets 1.0.
    if (j <= 10) return 3.0f;
    if (j <= 20) return float(4.0 - 0.1 * j);
    if (j <= 40) return float(2.5 - 0.025 * j);
    if (j <= 60) return float(2.1 - 0.015 * j);
    return 1.0f;
}

// Everything difference_rows reads for its band. All bands share it; only map is written, and each
// band writes only its own rows of it.
struct DetectArgs {
    int count, width, spp, bps;
    // Sample offsets of red, green and blue inside one pixel.
    int rOff, gOff, bOff;
    // Per-pixel threshold: a pixel is marked when half its summed channel difference exceeds it.
    int strength;
    const int* order;  ///< photos by ascending exposure
    /// scaled[r * 256 + j]: expected brightness ratio of ranks r - 1 and r times the
    /// dark boost of level j
    const float* scaled;
    const GhostLimits* lim;  ///< per photo
    // All photos back to back, photoSamples samples apart, read as T after the reinterpret in
    // difference_rows.
    const uint8_t* photos;
    size_t photoSamples;
    // One byte per pixel, 255 where the pixel differs and 0 elsewhere.
    uint8_t* map;
};

// For each pixel of rows firstRow .. firstRow + rows - 1, goes through the photos by rank. Each
// photo's samples are predicted from the previous rank's samples through the scaled table. The
// absolute errors are summed with a weight, and the pixel's map byte is set from the weighted
// mean.
template <typename T>
void difference_rows(const DetectArgs& a, int firstRow, int rows) {
    const T* base = reinterpret_cast<const T*>(a.photos);
    // 16-bit samples keep their top 8 bits, so both depths use the 0..255 scale the scaled table
    // is indexed by.
    const int shift = sizeof(T) == 2 ? 8 : 0;
    const size_t w = size_t(a.width), spp = size_t(a.spp);
    for (size_t y = size_t(firstRow); y < size_t(firstRow + rows); ++y) {
        for (size_t x = 0; x < w; ++x) {
            // Pixels are addressed as (y * width + x) * spp, so rows must be packed without
            // padding, as the caller's photoSamples of pixels * spp assumes.
            const size_t at = (y * w + x) * spp;
            float sum[3] = {0, 0, 0};
            float weightSum = 0.0f;
            int pairs = 0;
            int prevRgb[3] = {0, 0, 0};
            int prevL = 0;
            for (int r = 0; r < a.count; ++r) {
                const int q = a.order[r];
                const T* px = base + size_t(q) * a.photoSamples + at;
                int cur[3] = {int(px[a.rOff]) >> shift, int(px[a.gOff]) >> shift,
                              int(px[a.bOff]) >> shift};
                // The weights sum to 256, so luma runs 0..65280 on the same scale as the
                // GhostLimits values; for example lo = 10240 is level 40.
                int curL = 54 * cur[0] + 183 * cur[1] + 19 * cur[2];
                if (r > 0) {
                    // The limits are indexed by photo, not by rank, so each side is judged against
                    // its own photo's median.
                    const GhostLimits lp = a.lim[a.order[r - 1]], lc = a.lim[q];
                    int prev[3] = {prevRgb[0], prevRgb[1], prevRgb[2]};
                    int Lp = prevL, Lc = curL;
                    // Both sides dark means no comparison. Neither dark means a comparison unless
                    // both are above their clip limits. Exactly one dark falls through to the grey
                    // comparison.
                    const bool darkP = Lp < lp.lo, darkC = Lc < lc.lo;
                    bool compare = true;
                    if (darkP && darkC) {
                        compare = false;
                    } else if (!darkP && !darkC) {
                        if (Lp > lp.hi && Lc > lc.hi) compare = false;
                    } else {
                        // One side too dark: its colour is noise, so compare greys.
                        Lp = std::max(Lp, 512);
                        Lc = std::max(Lc, 512);
                        prev[0] = prev[1] = prev[2] = Lp >> 8;
                        cur[0] = cur[1] = cur[2] = Lc >> 8;
                    }
                    if (compare) {
                        // The boost follows each sample's own level, not the pixel's
                        // luma: in a saturated dark colour the bright channel of a
                        // dark-luma pixel would otherwise be over-predicted up to
                        // threefold and a static patch would differ. Greys are the same
                        // either way, as their luma equals each sample.
                        const float* scaled = a.scaled + size_t(r) * 256;
                        // The weight is the previous luma relative to its dark limit, capped at 1.
                        // For example Lp = 5120 with lo = 10240 gives 0.5.
                        const float weight = std::min(1.0f, float(Lp) / float(lp.lo));
                        for (int c = 0; c < 3; ++c) {
                            // Levels below 5 count as 5. The prediction is the level times the
                            // ratio and boost, capped at 255. For example j = 100 with scaled 2.0
                            // predicts 200, and a current sample of 180 adds 20 times the weight.
                            const int j = std::max(prev[c], 5);
                            const float expected = std::min(255.0f, float(j) * scaled[j]);
                            sum[c] += std::fabs(float(cur[c]) - expected) * weight;
                        }
                        weightSum += weight;
                        ++pairs;
                    }
                    // The next pair reads this photo's own samples again.
                    cur[0] = int(px[a.rOff]) >> shift;
                    cur[1] = int(px[a.gOff]) >> shift;
                    cur[2] = int(px[a.bOff]) >> shift;
                    curL = 54 * cur[0] + 183 * cur[1] + 19 * cur[2];
                }
                // For rank 0 nothing is compared; its samples are only kept as the first previous
                // side.
                prevRgb[0] = cur[0];
                prevRgb[1] = cur[1];
                prevRgb[2] = cur[2];
                prevL = curL;
            }
            int v = 0;
            // A pixel needs at least one compared pair and a mean weight above 0.25, so pixels
            // compared mostly against dark samples stay 0. v is the sum of the three weighted mean
            // channel differences.
            if (pairs > 0 && weightSum / float(pairs) > 0.25f)
                v = int(sum[0] / weightSum + sum[1] / weightSum + sum[2] / weightSum);
            // For example, differences of 20 in each channel at weight 1 give v = 60; 30 exceeds a
            // strength of 25, so the pixel becomes 255.
            a.map[y * w + x] = v / 2 > a.strength ? 255 : 0;
        }
    }
}

/// Pyramid levels of detection by the longer side.
int detect_levels(int width, int height) {
    // For example, a 6000 x 4000 photo gives 5 levels, while 8000 on the longer side gives 6.
    const int m = std::max(width, height);
    if (m < 1000) return 2;
    if (m < 2000) return 3;
    if (m < 4000) return 4;
    if (m <= 7999) return 5;
    return 6;
}

/// Grows the non-zero areas of a level by one pixel: rows from `level` into
/// `copy`, then columns from `copy` back into `level`. A pixel without neighbours
/// in a direction keeps its value.
void spread(uint8_t* level, uint8_t* copy, int w, int h) {
    const size_t W = size_t(w);
    for (size_t y = 0; y < size_t(h); ++y) {
        const uint8_t* in = level + y * W;
        uint8_t* o = copy + y * W;
        for (size_t x = 0; x < W; ++x) {
            const uint8_t right = x + 1 < W ? in[x + 1] : 0;
            const uint8_t left = x > 0 ? in[x - 1] : 0;
            // A non-zero right neighbour wins over the left, and either wins over the pixel
            // itself. A pixel therefore keeps its own value only when both neighbours are 0, and a
            // non-zero pixel can take a neighbour's different value.
            o[x] = right ? right : left ? left : in[x];
        }
    }
    for (size_t y = 0; y < size_t(h); ++y) {
        for (size_t x = 0; x < W; ++x) {
            // The column pass reads the row pass's result and applies the same rule, with below
            // preferred over above.
            const uint8_t below = y + 1 < size_t(h) ? copy[(y + 1) * W + x] : 0;
            const uint8_t above = y > 0 ? copy[(y - 1) * W + x] : 0;
            level[y * W + x] = below ? below : above ? above : copy[y * W + x];
        }
    }
}

// Halves a level by a 3 x 3 weighted kernel centred on source pixel (2x, 2y), writing only
// destination rows y0 .. y1 - 1. Bands can therefore split the rows, as each band reads only the
// source. Edge pixels use reweighted kernels built from the neighbours that exist.
template <typename T>
void reduce_level(int srcW, int srcH, int dstW, int dstH, int channels, int wrap, const T* src,
                  T* dst, int y0, int y1) {
    (void)dstH;
    const size_t C = size_t(channels), sw = size_t(srcW);
    // A one-pixel-wide (or high) level takes the pixel itself for the missing
    // neighbours, so the kernel never reads outside it.
    const bool oneCol = srcW == 1, oneRow = srcH == 1;
    for (int y = y0; y < y1; ++y) {
        const int cy = 2 * y;
        // For a one-row source, yu and yd below both resolve to row 0, so the pixel's own row
        // stands in for both missing neighbours.
        const bool hasUp = cy > 0 || oneRow;
        const bool hasDown = cy + 1 < srcH || oneRow;
        const int yu = cy > 0 ? cy - 1 : 0, yd = cy + 1 < srcH ? cy + 1 : cy;
        for (int x = 0; x < dstW; ++x) {
            const int cx = 2 * x;
            int xl = cx - 1, xr = cx + 1;
            // With an odd source width, the last destination column sits on the last source column
            // and has no right neighbour.
            bool hasLeft = cx > 0, hasRight = cx + 1 < srcW;
            if (oneCol) {
                xl = xr = 0;
                hasLeft = hasRight = true;
            } else if (wrap) {
                if (!hasLeft) xl = srcW - 1;
                if (!hasRight) xr = 0;
                hasLeft = hasRight = true;
            }
            const bool horizontalEdge = !hasLeft || !hasRight;
            const bool verticalEdge = !hasUp || !hasDown;
            const size_t rowC = size_t(cy) * sw, rowU = size_t(yu) * sw, rowD = size_t(yd) * sw;
            for (size_t c = 0; c < C; ++c) {
                auto at = [&](size_t row, int col) { return src[(row + size_t(col)) * C + c]; };
                const T centre = at(rowC, cx);
                T out;
                using S = std::conditional_t<std::is_floating_point_v<T>, float, int>;
                // At a corner, one side neighbour and one vertical neighbour share a quarter of
                // the weight, and the centre takes half. For example, all 255 gives 127 + 127 =
                // 254 for integers.
                if (horizontalEdge && verticalEdge) {
                    const S sides = S(hasLeft ? at(rowC, xl) : at(rowC, xr)) +
                                    S(hasUp ? at(rowU, cx) : at(rowD, cx));
                    if constexpr (std::is_floating_point_v<T>)
                        out = T(double(sides) * 0.25 + double(centre) * 0.5);
                    else
                        out = T(centre / 2 + (sides >> 2));
                } else if (horizontalEdge || verticalEdge) {
                    // Three sides and the two diagonals on the existing side.
                    S sides, diagonals;
                    if (horizontalEdge) {
                        const int xo = hasLeft ? xl : xr;
                        sides = S(at(rowC, xo)) + S(at(rowU, cx)) + S(at(rowD, cx));
                        diagonals = S(at(rowU, xo)) + S(at(rowD, xo));
                    } else {
                        const size_t ro = hasUp ? rowU : rowD;
                        sides = S(at(ro, cx)) + S(at(rowC, xl)) + S(at(rowC, xr));
                        diagonals = S(at(ro, xl)) + S(at(ro, xr));
                    }
                    // The weights sum to about 1 (0.333 + 3 x 0.1667 + 2 x 0.0833). Integers are
                    // truncated, so all 255 gives 254.
                    const double v = double(centre) * 0.333 + double(sides) * 0.1667 +
                                     double(diagonals) * 0.08333333333333333;
                    out = std::is_floating_point_v<T> ? T(float(v)) : T(int(v));
                } else {
                    const S sides =
                        S(at(rowC, xl)) + S(at(rowC, xr)) + S(at(rowU, cx)) + S(at(rowD, cx));
                    const S diagonals =
                        S(at(rowU, xl)) + S(at(rowU, xr)) + S(at(rowD, xl)) + S(at(rowD, xr));
                    // The interior weights are 1/4, 4 x 1/8 and 4 x 1/16. In the integer branch
                    // each term is truncated on its own, so all 255 gives 63 + 127 + 63 = 253.
                    if constexpr (std::is_floating_point_v<T>)
                        out = T(float(double(centre) * 0.25 + double(sides) * 0.125 +
                                      double(diagonals) * 0.0625));
                    else
                        out = T(centre / 4 + (sides >> 3) + (diagonals >> 4));
                }
                // Destination rows are packed dstW * channels elements apart.
                dst[(size_t(y) * size_t(dstW) + size_t(x)) * C + c] = out;
            }
        }
    }
}

}  // namespace

// Luma limits from a photo's median on the 0..65280 scale. The dark limit lo is 10240 for medians
// below level 41 and falls linearly to 2560 at level 150; for example level 95 gives 3840 + 2560 =
// 6400. The clip limit hi is 61440 below level 200 and falls to 56422 at level 249; above 249 it
// is 56320.
GhostLimits ghost_limits(int median) {
    const int m8 = median >> 8;
    GhostLimits l;
    if (m8 < 41)
        l.lo = 10240;
    else if (m8 <= 150)
        l.lo = int(double(float((150 - m8) * 7680)) * 0.00909090909090909 + 2560);
    else
        l.lo = 2560;
    if (m8 < 200)
        l.hi = 61440;
    else if (m8 <= 249)
        l.hi = int(61440 - double(float((m8 - 200) * 5120)) * 0.02);
    else
        l.hi = 56320;
    return l;
}

// Level k holds its size and its element offset inside one packed pyramid buffer, with level 0 at
// full size and offset 0. The offsets add up to ghost_pyramid_length, since both step with
// ghost_level_size. An empty buffer is returned when allocation fails.
WorkBuffer<GhostLevel> ghost_levels(int width, int height, int lastLevel) {
    WorkBuffer<GhostLevel> levels = alloc_work<GhostLevel>(size_t(lastLevel) + 1);
    if (!levels) return levels;
    int w = width, h = height;
    size_t offset = 0;
    for (int k = 0; k <= lastLevel; ++k) {
        levels[size_t(k)] = GhostLevel{w, h, offset};
        offset += size_t(w) * size_t(h);
        w = ghost_level_size(w);
        h = ghost_level_size(h);
    }
    return levels;
}

size_t ghost_pyramid_length(int width, int height, int lastLevel) {
    size_t n = 0;
    int w = width, h = height;
    for (int k = 0; k <= lastLevel; ++k) {
        n += size_t(w) * size_t(h);
        w = ghost_level_size(w);
        h = ghost_level_size(h);
    }
    return n;
}

// bits selects the element type: 8 and 16 for unsigned integers, 32 for float. The offsets count
// elements of that type, not bytes. The function returns dstH, or 0 for an empty source, no
// channels or other bits.
int ghost_reduce_rows(int srcW, int srcH, int dstW, int dstH, int channels, int bits, int wrap,
                      size_t srcOffset, size_t dstOffset, void* base, int y0, int y1) {
    if (srcW < 1 || srcH < 1 || channels < 1) return 0;
    y1 = std::min(y1, dstH);
    switch (bits) {
        case 8: {
            uint8_t* p = static_cast<uint8_t*>(base);
            reduce_level(srcW, srcH, dstW, dstH, channels, wrap, p + srcOffset, p + dstOffset, y0,
                         y1);
            return dstH;
        }
        case 16: {
            uint16_t* p = static_cast<uint16_t*>(base);
            reduce_level(srcW, srcH, dstW, dstH, channels, wrap, p + srcOffset, p + dstOffset, y0,
                         y1);
            return dstH;
        }
        case 32: {
            float* p = static_cast<float*>(base);
            reduce_level(srcW, srcH, dstW, dstH, channels, wrap, p + srcOffset, p + dstOffset, y0,
                         y1);
            return dstH;
        }
        default:
            return 0;
    }
}

int deghost21a(int srcW, int srcH, int dstW, int dstH, int channels, int bits, int wrap,
               size_t srcOffset, size_t dstOffset, int unused, void* base) {
    (void)unused;
    return ghost_reduce_rows(srcW, srcH, dstW, dstH, channels, bits, wrap, srcOffset, dstOffset,
                             base, 0, dstH);
}

// Doubles a coarse level with weights that always sum to 256 (144 + 4 x 24 + 4 x 16, 2 x 96 + 4 x
// 16, or 4 x 64), then shifts by 8. An even fine coordinate sits on a coarse pixel, and an odd one
// lies between cx and cx + 1.
int ghost_expand_rows(int fineW, int fineH, int coarseW, int coarseH, int wrap,
                      const uint8_t* coarse, uint8_t* fine, int y0, int y1) {
    const size_t cw = size_t(coarseW);
    auto col = [&](int x) {
        if (x < 0) return wrap ? coarseW - 1 : 0;
        if (x >= coarseW) return wrap ? 0 : coarseW - 1;
        return x;
    };
    // Rows are always clamped; only columns follow wrap.
    auto row = [&](int y) { return std::clamp(y, 0, coarseH - 1); };
    auto at = [&](int y, int x) { return int(coarse[size_t(row(y)) * cw + size_t(col(x))]); };
    for (int y = y0; y < std::min(y1, fineH); ++y) {
        const int cy = y / 2;
        for (int x = 0; x < fineW; ++x) {
            const int cx = x / 2;
            int s;
            if (!(y & 1) && !(x & 1)) {
                s = 144 * at(cy, cx) +
                    24 * (at(cy - 1, cx) + at(cy + 1, cx) + at(cy, cx - 1) + at(cy, cx + 1)) +
                    4 * (at(cy - 1, cx - 1) + at(cy - 1, cx + 1) + at(cy + 1, cx - 1) +
                         at(cy + 1, cx + 1));
            } else if (!(y & 1)) {
                s = 96 * (at(cy, cx) + at(cy, cx + 1)) + 16 * (at(cy - 1, cx) + at(cy - 1, cx + 1) +
                                                               at(cy + 1, cx) + at(cy + 1, cx + 1));
            } else if (!(x & 1)) {
                s = 96 * (at(cy, cx) + at(cy + 1, cx)) +
                    16 *
                        (at(cy, cx - 1) + at(cy, cx + 1) + at(cy + 1, cx - 1) + at(cy + 1, cx + 1));
            } else {
                s = 64 * (at(cy, cx) + at(cy, cx + 1) + at(cy + 1, cx) + at(cy + 1, cx + 1));
            }
            // s is at most 255 x 256, so the result after the shift fits a byte; all 255 stays
            // exactly 255.
            fine[size_t(y) * size_t(fineW) + size_t(x)] = uint8_t(s >> 8);
        }
    }
    return fineH;
}

int deghost22b(int fineW, int fineH, int coarseW, int coarseH, int wrap, const uint8_t* coarse,
               uint8_t* fine) {
    return ghost_expand_rows(fineW, fineH, coarseW, coarseH, wrap, coarse, fine, 0, fineH);
}

// Reduces level k into level k + 1 for each k in turn, in place in one buffer. Each step reads the
// previous step's output, so the order matters, and the buffer must hold levels + 1 levels.
int deghost21(int levels, int width, int height, int bits, int wrap, void* pyramid) {
    if (levels < 1) return 0;
    int w = width, h = height;
    size_t offset = 0;
    for (int k = 0; k < levels; ++k) {
        const int nw = ghost_level_size(w), nh = ghost_level_size(h);
        const size_t next = offset + size_t(w) * size_t(h);
        deghost21a(w, h, nw, nh, 1, bits, wrap, offset, next, 0, pyramid);
        offset = next;
        w = nw;
        h = nh;
    }
    return levels;
}

int ghost_detect_with_threads(int nThreads, DeghostParams* params, int count, int width, int height,
                              int spp, int bps, float evStep, int bgrOrder, float* ev,
                              const uint8_t* photos, uint8_t* mask) {
    // For example, a strength of 50 gives a cut of 0.6 x 50 - 27 = 3, 40 gives -3, and any
    // strength of 70 or more gives 15.
    const int s = strength_of(params[kDeghostStrength]);
    // A negative cut marks every pixel, whatever the photos hold.
    const int cut = s >= 70 ? 15 : int(double(s) * 0.6 - 27.0);
    // An unsupported depth returns -2, and an empty image returns 0; in both cases the mask is
    // left untouched.
    if (bps != 8 && bps != 16) return -2;
    if (width < 1 || height < 1) return 0;
    const size_t pixels = size_t(width) * size_t(height);
    // The pixel count rounded up to a multiple of 8; for example 1001 pixels give 1008.
    const int result = int(((pixels + 7) / 8) * 8);
    const int n = std::max(count, 0);

    WorkBuffer<uint8_t> map = alloc_work<uint8_t>(pixels);
    if (!map) return kErrNoMemory;
    // Each buffer has n + 1 entries, so none is of zero length when there are no photos.
    WorkBuffer<int> medians = alloc_work<int>(size_t(n) + 1);
    WorkBuffer<int> order = alloc_work<int>(size_t(n) + 1);
    WorkBuffer<float> exposure = alloc_work<float>(size_t(n) + 1);
    WorkBuffer<float> scaled = alloc_work<float>((size_t(n) + 1) * 256);
    WorkBuffer<GhostLimits> lim = alloc_work<GhostLimits>(size_t(n) + 1);
    if (!medians || !order || !exposure || !scaled || !lim) return kErrNoMemory;

    if (n > 0) {
        mediane_images_with_threads(nThreads, n, width, height, width * spp, spp, bps, photos,
                                    medians.get());
        for (int p = 0; p < n; ++p)
            lim[size_t(p)] = ghost_limits(medians[size_t(p)]);
        // The exposures are recomputed only for evStep above -0.5 and a given ev array; otherwise
        // the caller's ev values are used. With logOutput 0, guess_ev writes linear exposures
        // indexed by photo.
        if (evStep > -0.5f && ev) {
            // guess_ev reorders the statistics it is given; the limits keep the medians.
            WorkBuffer<int> copy = alloc_work<int>(size_t(n));
            if (!copy) return kErrNoMemory;
            std::memcpy(copy.get(), medians.get(), size_t(n) * sizeof(int));
            guess_ev(0, n, copy.get(), ev, evStep);
        }
        // Neighbouring exposures are divided: a broken value must not give inf or NaN.
        for (int p = 0; p < n; ++p)
            exposure[size_t(p)] = ev ? checked_exposure(ev[p]) : 1.0f;
        fClassementCroissant(n, exposure.get(), order.get());
        float boost[256];
        for (int j = 0; j < 256; ++j)
            boost[j] = dark_boost(j);
        for (int r = 1; r < n; ++r) {
            // For example, two stops (q = 4) give 4^0.4545 ≈ 1.878 before the boost. Row r = 0 of
            // scaled is never filled or read.
            const float q = exposure[size_t(order[r])] / exposure[size_t(order[r - 1])];
            const float ratio = float(std::pow(double(q), kInvGamma));
            for (int j = 0; j < 256; ++j)
                scaled[size_t(r) * 256 + size_t(j)] = ratio * boost[j];
        }
    }

    // For example, with spp 3 and RGB order the offsets are 0, 1 and 2. Green always sits at (spp
    // - 1) >> 1.
    const int rOff = bgrOrder ? spp - 1 : 0, bOff = bgrOrder ? 0 : spp - 1;
    const DetectArgs a{
        n, width,       spp,          bps,       rOff,   (spp - 1) >> 1,       bOff,
        s, order.get(), scaled.get(), lim.get(), photos, pixels * size_t(spp), map.get()};
    // Every pixel is its own; bands change no byte.
    sized_row_bands(nThreads, height, size_t(width), [&](int y0, int y1) {
        if (bps == 8)
            difference_rows<uint8_t>(a, y0, y1 - y0);
        else
            difference_rows<uint16_t>(a, y0, y1 - y0);
    });

    // There are L reductions, so the level table and pyramid hold L + 1 levels.
    const int L = detect_levels(width, height);
    WorkBuffer<GhostLevel> levels = ghost_levels(width, height, L);
    if (!levels) return kErrNoMemory;

    const uint8_t* smoothed = map.get();
    WorkBuffer<uint8_t> pyramid = alloc_work<uint8_t>(ghost_pyramid_length(width, height, L));
    if (pyramid) {
        uint8_t* p = pyramid.get();
        // Level 0 starts as the raw map. Each reduction reads level k and writes level k + 1, so
        // the loop runs coarse-ward in order.
        std::memcpy(p, map.get(), pixels);
        for (int k = 0; k < L; ++k) {
            const GhostLevel& f = levels[size_t(k)];
            const GhostLevel& c = levels[size_t(k) + 1];
            sized_row_bands(nThreads, c.h, size_t(c.w), [&](int y0, int y1) {
                ghost_reduce_rows(f.w, f.h, c.w, c.h, 1, 8, 0, f.offset, c.offset, p, y0, y1);
            });
        }
        const GhostLevel& top = levels[size_t(L)];
        WorkBuffer<uint8_t> copy = alloc_work<uint8_t>(size_t(top.w) * size_t(top.h));
        // Only the coarsest level is spread, and the spread is skipped if its scratch buffer
        // cannot be allocated.
        if (copy) spread(p + top.offset, copy.get(), top.w, top.h);
        // Each expansion overwrites the whole finer level, so level 0 ends up holding only the
        // expanded coarse map, not the raw decisions.
        for (int k = L; k >= 1; --k) {
            const GhostLevel& c = levels[size_t(k)];
            const GhostLevel& f = levels[size_t(k) - 1];
            sized_row_bands(nThreads, f.h, size_t(f.w), [&](int y0, int y1) {
                ghost_expand_rows(f.w, f.h, c.w, c.h, 0, p + c.offset, p + f.offset, y0, y1);
            });
        }
        // Level 0 sits at offset 0, so the pyramid's start is the smoothed full-size map.
        smoothed = p;
    }
    // Without a pyramid the unsmoothed map is cut.
    for (size_t i = 0; i < pixels; ++i)
        if (int(smoothed[i]) > cut) ghost_mask_set(mask, i);
    // Pixels above the cut are set in the mask; nothing is cleared here.
    return result;
}

// Runs the detection with merge_thread_count() threads.
int lv_ghost_detect(DeghostParams* params, int count, int width, int height, int spp, int bps,
                    float evStep, int bgrOrder, float* ev, const uint8_t* photos, uint8_t* mask) {
    return ghost_detect_with_threads(merge_thread_count(), params, count, width, height, spp, bps,
                                     evStep, bgrOrder, ev, photos, mask);
}
