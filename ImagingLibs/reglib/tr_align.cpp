// Shift alignment with median-threshold bitmaps. A photo's grey image is
// thresholded at a percentile of its own histogram, which makes the bitmap
// nearly independent of exposure (a bright and a dark photo of the same
// scene cut at their medians give much the same picture), and halved into a
// pyramid. The photos are chained from the brightest down; each one's shift
// against the one before is searched from the coarsest level to the finest,
// trying the nine one-pixel moves around the estimate at each level and
// keeping the one with the fewest differing bits. The shifts add up along the
// chain; the photos are then cropped to the area all of them cover (or moved
// within the full frame) and written back at the aligned size.
//
// Photos of any sample count are read through samples 0, (spp - 1) / 2 and
// spp - 1 and copied whole, and the pyramid stops before a side would fall
// below one pixel, so one-sample photos and very narrow frames are handled.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ImagingLibs/reglib/reglib.h"

namespace {

constexpr int kHistogramBins = 256;
constexpr int kMaxTries = 40;

struct LevelSize {
    int w, h;
    size_t rowBytes;
    size_t offset;  // level start in the bitmap buffer
};

int percentile_bin(const int* histogram, int64_t count) {
    int64_t sum = 0;
    for (int t = 0; t < kHistogramBins; ++t) {
        sum += histogram[t];
        if (sum > count) return t;
    }
    return kHistogramBins;
}

template <typename Sample>
inline int grey_of(const Sample* px, size_t ig, size_t ib) {
    constexpr int kShift = sizeof(Sample) == 1 ? 0 : 8;
    const int g =
        (54 * int(px[0] >> kShift) + 183 * int(px[ig] >> kShift) + 19 * int(px[ib] >> kShift)) >> 8;
    return g < 255 ? g : 255;
}

// Grey values of one photo into grey (when given) and its histogram.
template <typename Sample>
void grey_histogram(const Sample* photo, size_t pixels, size_t spp, int* histogram, uint8_t* grey) {
    std::fill(histogram, histogram + kHistogramBins, 0);
    const size_t ig = (spp - 1) / 2, ib = spp - 1;
    for (size_t i = 0; i < pixels; ++i) {
        const int g = grey_of(photo + i * spp, ig, ib);
        if (grey) grey[i] = uint8_t(g);
        ++histogram[g];
    }
}

void threshold_level(const uint8_t* grey, int w, int h, size_t rowBytes, int t, uint8_t* bits) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* g = grey + size_t(y) * size_t(w);
        uint8_t* row = bits + size_t(y) * rowBytes;
        std::memset(row, 0, rowBytes);
        for (int x = 0; x < w; ++x)
            if (g[x] > t) row[x >> 3] |= uint8_t(0x80u >> (x & 7));
    }
}

inline uint8_t clamp_byte(int v) {
    return uint8_t(std::clamp(v, 0, 255));
}

// Halves a grey image: output pixel (ox, oy) centred on input (2 ox + 1, 2 oy + 1).
//   inside        16 32 16      last column  21 43 .      last row     21 43 21
//                 32 64 32                   43 85 .                   43 83 43
//                 16 32 16                   21 43 .
// and in the last pixel 16 57 / 57 113 (upper-left, upper / left, centre); each >> 8.
void halve_grey(const uint8_t* in, int iw, uint8_t* out, int ow, int oh) {
    auto at = [&](int x, int y) { return int(in[size_t(y) * size_t(iw) + size_t(x)]); };
    for (int oy = 0; oy < oh; ++oy) {
        const int cy = 2 * oy + 1;
        uint8_t* o = out + size_t(oy) * size_t(ow);
        const bool lastRow = oy == oh - 1;
        for (int ox = 0; ox < ow; ++ox) {
            const int cx = 2 * ox + 1;
            const bool lastCol = ox == ow - 1;
            int v;
            if (lastRow && lastCol) {
                v = (113 * at(cx, cy) + 57 * (at(cx - 1, cy) + at(cx, cy - 1)) +
                     16 * at(cx - 1, cy - 1)) >>
                    8;
            } else if (lastCol) {
                v = (85 * at(cx, cy) + 43 * (at(cx - 1, cy) + at(cx, cy - 1) + at(cx, cy + 1)) +
                     21 * (at(cx - 1, cy - 1) + at(cx - 1, cy + 1))) >>
                    8;
            } else if (lastRow) {
                v = (83 * at(cx, cy) + 43 * (at(cx - 1, cy) + at(cx, cy - 1) + at(cx + 1, cy)) +
                     21 * (at(cx - 1, cy - 1) + at(cx + 1, cy - 1))) >>
                    8;
            } else {
                v = (64 * at(cx, cy) +
                     32 * (at(cx - 1, cy) + at(cx + 1, cy) + at(cx, cy - 1) + at(cx, cy + 1)) +
                     16 * (at(cx - 1, cy - 1) + at(cx + 1, cy - 1) + at(cx - 1, cy + 1) +
                           at(cx + 1, cy + 1))) >>
                    8;
            }
            o[ox] = clamp_byte(v);
        }
    }
}

std::vector<LevelSize> level_sizes(int w, int h, int levels) {
    std::vector<LevelSize> s;
    size_t offset = 0;
    for (int k = 0; k < levels; ++k) {
        const size_t rowBytes = (size_t(w) + 7) / 8;
        s.push_back(LevelSize{w, h, rowBytes, offset});
        offset += rowBytes * size_t(h);
        w /= 2;
        h /= 2;
    }
    return s;
}

// Eight bits of a bitmap row starting at bit q; bits outside the row's bytes read 0.
inline unsigned bits_at(const uint8_t* row, int64_t rowBytes, int64_t q) {
    const int64_t b = q >> 3;  // floor
    const int s = int(q & 7);
    const unsigned hi = b >= 0 && b < rowBytes ? row[b] : 0u;
    if (s == 0) return hi;
    const unsigned lo = b + 1 >= 0 && b + 1 < rowBytes ? row[b + 1] : 0u;
    return ((hi << s) | (lo >> (8 - s))) & 0xffu;
}

// Bits in which the moving bitmap, moved so that bit (j, c) reads its bit
// (j + dy, c + dx) and 0 outside the level, differs from the fixed one.
int64_t difference(const uint8_t* fixed, const uint8_t* moving, const LevelSize& l, int dx,
                   int dy) {
    const int64_t rb = int64_t(l.rowBytes);
    const unsigned lastMask = (l.w & 7) ? (0xff00u >> (l.w & 7)) & 0xffu : 0xffu;
    int64_t count = 0;
    for (int j = 0; j < l.h; ++j) {
        const uint8_t* f = fixed + size_t(j) * l.rowBytes;
        const int sj = j + dy;
        if (sj < 0 || sj >= l.h) {
            for (int64_t k = 0; k < rb; ++k)
                count += __builtin_popcount(f[k]);
            continue;
        }
        const uint8_t* m = moving + size_t(sj) * l.rowBytes;
        const bool aligned = (dx & 7) == 0;
        for (int64_t k = 0; k < rb; ++k) {
            const int64_t q = 8 * k + dx;
            unsigned v;
            if (aligned) {
                const int64_t b = q >> 3;
                v = b >= 0 && b < rb ? m[b] : 0u;
            } else {
                v = bits_at(m, rb, q);
            }
            if (k == rb - 1) v &= lastMask;
            count += __builtin_popcount(v ^ f[k]);
        }
    }
    return count;
}

struct Shift {
    int dx, dy;
};

Shift search_shift(const uint8_t* fixed, const uint8_t* moving,
                   const std::vector<LevelSize>& levels) {
    int dx = 0, dy = 0;
    for (int k = int(levels.size()) - 1; k >= 0; --k) {
        const LevelSize& l = levels[size_t(k)];
        const uint8_t* f = fixed + l.offset;
        const uint8_t* m = moving + l.offset;
        int64_t best = int64_t(l.h) * int64_t(l.w);
        int bestA = 0, bestB = 0, tallied = 0;
        for (int b = -1; b <= 1; ++b) {
            for (int a = -1; a <= 1; ++a) {
                const int64_t d = difference(f, m, l, dx + a, dy + b);
                if (d > best) continue;
                ++tallied;
                if (d < best) {
                    best = d;
                    bestA = a;
                    bestB = b;
                }
            }
        }
        // Nine counts that never rose tell nothing about the direction: stay put.
        if (tallied < 9) {
            dx += bestA;
            dy += bestB;
        }
        dx *= 2;
        dy *= 2;
    }
    return Shift{dx / 2, dy / 2};
}

// The pyramid's levels: trunc(log2(w x maxShift / 2)), fewer when a side of the coarsest
// level would fall below one pixel.
int pyramid_levels(int w, int h, float maxShift) {
    const double span = double(w) * double(maxShift) / 2.0;
    if (!(span >= 2.0)) return 0;  // also NaN
    int levels = int(std::log(span) * 1.4426950408889634);
    levels = std::min(levels, 30);
    while (levels > 1 && ((w >> (levels - 1)) < 1 || (h >> (levels - 1)) < 1))
        --levels;
    return levels;
}

template <typename Sample>
void place_photo(const Sample* src, int w, int h, size_t spp, int outW, int outH, int ox, int oy,
                 Sample* out) {
    constexpr Sample kWhite = std::numeric_limits<Sample>::max();
    for (int r = 0; r < outH; ++r) {
        Sample* o = out + size_t(r) * size_t(outW) * spp;
        const int sy = r + oy;
        if (sy < 0 || sy >= h) {
            std::fill(o, o + size_t(outW) * spp, kWhite);
            continue;
        }
        const Sample* s = src + size_t(sy) * size_t(w) * spp;
        // Columns c with 0 <= c + ox < w come from the source, the rest are white.
        const int c0 = std::clamp(-ox, 0, outW), c1 = std::clamp(w - ox, c0, outW);
        std::fill(o, o + size_t(c0) * spp, kWhite);
        if (c1 > c0)
            std::memcpy(o + size_t(c0) * spp, s + size_t(c0 + ox) * spp,
                        size_t(c1 - c0) * spp * sizeof(Sample));
        std::fill(o + size_t(c1) * spp, o + size_t(outW) * spp, kWhite);
    }
}

template <typename Sample>
int align(int count, int w, int h, int spp, int* alignedSize, float maxShift, Sample* photos) {
    const size_t pixels = size_t(w) * size_t(h);
    const size_t photoSamples = pixels * size_t(spp);
    const int64_t N = int64_t(w) * int64_t(h);
    const int c50 = int(0.5 * double(N)), c17 = int(0.17 * double(N)), c90 = int(0.9 * double(N)),
              c95 = int(0.95 * double(N));

    WorkBuffer<int> histograms = alloc_work<int>(size_t(count) * kHistogramBins);
    WorkBuffer<int> counts = alloc_work<int>(size_t(count));
    WorkBuffer<int> keys = alloc_work<int>(size_t(count));
    WorkBuffer<int> chain = alloc_work<int>(size_t(count));
    WorkBuffer<Shift> shifts = alloc_work<Shift>(size_t(count));
    if (!histograms || !counts || !keys || !chain || !shifts) return kErrNoMemory;

    // 1. Percentile counts and ranking keys from each photo's grey histogram.
    for (int i = 0; i < count; ++i) {
        int* hist = histograms.get() + size_t(i) * kHistogramBins;
        grey_histogram(photos + size_t(i) * photoSamples, pixels, size_t(spp), hist, nullptr);
        const int m = percentile_bin(hist, c50);
        if (m >= 236) {
            counts[i] = c17;
            keys[i] = m * 256;
        } else if (m <= 14) {
            counts[i] = c90;
            keys[i] = m >= 5 ? m * 256 : percentile_bin(hist, c95);
        } else {
            counts[i] = c50;
            keys[i] = m * 256;
        }
        shifts[i] = Shift{};
    }
    // 2. Chain order: the largest key first, ties to the lower index.
    {
        WorkBuffer<uint8_t> taken = alloc_work<uint8_t>(size_t(count), true);
        if (!taken) return kErrNoMemory;
        for (int k = 0; k < count; ++k) {
            int best = -1;
            for (int i = 0; i < count; ++i)
                if (!taken[i] && (best < 0 || keys[i] > keys[best])) best = i;
            taken[best] = 1;
            chain[k] = best;
        }
    }

    // 3-7. The search along the chain.
    const int levels = count >= 2 ? pyramid_levels(w, h, maxShift) : 0;
    if (levels >= 1) {
        const std::vector<LevelSize> sizes = level_sizes(w, h, levels);
        const size_t pyramidBytes = sizes.back().offset + sizes.back().rowBytes * sizes.back().h;
        WorkBuffer<uint8_t> fixed = alloc_work<uint8_t>(pyramidBytes);
        WorkBuffer<uint8_t> moving = alloc_work<uint8_t>(pyramidBytes);
        WorkBuffer<uint8_t> grey = alloc_work<uint8_t>(pixels);
        WorkBuffer<uint8_t> work = alloc_work<uint8_t>(pixels);
        if (!fixed || !moving || !grey || !work) return kErrNoMemory;
        int scratch[kHistogramBins];
        auto build = [&](int photo, int c, uint8_t* bitmaps) {
            remplPyram(w, h, spp, int(sizeof(Sample) * 8), int64_t(photo) * int64_t(photoSamples),
                       scratch, grey.get(), work.get(), photos, bitmaps, levels, c);
        };
        const int k0 = chain[0], k1 = chain[1];
        int c = counts[k0] == c17 ? c17 : counts[k1] != c50 ? counts[k1] : counts[k0];
        c = verifPercentile2(histograms.get(), k1, 0, c);
        build(k1, c, fixed.get());
        build(k0, c, moving.get());
        shifts[k0] = search_shift(fixed.get(), moving.get(), sizes);
        int previous = c;
        for (int p = 2; p < count; ++p) {
            const int M = chain[p - 1], O = chain[p];
            c = counts[M] == c50 ? counts[O] : counts[M];
            if (!(p == 2 && c == previous)) {
                c = verifPercentile2(histograms.get(), M, 0, c);
                build(M, c, fixed.get());
            }
            build(O, c, moving.get());
            const Shift s = search_shift(fixed.get(), moving.get(), sizes);
            shifts[O] = Shift{s.dx + shifts[M].dx, s.dy + shifts[M].dy};
            previous = c;
        }
    }

    // 8. The common area.
    int minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
    for (int i = 0; i < count; ++i) {
        minDx = std::min(minDx, shifts[i].dx);
        maxDx = std::max(maxDx, shifts[i].dx);
        minDy = std::min(minDy, shifts[i].dy);
        maxDy = std::max(maxDy, shifts[i].dy);
    }
    if (maxDx - minDx >= w || maxDy - minDy >= h) {
        // No area is common to all photos: leave them as they are.
        for (int i = 0; i < count; ++i)
            shifts[i] = Shift{};
        minDx = maxDx = minDy = maxDy = 0;
    }
    const bool fullFrame = alignedSize[0] == 1;
    const int outW = fullFrame ? w : w - (maxDx - minDx);
    const int outH = fullFrame ? h : h - (maxDy - minDy);
    const size_t outSamples = size_t(outW) * size_t(outH) * size_t(spp);
    WorkBuffer<Sample> out = alloc_work<Sample>(outSamples);
    if (!out) return kErrNoMemory;

    // 9. Each photo moved into the output, then into its slot at the aligned spacing; slot i
    // ends before photo i + 1 begins, so later photos are read intact.
    for (int i = 0; i < count; ++i) {
        place_photo(photos + size_t(i) * photoSamples, w, h, size_t(spp), outW, outH,
                    shifts[i].dx - minDx, shifts[i].dy - minDy, out.get());
        std::memcpy(photos + size_t(i) * outSamples, out.get(), outSamples * sizeof(Sample));
    }
    alignedSize[0] = outW;
    alignedSize[1] = outH;
    return (maxDx - minDx) + (maxDy - minDy);
}

}  // namespace

int verifPercentile2(const int* histograms, int photo, int tries, int count) {
    const int* hist = histograms + size_t(photo) * kHistogramBins;
    for (;;) {
        const int t = percentile_bin(hist, count);
        if (tries >= kMaxTries) return count;
        ++tries;
        if (t > 235)
            count = int(0.95 * double(count));
        else if (t < 15)
            count = int(1.05 * double(count));
        else
            return count;
    }
}

int remplPyram(int w, int h, int spp, int bps, int64_t sourceOffset, int* histogram, uint8_t* grey,
               uint8_t* work, const void* photos, uint8_t* bitmaps, int levels, int count) {
    const size_t pixels = size_t(w) * size_t(h);
    levels = std::max(levels, 1);
    if (bps == 16)
        grey_histogram(static_cast<const uint16_t*>(photos) + sourceOffset, pixels, size_t(spp),
                       histogram, grey);
    else
        grey_histogram(static_cast<const uint8_t*>(photos) + sourceOffset, pixels, size_t(spp),
                       histogram, grey);
    const int t = percentile_bin(histogram, count);
    const std::vector<LevelSize> sizes = level_sizes(w, h, levels);
    threshold_level(grey, w, h, sizes[0].rowBytes, t, bitmaps);
    for (int k = 1; k < levels; ++k) {
        const LevelSize& l = sizes[size_t(k)];
        halve_grey(grey, sizes[size_t(k) - 1].w, work, l.w, l.h);
        std::swap(grey, work);
        threshold_level(grey, l.w, l.h, l.rowBytes, t, bitmaps + l.offset);
    }
    // The caller's grey buffer holds the coarsest level.
    if (levels % 2 == 0) std::memcpy(work, grey, size_t(sizes.back().w) * size_t(sizes.back().h));
    return t;
}

int tr_align(int count, int w, int h, int spp, int bps, int* alignedSize, float maxShift,
             void* photos) {
    if ((bps != 8 && bps != 16) || count < 1 || w < 1 || h < 1 || spp < 1 || !alignedSize ||
        !photos)
        return -2;
    try {
        if (bps == 8)
            return align(count, w, h, spp, alignedSize, maxShift, static_cast<uint8_t*>(photos));
        return align(count, w, h, spp, alignedSize, maxShift, static_cast<uint16_t*>(photos));
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}
