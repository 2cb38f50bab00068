// The Contrast Optimizer's stages on the synthetic interior scene at default settings, at
// 24 MP (6000 x 4000) and at the step-2 preview size (880 x 589), 8 threads, each beside a
// memcpy of the level-0 plane (96 MB at 24 MP) measured in the same run. first_call_ms is
// the process's first call, call_ms the mean of the repeated calls.
//   co_pyramid: acquisition and every reduction (budget 150 ms at 24 MP, 5 ms at preview)
//   co_zone_maps: every zone of the scene, one zone per thread with its own scratch, as the
//     entry's batches run them (budget 1.2 s, 30 ms)
//   co_levels: every level with the zones (budget 1.0 s, 30 ms); co_levels_direct without
//     statistics, every pixel through its window (no budget)
// cpu_ms_all_threads is the processor time of all threads per call, which the machine's load
// does not change; call_ms is wall time.
//
// Goal: each stage within its budget above.
//
// Run with --benchmark_filter=co_. Figures on the 8-core AMD EPYC VM (AVX2), Release, shared
// with other jobs at load average 10 to 17 (wall call_ms; cpu in brackets):
//   co_pyramid 24 MP: 47 to 75 ms (cpu 114 to 174 ms); preview 1.3 to 4.0 ms (cpu 3 to 4 ms).
//   co_zone_maps, 7 zones on 7 threads: 24 MP 0.55 to 1.49 s, first call 0.9 to 2.6 s (fresh
//     scratch pages), cpu 2.7 to 3.4 s; preview 10 to 39 ms (cpu 51 to 55 ms).
//   co_levels with zones: 24 MP 0.79 to 2.1 s (cpu 2.1 to 2.5 s); preview 13 to 47 ms (cpu
//     33 to 38 ms). Direct branch only: 24 MP 1.6 to 4.5 s (cpu 5.2 to 5.6 s); preview 27 to
//     105 ms (cpu 80 to 94 ms).
//   memcpy of the level-0 plane: 5 to 9 ms (96 MB), 0.03 to 0.06 ms at preview size.
// Most of the level time is the window compression (about a third, an AVX2 clone) and the
// window reductions; the zone maps compress the base once per level and zone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/rgbe_images.h"

namespace {

constexpr int kThreads = 8;

// The scene, its pyramid, zones and maps at one size, made once.
struct CoScene {
    int w = 0, h = 0, n = 0, nLev = 0, M = 0;
    int64_t P = 0;
    std::vector<uint8_t> rgbe;
    std::vector<int64_t> off;
    std::vector<int> ws, hs;
    WorkBuffer<float> pyr, scratch, base;
    WorkBuffer<int16_t> maps;
    float zones[8] = {};
    int64_t mapOffsets[8] = {};
    MethodSettings s{};
    float table[256];

    void build_pyramid() {
        DimParams d;
        init_dim_param(&d);
        d.width = w;
        d.height = h;
        d.bpsIn = 32;
        co_acquistion(table, rgbe.data(), pyr.get(), d, kThreads);
        for (int k = 0; k < nLev; ++k)
            co_down(ws[k], hs[k], ws[k + 1], hs[k + 1], 0, off[k], off[k + 1], kThreads, pyr.get());
    }

    // One batch of zone threads at a time, as the entry runs them.
    void zone_maps(std::vector<WorkBuffer<float>>& scratches) {
        for (int first = 0; first < M; first += kThreads) {
            const int batch = std::min(kThreads, M - first);
            std::vector<CoPrecalcRecord> r(static_cast<size_t>(batch));
            std::vector<std::thread> t;
            for (int i = 0; i < batch; ++i) {
                r[size_t(i)] = CoPrecalcRecord{w,
                                               h,
                                               nLev,
                                               s.slot,
                                               std::max(kThreads - (M - first), 0),
                                               scratches[size_t(i)].get(),
                                               base.get(),
                                               zones[first + i],
                                               maps.get() + (first + i) * P,
                                               0};
                t.emplace_back(co_precalculate_threaded, &r[size_t(i)]);
            }
            for (auto& x : t)
                x.join();
        }
    }

    void levels(int zoneCount, float* detail) {
        for (int k = 0; k <= n; ++k) {
            co_diff(ws[k], hs[k], ws[k + 1], hs[k + 1], 32, 0, 1.0f, 0, pyr.get() + off[k + 1],
                    pyr.get() + off[k], detail);
            float a = 0, b = 0;
            const float q = float(std::pow(double(float(k) / float(n)), 5.0));
            a = float(double(q * s[2]) * 0.015);
            b = float((std::pow(2.0, double(s[2]) * 0.04) - 1.0) * double(q));
            s[5] = a;
            s[7] = b;
            co_process_level(w, h, ws[k], hs[k], k, s.slot, zoneCount, zones, mapOffsets,
                             maps.get(), kThreads, scratch.get(), base.get(), off[k],
                             pyr.get() + off[k], detail);
        }
    }
};

CoScene& scene(int w, int h) {
    static CoScene* scenes[2] = {};
    CoScene*& sc = scenes[w > 1000 ? 0 : 1];
    if (sc) return *sc;
    sc = new CoScene;
    sc->w = w;
    sc->h = h;
    sc->rgbe = lvtest::make_scene_rgbe(w, h, kThreads);
    exp_lut(sc->table, -8);
    def_param(kMethodContrastOptimizer, &sc->s);
    sc->s[10] = 2.0f;
    sc->n = co_level_count(w, h);
    sc->nLev = sc->n + 1;
    sc->off.resize(size_t(sc->nLev) + 1);
    sc->ws.resize(sc->off.size());
    sc->hs.resize(sc->off.size());
    co_level_layout(w, h, sc->nLev + 1, sc->off.data(), sc->ws.data(), sc->hs.data());
    sc->P = pyram_len2(w, h);
    sc->pyr = alloc_work<float>(size_t(sc->P), true);
    sc->scratch = alloc_work<float>(size_t(sc->P), true);
    sc->base = alloc_work<float>(size_t(w) * h);
    sc->build_pyramid();
    std::memcpy(sc->base.get(), sc->pyr.get(), size_t(w) * h * 4);
    sc->M = tm_stats(sc->nLev, w, h, sc->s.slot, sc->pyr.get(), sc->zones);
    sc->maps = alloc_work<int16_t>(size_t(std::max(sc->M, 1) * sc->P), true);
    for (int z = 0; z < sc->M; ++z)
        sc->mapOffsets[z] = z * sc->P;
    float D = 0;
    std::vector<float> detail(size_t(w) * h);
    co_diff(w, h, sc->ws[1], sc->hs[1], 32, 0, 1.0f, 0, sc->pyr.get() + sc->off[1], sc->pyr.get(),
            detail.data());
    for (float v : detail)
        D = std::max(D, std::fabs(v));
    sc->s[11] = D;
    return *sc;
}

// Processor seconds of all threads per call: what a call costs whatever the machine's load.
double cpu_seconds(std::clock_t start, benchmark::State& state) {
    return double(std::clock() - start) / CLOCKS_PER_SEC / double(state.iterations() + 1);
}

void report(benchmark::State& state, const lvbench::CallTimes& t, int w, int h, double cpu) {
    state.counters["cpu_ms_all_threads"] = cpu * 1e3;
    const double memcpySeconds = lvbench::memcpy_seconds(size_t(w) * h * 4, 5);
    state.counters["memcpy_level0_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;
}

void BM_co_pyramid(benchmark::State& state, int w, int h) {
    CoScene& sc = scene(w, h);
    const std::clock_t c0 = std::clock();
    const auto t = lvbench::time_calls(state, [&] { sc.build_pyramid(); });
    report(state, t, w, h, cpu_seconds(c0, state));
}

void BM_co_zone_maps(benchmark::State& state, int w, int h) {
    CoScene& sc = scene(w, h);
    std::vector<WorkBuffer<float>> scratches;
    for (int i = 0; i < std::min(kThreads, sc.M); ++i)
        scratches.push_back(alloc_work<float>(size_t(sc.P)));
    const std::clock_t c0 = std::clock();
    const auto t = lvbench::time_calls(state, [&] { sc.zone_maps(scratches); });
    state.counters["zones"] = sc.M;
    report(state, t, w, h, cpu_seconds(c0, state));
}

void BM_co_levels(benchmark::State& state, int w, int h, bool zones) {
    CoScene& sc = scene(w, h);
    if (zones) {
        std::vector<WorkBuffer<float>> scratches;
        for (int i = 0; i < std::min(kThreads, sc.M); ++i)
            scratches.push_back(alloc_work<float>(size_t(sc.P)));
        sc.zone_maps(scratches);
    }
    WorkBuffer<float> detail = alloc_work<float>(size_t(w) * h);
    const std::clock_t c0 = std::clock();
    const auto t = lvbench::time_calls(state, [&] { sc.levels(zones ? sc.M : 0, detail.get()); });
    report(state, t, w, h, cpu_seconds(c0, state));
}

}  // namespace

BENCHMARK_CAPTURE(BM_co_pyramid, full_24MP, 6000, 4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_co_pyramid, preview, 880, 589)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_CAPTURE(BM_co_zone_maps, full_24MP, 6000, 4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_co_zone_maps, preview, 880, 589)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_co_levels, full_24MP, 6000, 4000, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_co_levels, preview, 880, 589, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_co_levels, direct_full_24MP, 6000, 4000, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_co_levels, direct_preview, 880, 589, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---------------------------------------------------------------------------
// The fixed-point entry lv_tm_co1 beside the float entry lv_tm_optimizer on the same 8-bit
// photo (the interior at EV 0), 8-bit out, 8 threads, full work memory after the output;
// memcpy_out_ms copies the output bytes. Run with --benchmark_filter=co1. No goal (no caller).
// One run on the 8-core VM at load average 9 (wall call_ms; cpu of all threads in brackets):
//   24 MP: lv_tm_co1 2.75 s (9.7 s), lv_tm_optimizer 1.72 s (6.8 s); memcpy 3.4 to 5.8 ms.
//   880 x 589: lv_tm_co1 73 ms (200 ms), lv_tm_optimizer 53 ms (152 ms); memcpy 0.03 ms.
// The fixed-point stages have none of the float ones' tuning (fused compression, vector
// clones), and their direct branch is the larger share of the level time.

#include "tests/support/bracket.h"

namespace {

struct Photo8 {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    DimParams d{};
};

Photo8& photo8(int w, int h) {
    static Photo8* photos[2] = {};
    Photo8*& p = photos[w > 1000 ? 0 : 1];
    if (p) return *p;
    p = new Photo8;
    p->w = w;
    p->h = h;
    lvtest::BracketOptions o;
    o.evs = {0};
    o.threads = kThreads;
    p->rgb = lvtest::make_bracket(w, h, o).photos[0].data8;
    init_dim_param(&p->d);
    p->d.width = w;
    p->d.height = h;
    p->d.spp = 3;
    p->d.bpsIn = 8;
    p->d.bpsOut = 8;
    p->d.rowIn = w * 3;
    p->d.rowOut = w * 3;
    return *p;
}

void BM_co1_entry(benchmark::State& state, int w, int h, bool fixedPoint) {
    Photo8& ph = photo8(w, h);
    size_t extra = 0;
    const size_t whs = size_t(w) * h;
    size_t area;
    if (fixedPoint) {
        mem4co1(kThreads, &extra, ph.d);
        area = std::max(whs * 3, 2 * whs);
    } else {
        mem4contrast_optimizer(kThreads, &extra, ph.d);
        area = std::max(whs * 3, 4 * whs);
    }
    std::vector<uint8_t> out(area + extra + 8);
    OptimParams o{};
    o.nbProc = kThreads;
    MethodSettings s{};
    def_param(kMethodContrastOptimizer, &s);
    const std::clock_t c0 = std::clock();
    int rc = 0;
    const auto t = lvbench::time_calls(state, [&] {
        MethodSettings run = s;
        rc = fixedPoint ? lv_tm_co1(nullptr, run.slot, 0, nullptr, ph.rgb.data(), extra, ph.d, o,
                                    out.data())
                        : lv_tm_optimizer(nullptr, run.slot, nullptr, 0, nullptr, ph.rgb.data(),
                                          ph.d, o, extra, out.data());
    });
    if (rc != h) state.SkipWithError("the entry failed");
    const double memcpySeconds = lvbench::memcpy_seconds(whs * 3, 5);
    state.counters["cpu_ms_all_threads"] = cpu_seconds(c0, state) * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_out_ms"] = memcpySeconds * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;
}

}  // namespace

BENCHMARK_CAPTURE(BM_co1_entry, co1_full_24MP, 6000, 4000, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_co1_entry, co1_float_full_24MP, 6000, 4000, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_co1_entry, co1_preview, 880, 589, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_co1_entry, co1_float_preview, 880, 589, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
