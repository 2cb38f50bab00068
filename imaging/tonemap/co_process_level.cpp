// Level processing of the Contrast Optimizer: the detail of every pixel of level k becomes the
// detail that its neighbourhood keeps after a zone compression around the pixel's own local
// mean E. Where E lies within the zones, the two zone maps that bracket E are interpolated;
// elsewhere a window of the base around the pixel (two to three cells of 2^(k+1) pixels each
// way) is compressed around E, reduced k + 1 times and differenced at the pixel's place.
// Pixels are independent: rows go to threads, each with a window scratch of its own.
#include <algorithm>
#include <array>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace lv_tonemap_internal {

CoWindow co_window(int W, int H, int k, int i, int c, int wrap) {
    const int64_t e = int64_t(1) << std::min(k + 1, 40), f = e >> 1;
    CoWindow win{};
    win.y0 = std::max<int64_t>((int64_t(i / 2) - 1) * e, 0);
    win.y1 = (int64_t((i + 1) / 2) + 1) * e;
    if (win.y1 > H - 1) win.y1 = H;
    int64_t xs = (int64_t(c / 2) - 1) * e, xe = (int64_t((c + 1) / 2) + 1) * e;
    if (!wrap) {
        xs = std::max<int64_t>(xs, 0);
        if (xe > W - 1) xe = W;
    } else if (xs < 0 && xe >= W) {
        xs = 0;
        xe = W;
    } else if (xs < 0 || xe > W - 1) {
        if (xe - xs >= W - 1) {
            xs = 0;
            xe = W;
        } else {
            win.around = true;
        }
    }
    win.x0 = xs;
    win.x1 = xe;
    win.wrapped = wrap && xs == 0 && xe == W;
    win.px = std::max<int64_t>(int64_t(c) * f - xs, 0);
    win.py = std::max<int64_t>(int64_t(i) * f - win.y0, 0);
    win.width = std::min<int64_t>(xe - xs, W);
    win.height = std::min<int64_t>(win.y1 - win.y0, H);
    return win;
}

}  // namespace lv_tonemap_internal

namespace {

using namespace lv_tonemap_internal;

struct LevelArgs {
    int W, H, wk, hk, k;
    int M;
    bool zonesOn;
    const float* zones;
    const int64_t* offsets;
    const int16_t* maps;
    int downThreads;
    const float* base;
    int64_t levelOffset;
    const float* level;
    float* detail;
    CoZoneParams p;
    int wrap;
    float readBack;  // slot 11 as a float
    float inv32767;
};

// co_compress over a run of values; returns how many changed. The band edges' products are
// formed once: s v (single) plus edge x (1 - s) (double), rounded to float.
[[gnu::target_clones("avx2", "default")]] int64_t compress_run(const float* in, int64_t count,
                                                               float lower, float upper, float s,
                                                               double lowerTerm, double upperTerm,
                                                               float* out) {
    int64_t changed = 0;
    for (int64_t j = 0; j < count; ++j) {
        const float v = in[j];
        const double term = v > upper ? upperTerm : lowerTerm;
        const float pulled = float(double(s * v) + term);
        const float cv = (lower <= v && v <= upper) ? v : pulled;
        changed += cv != v;
        out[j] = cv;
    }
    return changed;
}

// The compressed detail of one pixel through its window; false when no value changed.
bool direct_detail(const LevelArgs& a, int i, int c, float E, float* scratch, float* out) {
    const CoWindow win = co_window(a.W, a.H, a.k, i, c, a.wrap);
    if (a.p.keepAll || win.width < 1 || win.height < 1) return false;
    const float lower = E - a.p.band, upper = a.p.band + E;
    const float s = a.p.slope;
    const double upperTerm = double(upper) * double(1.0f - s);
    const double lowerTerm = double(lower) * double(1.0f - s);
    int64_t changed = 0;
    float* dst = scratch;
    for (int64_t y = win.y0; y < win.y0 + win.height; ++y) {
        const float* row = a.base + y * a.W;
        int64_t x = win.x0;
        const int64_t end = win.x0 + win.width;
        // a window read around the row is at most three plain pieces
        while (x < end) {
            const int64_t src = x < 0 ? x + a.W : (x > a.W - 1 ? x - a.W : x);
            const int64_t run = std::min(end - x, x < 0 ? -x : a.W - src);
            changed += compress_run(row + src, run, lower, upper, s, lowerTerm, upperTerm, dst);
            dst += run;
            x += run;
        }
    }
    if (changed == 0) return false;
    int64_t ww = win.width, wh = win.height, off = 0;
    int64_t px = win.px, py = win.py;
    int64_t fineOff = 0, fineW = ww, fineH = wh;
    for (int r = 0; r <= a.k; ++r) {
        if (r > 0) {
            px >>= 1;
            py >>= 1;
        }
        const int64_t w2 = (ww + 1) / 2, h2 = (wh + 1) / 2;
        co_down(int(ww), int(wh), int(w2), int(h2), win.wrapped, off, off + ww * wh, a.downThreads,
                scratch);
        fineOff = off;
        fineW = ww;
        fineH = wh;
        off += ww * wh;
        ww = w2;
        wh = h2;
    }
    px = std::min(px, fineW - 1);
    py = std::min(py, fineH - 1);
    co_diff(int(fineW), int(fineH), int(ww), int(wh), -1, win.wrapped, 1.0f, py * fineW + px,
            scratch + off, scratch + fineOff, out);
    return true;
}

// Rows first, first + step, ... below hk.
void process_rows(const LevelArgs& a, int first, int step, float* scratch) {
    for (int i = first; i < a.hk; i += step) {
        for (int c = 0; c < a.wk; ++c) {
            const int64_t D = int64_t(i) * a.wk + c;
            const float E = a.level[D];
            if (a.zonesOn && a.zones[0] <= E && E <= a.zones[a.M - 1]) {
                int lo, hi;
                if (E == a.zones[0]) {
                    lo = hi = 0;
                } else if (E == a.zones[a.M - 1]) {
                    lo = hi = a.M - 1;
                } else {
                    hi = 1;
                    while (hi < a.M - 1 && !(a.zones[hi] > E))
                        ++hi;
                    lo = hi - 1;
                }
                const float span = a.zones[hi] - a.zones[lo];
                const float t = span > 0.0f ? (a.zones[hi] - E) / span : 1.0f;
                const float mapHi = a.maps[a.offsets[hi] + a.levelOffset + D];
                const float mapLo = a.maps[a.offsets[lo] + a.levelOffset + D];
                const float lowPart = mapLo * t;
                const float mix = float(double(mapHi) * (1.0 - double(t)) + double(lowPart));
                a.detail[D] = mix * a.readBack * a.inv32767;
                continue;
            }
            float v = 0.0f;
            if (direct_detail(a, i, c, E, scratch, &v)) a.detail[D] = v;
        }
    }
}

// Floats of the largest window pyramid of level k (k + 2 levels).
int64_t window_pyramid_len(int W, int H, int k) {
    const int64_t e = int64_t(1) << std::min(k + 1, 40);
    const int64_t ww = std::min<int64_t>(W, 3 * e), wh = std::min<int64_t>(H, 3 * e);
    return co_level_layout(int(ww), int(wh), k + 2, nullptr, nullptr, nullptr);
}

// Extra window scratch that row threads may take in all.
constexpr int64_t kRowScratchBudget = int64_t(64) << 20;  // floats (256 MB)

}  // namespace

int co_process_level(int W, int H, int wk, int hk, int k, const float* settings, int M,
                     const float* zones, const int64_t* offsets, const int16_t* maps, int threads,
                     float* scratch, const float* base, int64_t levelOffset, const float* level,
                     float* detail) {
    if (hk < 1) return 0;
    if (wk < 1 || W < 1 || H < 1 || k < 0) return hk;
    LevelArgs a{};
    a.W = W;
    a.H = H;
    a.wk = wk;
    a.hk = hk;
    a.k = k;
    a.M = std::min(M, 8);
    a.zonesOn = a.M >= 1 && setting(settings, 10) >= 0.0f && zones && offsets && maps;
    a.zones = zones;
    a.offsets = offsets;
    a.maps = maps;
    a.base = base;
    a.levelOffset = levelOffset;
    a.level = level;
    a.detail = detail;
    a.p = co_zone_params(settings, setting(settings, 5), setting(settings, 7));
    a.wrap = setting_int(settings, 15) != 0;
    a.readBack = setting(settings, 11);
    a.inv32767 = 1.0f / 32767.0f;

    // row threads, each with a window scratch of its own (the first uses the caller's)
    const int64_t winLen = window_pyramid_len(W, H, k);
    int n = std::min({threads, kMaxThreads, hk});
    if (winLen > 0) n = int(std::min<int64_t>(n, 1 + kRowScratchBudget / winLen));
    std::array<WorkBuffer<float>, kMaxThreads> own;
    for (int t = 1; t < n; ++t) {
        own[size_t(t)] = alloc_work<float>(size_t(winLen));
        if (!own[size_t(t)]) {
            n = t;  // fewer row threads; the rows give the same bytes
            break;
        }
    }
    if (n >= 2) {
        a.downThreads = 1;
        const int rc = row_bands(n, hk, [&](const RowBand& b) {
            // every n-th row: the pixels that need a window gather in parts of the image
            // (the bright window of a room), so contiguous bands would finish unevenly
            process_rows(a, b.index, b.count,
                         b.index == 0 ? scratch : own[size_t(b.index)].get());
            return b.rows;
        });
        if (rc >= 0) return hk;
        // a row thread could not start: every row again here. A pixel's result does not
        // depend on what the bands wrote (a window that changes nothing keeps the detail,
        // as the band did), so rows done twice give the same bytes.
    }
    a.downThreads = threads;
    process_rows(a, 0, 1, scratch);
    return hk;
}
