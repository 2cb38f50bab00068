// Noise reduction of one source photo. The noise level is estimated from the
// photo (auto_profile) and turned into tuning values (calcParams); then a tile
// pass runs the four-level pyramid filter (denoise_tile) on overlapping tiles of
// about T pixels a side, each tile seeing 32 pixels of context beyond its output
// rectangle inside the photo and 8 pixels of zeros beyond the photo's edge, and a
// chroma pass mixes per pixel the filtered and unfiltered luminance (sparing the
// highlights) and colour differences.
//
// Work memory is one slice per thread of the largest tile's pyramid and scratch,
// so it is bounded by T and the thread count whatever the photo's size. 16-bit
// photos are filtered on the 8-bit scale; their highlight thresholds are compared
// with the luminance / 256.
#include <algorithm>
#include <climits>
#include <cstring>

#include "imaging/merge/merge.h"
#include "imaging/merge/merge_internal.h"

namespace {

constexpr int kPad = 8;
constexpr int kMargin = 32;
// Keeps the padded sizes, tile sums and tile count within int.
constexpr int kMaxSide = 1 << 28;

// Tile step, count and largest tile image along one axis.
void tile_axis(int size, int T, int n, int pad, int margin, int& t, int& count, int& largest) {
    const int padded = size + 2 * pad;
    t = std::min(T, padded);
    count = padded / t;
    // With several threads a remainder above a quarter tile gets a tile of its
    // own; with one thread the last tile absorbs it.
    if (n >= 2 && count >= 2 && float(size - count * t) > float(t) * 0.25f) {
        ++count;
        t = padded / count;
    }
    if (count == 1) {
        largest = padded;
        return;
    }
    largest = std::max(size + margin + pad - (count - 1) * t, t + 2 * margin);
    for (const int i : {0, 1, count - 2, count - 1})
        largest = std::max(largest, denoise_tile_span(i, count, t, size, pad, margin).image());
}

template <typename T>
void fill_tile(const Denoise2TileArgs& a, const DenoiseTileSpan& sx, const DenoiseTileSpan& sy,
               float* A) {
    const int tw = sx.image();
    const int th = sy.image();
    const size_t plane = size_t(tw) * size_t(th);
    const float scale = sizeof(T) == 1 ? 1.0f : a.scale16;
    const T* src = static_cast<const T*>(a.src);
    for (int c = 0; c < 3; ++c) {
        float* p = A + size_t(c) * plane;
        std::memset(p, 0, size_t(sy.padL) * size_t(tw) * sizeof(float));
        for (int y = sy.x0; y < sy.x1; ++y) {
            float* row = p + size_t(y - sy.x0 + sy.padL) * size_t(tw);
            const T* s = src + size_t(y) * size_t(a.rowSamples) + size_t(sx.x0) * 3 + size_t(c);
            std::fill(row, row + sx.padL, 0.0f);
            float* d = row + sx.padL;
            const int n = sx.x1 - sx.x0;
            if (sizeof(T) == 1) {
                for (int x = 0; x < n; ++x)
                    d[x] = float(s[3 * x]);
            } else {
                for (int x = 0; x < n; ++x)
                    d[x] = float(s[3 * x]) * scale;
            }
            std::fill(d + n, d + n + sx.padR, 0.0f);
        }
        std::memset(p + size_t(th - sy.padR) * size_t(tw), 0,
                    size_t(sy.padR) * size_t(tw) * sizeof(float));
    }
}

template <typename T>
void write_tile(const Denoise2TileArgs& a, const DenoiseTileSpan& sx, const DenoiseTileSpan& sy,
                int ix, int iy, const float* A) {
    const int tw = sx.image();
    const size_t plane = size_t(tw) * size_t(sy.image());
    const float scale = sizeof(T) == 1 ? 1.0f : 256.0f;
    const float top = sizeof(T) == 1 ? 255.0f : 65535.0f;
    T* out = static_cast<T*>(a.out);
    for (int y = 0; y < sy.size; ++y) {
        T* o = out + size_t(iy * a.th + y) * size_t(a.rowSamples) + size_t(ix) * size_t(a.tw) * 3;
        const size_t row = size_t(sy.left + y) * size_t(tw) + size_t(sx.left);
        for (int c = 0; c < 3; ++c) {
            const float* p = A + size_t(c) * plane + row;
            for (int x = 0; x < sx.size; ++x)
                o[3 * x + c] = T(std::clamp(p[x] * scale, 0.0f, top));
        }
    }
}

template <typename T>
void chroma_rows(const Denoise2ChromaArgs& a, int first, int end) {
    const T* src = static_cast<const T*>(a.src);
    T* out = static_cast<T*>(a.out);
    const int w = a.pw - 2 * a.pad;
    const float top = sizeof(T) == 1 ? 255.0f : 65535.0f;
    // The thresholds are on the 8-bit scale.
    const float lumScale = sizeof(T) == 1 ? 1.0f : 1.0f / 256.0f;
    const float keepChroma = 1.0f - a.chromaMix;
    for (int row = first; row < end; ++row) {
        const size_t o = size_t(row - a.pad) * size_t(a.rowSamples);
        const T* s = src + o;
        T* d = out + o;
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(x) * size_t(a.stride);
            float yn, cbn, crn, ys, cbs, crs;
            RGBtoYCbCr(float(d[i]), float(d[i + a.offG]), float(d[i + a.offB]), yn, cbn, crn);
            RGBtoYCbCr(float(s[i]), float(s[i + a.offG]), float(s[i + a.offB]), ys, cbs, crs);
            const float yh = yn * lumScale;
            const float o8 = yh <= a.lowThreshold    ? a.below
                             : yh >= a.highThreshold ? a.above
                                                     : yh * a.slope + a.intercept;
            const float y2 = ys * (1.0f - o8 * a.lumaMix) + o8 * a.lumaMix * yn;
            float r, g, b;
            YCbCrToRGB(y2, keepChroma * cbs + a.chromaMix * cbn,
                       keepChroma * crs + a.chromaMix * crn, r, g, b);
            d[i] = T(std::clamp(r, 0.0f, top));
            d[i + a.offG] = T(std::clamp(g, 0.0f, top));
            d[i + a.offB] = T(std::clamp(b, 0.0f, top));
        }
    }
}

}  // namespace

DenoiseTileSpan denoise_tile_span(int i, int count, int t, int size, int pad, int margin) {
    DenoiseTileSpan s;
    const bool last = i == count - 1;
    if (count == 1) {
        s.x0 = 0;
        s.x1 = size;
    } else {
        s.x0 = std::max(i * t - margin, 0);
        s.x1 = last ? size : std::min((i + 1) * t + margin, size);
    }
    s.padL = s.x0 == 0 ? pad : 0;
    s.padR = s.x1 == size ? pad : 0;
    s.left = i * t - s.x0 + s.padL;
    s.size = last ? size - i * t : t;
    return s;
}

int64_t len_pyram(int w, int h, int halvings) {
    int64_t total = 0;
    for (int k = 0; k <= halvings; ++k) {
        total += int64_t(w) * int64_t(h);
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return total;
}

int getDenoiseTileInfo(int w, int h, int T, int n, int pad, int margin, DenoiseTileInfo* info) {
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || n < 1 || T < 2 * margin) return -2;
    DenoiseTileInfo ti;
    tile_axis(w, T, n, pad, margin, ti.tw, ti.nx, ti.lw);
    tile_axis(h, T, n, pad, margin, ti.th, ti.ny, ti.lh);
    if (int64_t(ti.nx) * int64_t(ti.ny) > INT_MAX) return -2;
    ti.P = len_pyram(ti.lw, ti.lh, 3);
    ti.pad = pad;
    ti.margin = margin;
    *info = ti;
    return 0;
}

int64_t mem4denoise(int w, int h, int T, int n) {
    DenoiseTileInfo ti;
    if (getDenoiseTileInfo(w, h, T, n, kPad, kMargin, &ti) < 0) return -2;
    return int64_t(n) * 24 * (ti.P + int64_t(ti.lw) * int64_t(ti.lh));
}

void denoise2_tile(const Denoise2TileArgs& a, int slice, int first, int end) {
    uint8_t* base = a.work + size_t(slice) * size_t(a.sliceBytes);
    float* A = reinterpret_cast<float*>(base);
    float* B = A + 3 * size_t(a.P);
    float* Q = B + 3 * size_t(a.P);
    float* E = Q + 3 * size_t(a.lw) * size_t(a.lh);
    for (int k = first; k < end; ++k) {
        const int ix = k % a.nx;
        const int iy = k / a.nx;
        const DenoiseTileSpan sx = denoise_tile_span(ix, a.nx, a.tw, a.w, a.pad, a.margin);
        const DenoiseTileSpan sy = denoise_tile_span(iy, a.ny, a.th, a.h, a.pad, a.margin);
        if (a.bps == 8)
            fill_tile<uint8_t>(a, sx, sy, A);
        else
            fill_tile<uint16_t>(a, sx, sy, A);
        const NRRect rect{sx.left, sx.left + sx.size, sy.left, sy.left + sy.size};
        denoise_tile(A, B, Q, E, sx.image(), sy.image(), rect, a.tuning);
        if (a.bps == 8)
            write_tile<uint8_t>(a, sx, sy, ix, iy, A);
        else
            write_tile<uint16_t>(a, sx, sy, ix, iy, A);
    }
}

void denoise2_tile_threaded(void* arg) {
    const Denoise2TileArgs& a = *static_cast<const Denoise2TileArgs*>(arg);
    denoise2_tile(a, a.range.index, a.range.first, a.range.end);
}

void denoise2_chroma_tile(const Denoise2ChromaArgs& a, int first, int end) {
    if (a.bps == 8)
        chroma_rows<uint8_t>(a, first, end);
    else
        chroma_rows<uint16_t>(a, first, end);
}

void denoise2_chroma_tile_threaded(void* arg) {
    const Denoise2ChromaArgs& a = *static_cast<const Denoise2ChromaArgs*>(arg);
    denoise2_chroma_tile(a, a.range.first, a.range.end);
}

int denoise2(int w, int h, int spp, int rowSamples, int bps, int T, int n, NRParams* p, void* work,
             const void* src, void* out) {
    if (spp != 3 || (bps != 8 && bps != 16)) return -2;
    if (!p || !src || !out || w < 1 || h < 1 || int64_t(rowSamples) < 3 * int64_t(w)) return -2;
    const int threads = std::clamp(n, 1, kMaxThreads);
    DenoiseTileInfo ti;
    if (getDenoiseTileInfo(w, h, T, threads, kPad, kMargin, &ti) < 0) return -2;
    const size_t M = size_t(mem4denoise(w, h, T, threads));

    // All memory first, so that a failure leaves p and out as they were.
    WorkBuffer<uint8_t> ownWork;
    uint8_t* wk = static_cast<uint8_t*>(work);
    if (!wk) {
        ownWork = alloc_work<uint8_t>(M);
        if (!ownWork) return kErrNoMemory;
        wk = ownWork.get();
    }
    const size_t copyBytes = size_t(h) * size_t(rowSamples);
    WorkBuffer<uint8_t> ownCopy;
    uint8_t* copy = wk;
    if (copyBytes > M) {
        ownCopy = alloc_work<uint8_t>(copyBytes);
        if (!ownCopy) return kErrNoMemory;
        copy = ownCopy.get();
    }

    // The estimate works on 8 bits: the high byte of 16-bit samples.
    for (int y = 0; y < h; ++y) {
        const size_t o = size_t(y) * size_t(rowSamples);
        if (bps == 8) {
            std::memcpy(copy + o, static_cast<const uint8_t*>(src) + o, size_t(w) * 3);
        } else {
            const uint16_t* s = static_cast<const uint16_t*>(src) + o;
            for (size_t i = 0; i < size_t(w) * 3; ++i)
                copy[o + i] = uint8_t(s[i] >> 8);
        }
    }
    const float scaleIn = (*p)[0];
    // The output buffer is free until the tile pass: it lends the estimate its
    // scratch (a photo with a block has 3072 bytes a block, more than it needs).
    if (auto_profile(w, h, rowSamples, p, out, copy) < 0) {
        nr_def(p);
        if (scaleIn >= 0.5f && scaleIn <= 1.5f) (*p)[0] = 46.4801f * scaleIn;
    }
    NRTuning tuning;
    calcParams(p, &tuning);
    ownCopy.reset();

    Denoise2TileArgs ta{};
    ta.work = wk;
    ta.sliceBytes = int64_t(M / size_t(threads));
    ta.P = ti.P;
    ta.lw = ti.lw;
    ta.lh = ti.lh;
    ta.nx = ti.nx;
    ta.ny = ti.ny;
    ta.tw = ti.tw;
    ta.th = ti.th;
    ta.rowSamples = rowSamples;
    ta.spp = spp;
    ta.bps = bps;
    ta.src = src;
    ta.out = out;
    ta.w = w;
    ta.h = h;
    ta.margin = kMargin;
    ta.pad = kPad;
    ta.scale16 = 1.0f / 256.0f;
    ta.tuning = tuning;
    const int tiles = ti.nx * ti.ny;
    // Without room for its copies DivideWork runs nothing; the caller's thread
    // then does the whole pass (the output does not depend on the split).
    if (DivideWork(0, tiles, threads, denoise2_tile_threaded, &ta, sizeof ta) < 0)
        denoise2_tile(ta, 0, 0, tiles);

    Denoise2ChromaArgs ca{};
    ca.pad = kPad;
    ca.chromaMix = tuning.chromaMix;
    ca.pw = w + 2 * kPad;
    ca.ph = h + 2 * kPad;
    ca.rowSamples = rowSamples;
    ca.bps = bps;
    ca.offG = 1;
    ca.offB = 2;
    ca.stride = 3;
    ca.src = src;
    ca.out = out;
    ca.lowThreshold = tuning.highlightNRlowThreshold;
    ca.highThreshold = tuning.highlightNRhighThreshold;
    ca.slope = tuning.highlightNRslope;
    ca.intercept = tuning.highlightNRintercept;
    ca.below = tuning.highlightNRbelowThreshold;
    ca.above = tuning.highlightNRaboveThreshold;
    ca.lumaMix = tuning.lumaMix;
    ca.spp = spp;
    if (DivideWork(kPad, h + kPad, threads, denoise2_chroma_tile_threaded, &ca, sizeof ca) < 0)
        denoise2_chroma_tile(ca, kPad, h + kPad);
    return 1;
}
