// Level processing of the Contrast Optimizer: the detail of every pixel of level k becomes the
// detail that its neighbourhood keeps after a zone compression around the pixel's own local
// mean E. Where E lies within the zones, the two zone maps that bracket E are interpolated;
// elsewhere a window of the base around the pixel (two to three cells of 2^(k+1) pixels each
// way) is compressed around E, reduced k + 1 times and differenced at the pixel's place.
// Pixels are independent: rows go to threads, each with a window scratch of its own.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace lv_tonemap_internal {

[[gnu::target_clones("avx2", "default")]] int64_t co_compress_run(const float* in, int64_t count,
                                                                  float lower, float upper, float s,
                                                                  double lowerTerm,
                                                                  double upperTerm, float* out) {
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
    // base minimum and maximum per cell of 2^(k+1) x 2^(k+1) pixels (cells aligned as the
    // windows are); null when they could not be had
    const float* cellMin;
    const float* cellMax;
    int64_t cellsX;
    int cellShift;
};

// The least and greatest base value of every cell; a cell with a NaN gets NaN as both,
// which no band contains.
void cell_bounds(const float* base, int W, int H, int shift, int64_t cellsX, float* lo, float* hi) {
    const int64_t e = int64_t(1) << shift;
    const int64_t cellsY = (H + e - 1) >> shift;
    for (int64_t i = 0; i < cellsX * cellsY; ++i) {
        lo[i] = INFINITY;
        hi[i] = -INFINITY;
    }
    for (int64_t y = 0; y < H; ++y) {
        const float* row = base + y * W;
        float* l = lo + (y >> shift) * cellsX;
        float* h = hi + (y >> shift) * cellsX;
        for (int64_t cx = 0; cx < cellsX; ++cx) {
            float mn = l[cx], mx = h[cx];
            const int64_t end = std::min<int64_t>((cx + 1) << shift, W);
            for (int64_t x = cx << shift; x < end; ++x) {
                const float v = row[x];
                mn = (v < mn || v != v) ? v : mn;  // NaN sticks
                mx = (v > mx || v != v) ? v : mx;
            }
            l[cx] = mn;
            h[cx] = mx;
        }
    }
}

// True when every base value of the window lies within lower .. upper, so that the
// compression changes none of them (a conservative test: cells may reach past the window).
bool window_in_band(const LevelArgs& a, const CoWindow& win, float lower, float upper) {
    if (!a.cellMin || win.around) return false;
    const int64_t cy0 = win.y0 >> a.cellShift, cy1 = (win.y0 + win.height - 1) >> a.cellShift;
    const int64_t cx0 = win.x0 >> a.cellShift, cx1 = (win.x0 + win.width - 1) >> a.cellShift;
    for (int64_t cy = cy0; cy <= cy1; ++cy)
        for (int64_t cx = cx0; cx <= cx1; ++cx) {
            const int64_t at = cy * a.cellsX + cx;
            if (!(lower <= a.cellMin[at] && a.cellMax[at] <= upper)) return false;
        }
    return true;
}

// The compressed detail of one pixel through its window; false when no value changed.
bool direct_detail(const LevelArgs& a, int i, int c, float E, float* scratch, float* out) {
    const CoWindow win = co_window(a.W, a.H, a.k, i, c, a.wrap);
    if (a.p.keepAll || win.width < 1 || win.height < 1) return false;
    const float lower = E - a.p.band, upper = a.p.band + E;
    const float s = a.p.slope;
    const double upperTerm = double(upper) * double(1.0f - s);
    const double lowerTerm = double(lower) * double(1.0f - s);
    if (window_in_band(a, win, lower, upper)) return false;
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
            changed += co_compress_run(row + src, run, lower, upper, s, lowerTerm, upperTerm, dst);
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

// Pixel (i, c) of the level.
inline void process_pixel(const LevelArgs& a, int i, int c, float* scratch) {
    const int64_t D = int64_t(i) * a.wk + c;
    const float E = a.level[D];
    if (a.zonesOn && a.zones[0] <= E && E <= a.zones[a.M - 1]) {
        const auto [lo, hi, t] = lv_tonemap_internal::co_zone_bracket(a.zones, a.M, E);
        const float mapHi = a.maps[a.offsets[hi] + a.levelOffset + D];
        const float mapLo = a.maps[a.offsets[lo] + a.levelOffset + D];
        const float lowPart = mapLo * t;
        const float mix = float(double(mapHi) * (1.0 - double(t)) + double(lowPart));
        a.detail[D] = mix * a.readBack * a.inv32767;
        return;
    }
    float v = 0.0f;
    if (direct_detail(a, i, c, E, scratch, &v)) a.detail[D] = v;
}

// Rows first, first + step, ... below hk.
void process_rows(const LevelArgs& a, int first, int step, float* scratch) {
    for (int i = first; i < a.hk; i += step)
        for (int c = 0; c < a.wk; ++c)
            process_pixel(a, i, c, scratch);
}

// Pixels first, first + step, ... of the level in raster order: a level of a few rows
// (where one window may cover the whole image) spreads its pixels over the workers.
void process_pixels(const LevelArgs& a, int64_t first, int64_t step, float* scratch) {
    for (int64_t d = first; d < int64_t(a.wk) * a.hk; d += step)
        process_pixel(a, int(d / a.wk), int(d % a.wk), scratch);
}

// Pixels of a level from which on the cell bounds of its windows pay for themselves.
constexpr int64_t kGridPixels = 4096;

// The arguments of level k with the lighting factors la and lb (slots 5 and 7 of the level);
// with grid, the cell bounds of the level's windows in *cells when they can be had (left for
// the caller to fill without fillNow).
void level_args(int W, int H, int wk, int hk, int k, const float* settings, float la, float lb,
                int M, const float* zones, const int64_t* offsets, const int16_t* maps,
                const float* base, int64_t levelOffset, const float* level, float* detail,
                bool grid, LevelArgs* out, WorkBuffer<float>* cells, bool fillNow = true) {
    LevelArgs& a = *out;
    a = LevelArgs{};
    a.W = W;
    a.H = H;
    a.wk = wk;
    a.hk = hk;
    a.k = k;
    a.M = std::min(M, 8);
    a.zonesOn =
        a.M >= 1 && setting(settings, co_slot::kZoneMode) >= 0.0f && zones && offsets && maps;
    a.zones = zones;
    a.offsets = offsets;
    a.maps = maps;
    a.base = base;
    a.levelOffset = levelOffset;
    a.level = level;
    a.detail = detail;
    a.p = co_zone_params(settings, la, lb);
    a.wrap = setting_int(settings, co_slot::kPano360) != 0;
    a.readBack = setting(settings, co_slot::kDynamicRange);
    a.inv32767 = 1.0f / 32767.0f;

    // cell bounds let most windows of a large level skip the compression that would change
    // nothing (the windows of the small levels cover most of the image and rarely do)
    a.cellShift = std::min(k + 1, 30);
    a.cellsX = (int64_t(W) + (int64_t(1) << a.cellShift) - 1) >> a.cellShift;
    const int64_t cellsY = (int64_t(H) + (int64_t(1) << a.cellShift) - 1) >> a.cellShift;
    if (grid && !a.p.keepAll) *cells = alloc_work<float>(2 * size_t(a.cellsX * cellsY));
    if (*cells) {
        if (fillNow)
            cell_bounds(base, W, H, a.cellShift, a.cellsX, cells->get(),
                        cells->get() + a.cellsX * cellsY);
        a.cellMin = cells->get();
        a.cellMax = cells->get() + a.cellsX * cellsY;
    }
}

// Floats of the largest window pyramid of level k (k + 2 levels).
int64_t window_pyramid_len(int W, int H, int k) {
    const int64_t e = int64_t(1) << std::min(k + 1, 40);
    const int64_t ww = std::min<int64_t>(W, 3 * e), wh = std::min<int64_t>(H, 3 * e);
    return co_level_layout(int(ww), int(wh), k + 2, nullptr, nullptr, nullptr);
}

// The window scratch of workers 1 .. n - 1 (winLen floats each) in one block, which the
// allocator keeps for the next call when it is large (its pages stay mapped); fewer workers
// when it cannot be had. Returns the workers that have scratch, the caller's included.
int worker_scratch(int n, int64_t winLen, WorkBuffer<float>* block) {
    while (n >= 2) {
        *block = alloc_work<float>(size_t(n - 1) * size_t(std::max<int64_t>(winLen, 1)));
        if (*block) return n;
        n /= 2;
    }
    return 1;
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
    WorkBuffer<float> cells;
    level_args(W, H, wk, hk, k, settings, setting(settings, co_slot::kZoneSlope),
               setting(settings, co_slot::kZoneCurve), M, zones, offsets, maps, base, levelOffset,
               level, detail, wk * int64_t(hk) >= kGridPixels, &a, &cells);

    // row threads, each with a window scratch of its own (the first uses the caller's)
    const int64_t winLen = window_pyramid_len(W, H, k);
    CoTeam* team = co_current_team();
    const int64_t pixels = int64_t(wk) * hk;
    // on a team a level of few rows shares out its pixels, else its rows
    int n =
        std::min({threads, kMaxThreads, team ? int(std::min<int64_t>(pixels, kMaxThreads)) : hk});
    if (team) n = std::min(n, team->workers());
    if (winLen > 0) n = int(std::min<int64_t>(n, 1 + kRowScratchBudget / winLen));
    WorkBuffer<float> block;
    n = worker_scratch(n, winLen, &block);  // fewer row threads give the same bytes
    const auto own = [&](int t) { return block.get() + size_t(t - 1) * size_t(winLen); };
    if (n >= 2 && team) {
        // chunks of every chunks-th row (of a small level, pixel), taken as workers come free
        a.downThreads = 1;
        const bool byRow = hk >= 4 * n;
        const int chunks = byRow ? 4 * n : int(std::min<int64_t>(pixels, 4 * n));
        team->run(chunks, n, [&](int chunk, int worker) {
            float* own1 = worker == 0 ? scratch : own(worker);
            if (byRow)
                process_rows(a, chunk, chunks, own1);
            else
                process_pixels(a, chunk, chunks, own1);
            return 0;
        });
        return hk;
    }
    if (n >= 2) {
        a.downThreads = 1;
        const int rc = row_bands(n, hk, [&](const RowBand& b) {
            // every n-th row: the pixels that need a window gather in parts of the image
            // (the bright window of a room), so contiguous bands would finish unevenly
            process_rows(a, b.index, b.count, b.index == 0 ? scratch : own(b.index));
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

namespace lv_tonemap_internal {

bool co_levels_together(int W, int H, int last, int workers) {
    return window_pyramid_len(W, H, last) * int64_t(workers) <= kRowScratchBudget;
}

bool co_process_small_levels(CoTeam& team, int threads, int W, int H, const int* ws, const int* hs,
                             int first, int last, int n, const float* settings, int M,
                             const float* zones, const int64_t* offsets, const int16_t* maps,
                             float* scratch, const float* base, const float* pyr,
                             const int64_t* off, float* const* details) {
    if (first > last) return true;
    const int levels = last - first + 1;
    // the deepest level has the largest windows: every worker's scratch takes them (worker 0
    // uses the caller's when there is one)
    const int64_t winLen = std::max<int64_t>(window_pyramid_len(W, H, last), 1);
    const int given = scratch ? 1 : 0;
    int workers = std::min({threads, kMaxThreads, team.workers()});
    workers = int(std::min<int64_t>(workers, given + kRowScratchBudget / winLen));
    WorkBuffer<float> block;
    while (workers >= 2) {
        block = alloc_work<float>(size_t(workers - given) * size_t(winLen));
        if (block) break;
        workers /= 2;
    }
    if (workers < 2) return false;
    auto scratch_of = [&](int worker) {
        return worker < given ? scratch : block.get() + size_t(worker - given) * size_t(winLen);
    };
    std::vector<LevelArgs> args;
    std::vector<WorkBuffer<float>> cells;
    std::vector<int> grids;                  // levels whose cell bounds are to be filled
    std::vector<std::array<int, 4>> chunks;  // level index, first row or pixel, step, by rows
    try {
        args.resize(size_t(levels));
        cells.resize(size_t(levels));
        // the deepest level's pixels first: a few of them each cost a whole-image window
        for (int k = last; k >= first; --k) {
            const size_t j = size_t(k - first);
            if (hs[k] < 1 || ws[k] < 1) continue;
            float la, lb;
            co_lighting(settings, k, n, &la, &lb);
            // as read back from slots 5 and 7 (a non-finite slot counts as 0)
            la = std::isfinite(la) ? la : 0.0f;
            lb = std::isfinite(lb) ? lb : 0.0f;
            const int64_t pixels = int64_t(ws[k]) * hs[k];
            level_args(W, H, ws[k], hs[k], k, settings, la, lb, M, zones, offsets, maps, base,
                       off[k], pyr + off[k], details[j], pixels >= kGridPixels, &args[j], &cells[j],
                       false);
            if (cells[j]) grids.push_back(int(j));
            args[j].downThreads = 1;
            // a large level in chunks of every count-th row, a small one of every count-th pixel
            const bool byRow = hs[k] >= 4 * workers;
            const int count = byRow ? 4 * workers : int(std::min<int64_t>(pixels, 4 * workers));
            for (int c = 0; c < count; ++c)
                chunks.push_back({int(j), c, count, byRow ? 1 : 0});
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    team.run(int(grids.size()), workers, [&](int i, int) {
        const LevelArgs& a = args[size_t(grids[size_t(i)])];
        cell_bounds(base, W, H, a.cellShift, a.cellsX, const_cast<float*>(a.cellMin),
                    const_cast<float*>(a.cellMax));
        return 0;
    });
    team.run(int(chunks.size()), workers, [&](int i, int worker) {
        const auto& c = chunks[size_t(i)];
        if (c[3])
            process_rows(args[size_t(c[0])], c[1], c[2], scratch_of(worker));
        else
            process_pixels(args[size_t(c[0])], c[1], c[2], scratch_of(worker));
        return 0;
    });
    return true;
}

}  // namespace lv_tonemap_internal

namespace {

// Rows of level 0 a worker takes at a time when it makes their zone-map rows itself.
constexpr int kLevel0BandRows = 32;

}  // namespace

int lv_tonemap_internal::co_process_level0_streamed(int W, int H, const float* settings, int M,
                                                    const float* zones, const CoLevel0Maps& m,
                                                    int threads, float* scratch, const float* base,
                                                    const float* level, float* detail) {
    if (H < 1) return 0;
    if (W < 1) return H;
    const int Mz = std::clamp(M, 0, 8);
    const int B = kLevel0BandRows;
    const int bands = (H + B - 1) / B;
    // each worker's memory: its window scratch, its bands' map rows (Mz x B x W values) and
    // the rows that make them
    const int64_t winLen = std::max<int64_t>(window_pyramid_len(W, H, 0), 1);
    const int64_t mapFloats = (int64_t(Mz) * B * W + 1) / 2;
    const int64_t per = (winLen + mapFloats + co_level0_map_floats(m, B) + 15) / 16 * 16;
    CoTeam* team = co_current_team();
    int n = team ? std::min({threads, kMaxThreads, team->workers(), bands}) : 1;
    n = std::max(n, 1);
    const int64_t P = pyram_len2(W, H);
    WorkBuffer<float> block;
    float* memory = scratch;
    if (int64_t(n) * per > P) {
        while (!(block = alloc_work<float>(size_t(n) * size_t(per))) && n > 1)
            n /= 2;
        if (!block) return kErrNoMemory;
        memory = block.get();
    }
    int16_t* maps0 = reinterpret_cast<int16_t*>(memory + winLen);

    LevelArgs a{};
    WorkBuffer<float> cells;
    const int64_t noOffsets[8] = {};
    level_args(W, H, W, H, 0, settings, setting(settings, co_slot::kZoneSlope),
               setting(settings, co_slot::kZoneCurve), Mz, zones, noOffsets, maps0, base, 0, level,
               detail, int64_t(W) * H >= kGridPixels, &a, &cells);
    a.downThreads = n >= 2 ? 1 : threads;
    const auto band = [&](int b, int worker) {
        float* own = memory + int64_t(worker) * per;
        int16_t* maps = reinterpret_cast<int16_t*>(own + winLen);
        float* rows = own + winLen + mapFloats;
        const int y0 = b * B, y1 = std::min(H, y0 + B);
        LevelArgs args = a;
        int64_t offsets[8] = {};
        if (a.zonesOn) {
            for (int z = 0; z < Mz; ++z) {
                co_level0_map_rows(m, z, y0, y1, rows, maps + int64_t(z) * B * W);
                // a pixel's index (y W + x) lands in its band's rows
                offsets[z] = int64_t(z) * B * W - int64_t(y0) * W;
            }
            args.maps = maps;
            args.offsets = offsets;
        }
        for (int i = y0; i < y1; ++i)
            for (int c = 0; c < W; ++c)
                process_pixel(args, i, c, own);
        return 0;
    };
    if (n >= 2) {
        team->run(bands, n, band);
        return H;
    }
    for (int b = 0; b < bands; ++b)
        band(b, 0);
    return H;
}
