// Level processing of the fixed-point form: co_process_level's two branches on 16-bit values.
// Inside the zones the two bracketing maps are interpolated and kept as they are (the maps
// carry no scale); elsewhere a window of the base, clamped to the image (it never wraps), is
// compressed around the local mean with the fixed-point band and slope, reduced k + 1 times
// and differenced at the pixel's place.
#include <algorithm>
#include <array>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

using namespace lv_tonemap_internal;

// Shared by every band; only detail is written, and each row writes only its own pixels.
struct LevelArgs {
    int W, H, wk, hk, k;
    int M;
    bool zonesOn;
    const float* zones;
    const int64_t* offsets;
    const int16_t* maps;
    int downThreads;
    const int16_t* base;
    int64_t levelOffset;
    const int16_t* level;
    int16_t* detail;
    CoZoneParams p;
};

// Leaves out untouched and returns false when keepAll is on, the window is empty or compression
// changes no window pixel; the detail then keeps its earlier value.
bool direct_detail(const LevelArgs& a, int i, int c, int16_t E, int16_t* scratch, int16_t* out) {
    const CoWindow win = co_window(a.W, a.H, a.k, i, c, 0);
    if (a.p.keepAll || win.width < 1 || win.height < 1) return false;
    const Co1Band band = co1_band(a.p, float(E));
    int64_t changed = 0;
    int16_t* dst = scratch;
    for (int64_t y = win.y0; y < win.y0 + win.height; ++y) {
        const int16_t* row = a.base + y * a.W + win.x0;
        for (int64_t x = 0; x < win.width; ++x) {
            const int16_t v = co1_compress(row[x], band);
            changed += v != row[x];
            *dst++ = v;
        }
    }
    if (changed == 0) return false;
    // The pixel's place is halved once per reduction after the first, so after the loop it lies in
    // level k of the window pyramid and its coarse partner in level k + 1; e.g. k = 1 moves px 10
    // to 5.
    int64_t ww = win.width, wh = win.height, off = 0, px = win.px, py = win.py;
    int64_t fineOff = 0, fineW = ww, fineH = wh;
    for (int r = 0; r <= a.k; ++r) {
        if (r > 0) {
            px >>= 1;
            py >>= 1;
        }
        const int64_t w2 = (ww + 1) / 2, h2 = (wh + 1) / 2;
        co1_down(int(ww), int(wh), int(w2), int(h2), 0, off, off + ww * wh, a.downThreads, scratch);
        fineOff = off;
        fineW = ww;
        fineH = wh;
        off += ww * wh;
        ww = w2;
        wh = h2;
    }
    px = std::min(px, fineW - 1);
    py = std::min(py, fineH - 1);
    // With single set, only the one difference at the pixel's place is formed, straight into out.
    co1_diff(int(fineW), int(fineH), int(ww), int(wh), 0, 1, py * fineW + px, scratch + off,
             scratch + fineOff, out);
    return true;
}

void process_rows(const LevelArgs& a, int first, int step, int16_t* scratch) {
    // Rows are interleaved: band t takes rows t, t + n, t + 2n and so on.
    for (int i = first; i < a.hk; i += step) {
        for (int c = 0; c < a.wk; ++c) {
            const int64_t D = int64_t(i) * a.wk + c;
            const int16_t E16 = a.level[D];
            const float E = float(E16);
            if (a.zonesOn && a.zones[0] <= E && E <= a.zones[a.M - 1]) {
                const auto [lo, hi, t] = lv_tonemap_internal::co_zone_bracket(a.zones, a.M, E);
                const float mapHi = a.maps[a.offsets[hi] + a.levelOffset + D];
                const float mapLo = a.maps[a.offsets[lo] + a.levelOffset + D];
                // t weights the lower map and 1 - t the higher: t = 0.25, mapHi 100 and mapLo 200
                // give 75 + 50 = 125.
                const double mix = double(mapHi) * (1.0 - double(t)) + double(mapLo * t);
                a.detail[D] = co1_sat(int64_t(std::clamp(mix, -40000.0, 40000.0)));
                continue;
            }
            // Outside the zones, or with zones off, the detail comes from the pixel's own window.
            int16_t v = 0;
            if (direct_detail(a, i, c, E16, scratch, &v)) a.detail[D] = v;
        }
    }
}

int64_t window_pyramid_len(int W, int H, int k) {
    // The window is at most 3 x 2^(k+1) on a side and its pyramid has k + 2 levels; e.g. k = 0
    // allows 6 x 6, so 36 + 9 = 45 values.
    const int64_t e = int64_t(1) << std::min(k + 1, 40);
    const int64_t ww = std::min<int64_t>(W, 3 * e), wh = std::min<int64_t>(H, 3 * e);
    return co_level_layout(int(ww), int(wh), k + 2, nullptr, nullptr, nullptr);
}

// Caps the total of the extra threads' window buffers.
constexpr int64_t kRowScratchBudget = int64_t(128) << 20;  // values (256 MB)

}  // namespace

int co1_process_level(int W, int H, int wk, int hk, int k, const float* settings, int M,
                      const float* zones, const int64_t* offsets, const int16_t* maps, int threads,
                      int16_t* scratch, const int16_t* base, int64_t levelOffset,
                      const int16_t* level, int16_t* detail) {
    // An empty level returns 0, while any other invalid size returns hk without writing anything.
    if (hk < 1) return 0;
    if (wk < 1 || W < 1 || H < 1 || k < 0) return hk;
    LevelArgs a{};
    a.W = W;
    a.H = H;
    a.wk = wk;
    a.hk = hk;
    a.k = k;
    a.M = std::min(M, 8);
    // Zones take part only with at least one zone, a zone mode of 0 or more and all three zone
    // arrays given.
    a.zonesOn =
        a.M >= 1 && setting(settings, co_slot::kZoneMode) >= 0.0f && zones && offsets && maps;
    a.zones = zones;
    a.offsets = offsets;
    a.maps = maps;
    a.base = base;
    a.levelOffset = levelOffset;
    a.level = level;
    a.detail = detail;
    a.p = co_zone_params(settings, setting(settings, co_slot::kZoneSlope),
                         setting(settings, co_slot::kZoneCurve));

    const int64_t winLen = window_pyramid_len(W, H, k);
    int n = std::min({threads, kMaxThreads, hk});
    // e.g. winLen 2^26 values allows at most 1 + 2 = 3 threads.
    if (winLen > 0) n = int(std::min<int64_t>(n, 1 + kRowScratchBudget / winLen));
    std::array<WorkBuffer<int16_t>, kMaxThreads> own;
    // Band 0 uses the caller's scratch, and each further band gets its own; a failed allocation
    // lowers n to the bands already provided.
    for (int t = 1; t < n; ++t) {
        own[size_t(t)] = alloc_work<int16_t>(size_t(winLen));
        if (!own[size_t(t)]) {
            n = t;
            break;
        }
    }
    if (n >= 2) {
        // Inside bands each window is reduced on one thread; only the single-thread path passes
        // the thread count on to co1_down.
        a.downThreads = 1;
        const int rc = row_bands(n, hk, [&](const RowBand& b) {
            process_rows(a, b.index, b.count, b.index == 0 ? scratch : own[size_t(b.index)].get());
            return b.rows;
        });
        if (rc >= 0) return hk;
    }
    // One band, or a negative row_bands result: every row is processed here.
    a.downThreads = threads;
    process_rows(a, 0, 1, scratch);
    return hk;
}
