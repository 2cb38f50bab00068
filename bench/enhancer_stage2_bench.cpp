// Stage 2 of the Details Enhancer: the conjugate-gradient kernels at 24 M floats (operator,
// scaled sum, dot product, and one whole iteration of tm20's loop), the coarse-to-fine solve
// calc_tm2new2 and the relaxation calc_tm2old on the right-hand sides that stage 1 makes of
// the synthetic window scene (6000 x 4000 and the preview 880 x 589), each beside a memcpy of
// one 96 MB float vector measured in the same run. first_call_ms is the first call, call_ms
// the mean of the repeated ones; 8 threads unless the argument says otherwise.
//
// Run with --benchmark_filter='tm20|calc_tm2'.
//
// Goal: the kernels at memory speed (a few memcpys of the bytes they stream), the solve
// within the Details Enhancer's share of the whole job and of the step-2 preview's 100 ms.
//
// Figures on the 8-core VM (2.6 GHz, 32 MiB L3), Release, shared with other builds (load
// average 6 to 11; wall times on 8 threads move with the load). memcpy of 96 MB 4.4 to 8.6 ms.
//   kernels at 24 M floats, 1 / 8 threads (effective GB/s on 8): tm20m 8.6 / 5.4-6.9 ms (28-36);
//   tm20a 8.0-13 / 5.1-7.4 ms (39-56); tm20d 4.6-4.8 / 3.2-3.6 ms (53-60); fused operator
//   and p.q (tm20md) 10.5 / 4.4 ms (44); fused updates and r.r (tm20ad) 12.1 / 8.3 ms (70).
//   one conjugate-gradient iteration at 6000 x 4000: unfused (56 bytes a pixel, 1.34 GB)
//   30-36 / 19-30 ms; fused as tm20 runs it (44 bytes, 1.06 GB) 28 / 20.6 ms.
//   calc_tm2new2, window scene at default settings, 6 levels, 8 threads: 0.40 to 0.82 s (first
//   call 0.43 to 1.17 s); iterations finest first 11, 13, 34, 33, 50, 50; level 0 235 ms,
//   level 1 73 ms, level 2 49 ms, the rest under 10 ms. 880 x 589 (3 levels, iterations 18,
//   50, 50): 12.2 to 13.6 ms on 1 or 8 threads.
//   calc_tm2old, run mode 1 (one cycle) at 24 MP, 8 threads: 168 to 290 ms; four cycles at
//   880 x 589 (on the caller: its 589 rows give bands of fewer than 80 rows): 13.2 to 16.2 ms,
//   about a quarter each in the relaxation's inner loop, the area restriction and
//   prolongation of level 0, and the residual.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/rgbe_images.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int64_t kN = int64_t(kW) * kH;
constexpr int kPreviewW = 880, kPreviewH = 589;

struct Vectors {
    WorkBuffer<float> a, b, c, d;
};

Vectors& vectors() {
    static Vectors v = [] {
        Vectors r{alloc_work<float>(kN), alloc_work<float>(kN), alloc_work<float>(kN),
                  alloc_work<float>(kN)};
        for (int64_t i = 0; i < kN; ++i) {
            r.a[i] = float(i % 977) * 0.001f;
            r.b[i] = float(i % 613) * 0.002f;
            r.c[i] = 0.0f;
            r.d[i] = 0.5f;
        }
        return r;
    }();
    return v;
}

// bytesPerCall: bytes read and written by one call, for the effective bandwidth.
template <typename Call>
void report(benchmark::State& state, Call&& call, double bytesPerCall) {
    const lvbench::CallTimes t = lvbench::time_calls(state, call);
    const double memcpySeconds = lvbench::memcpy_seconds(size_t(kN) * 4, 5);
    state.counters["memcpy_96MB_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["GB_per_s"] = bytesPerCall / t.perCall * 1e-9;
}

void BM_tm20m(benchmark::State& state) {
    Vectors& v = vectors();
    report(
        state, [&] { tm20m(int(state.range(0)), kW, kH, 0, v.a.get(), v.c.get()); }, 8.0 * kN);
}

void BM_tm20a(benchmark::State& state) {
    Vectors& v = vectors();
    report(
        state, [&] { tm20a(int(state.range(0)), kN, v.d.get(), v.b.get(), v.c.get(), 1e-7f); },
        12.0 * kN);
}

void BM_tm20d(benchmark::State& state) {
    Vectors& v = vectors();
    float r = 0;
    report(
        state, [&] { tm20d(int(state.range(0)), kN, v.a.get(), v.b.get(), &r); }, 8.0 * kN);
    benchmark::DoNotOptimize(r);
}

// One iteration of tm20's loop: q = L(p), p.q, x += a p, r -= a q, r.r, p = r + b p.
void BM_tm20_iteration(benchmark::State& state) {
    Vectors& v = vectors();
    const int t = int(state.range(0));
    float* p = v.a.get();
    float* q = v.c.get();
    float* x = v.d.get();
    float* r = v.b.get();
    report(
        state,
        [&] {
            float pq, rr;
            tm20m(t, kW, kH, 0, p, q);
            tm20d(t, kN, p, q, &pq);
            tm20a(t, kN, x, p, x, 1e-9f);
            tm20a(t, kN, r, q, r, -1e-9f);
            tm20d(t, kN, r, r, &rr);
            tm20a(t, kN, r, p, p, 0.5f);
            benchmark::DoNotOptimize(rr);
        },
        (8.0 + 8 + 12 + 12 + 4 + 12) * kN);
}

void BM_tm20md(benchmark::State& state) {
    Vectors& v = vectors();
    float r = 0;
    report(
        state, [&] { tm20md(int(state.range(0)), kW, kH, 0, v.a.get(), v.c.get(), &r); }, 8.0 * kN);
    benchmark::DoNotOptimize(r);
}

void BM_tm20ad(benchmark::State& state) {
    Vectors& v = vectors();
    float r = 0;
    report(
        state,
        [&] {
            tm20ad(int(state.range(0)), kN, v.d.get(), v.a.get(), v.b.get(), v.c.get(), 1e-9f, &r);
        },
        24.0 * kN);
    benchmark::DoNotOptimize(r);
}

// The same iteration as tm20 runs it: operator with p.q, both updates with r.r, direction.
void BM_tm20_iteration_fused(benchmark::State& state) {
    Vectors& v = vectors();
    const int t = int(state.range(0));
    float* p = v.a.get();
    float* q = v.c.get();
    float* x = v.d.get();
    float* r = v.b.get();
    report(
        state,
        [&] {
            float pq, rr;
            tm20md(t, kW, kH, 0, p, q, &pq);
            tm20ad(t, kN, x, p, r, q, 1e-9f, &rr);
            tm20a(t, kN, r, p, p, 0.5f);
            benchmark::DoNotOptimize(rr);
        },
        (8.0 + 24 + 12) * kN);
}

// The right-hand sides stage 1 makes of the scene at default settings.
struct Stage1 {
    int L = 0;
    int64_t length = 0;
    std::vector<float> rhs;  // the work region's start
};

const Stage1& stage1(int w, int h, float mode) {
    static std::vector<std::pair<std::tuple<int, int, float>, Stage1>> cache;
    for (auto& e : cache)
        if (e.first == std::tuple{w, h, mode}) return e.second;
    const std::vector<uint8_t> src = lvtest::make_scene_rgbe(w, h);
    MethodSettings s{};
    def_param(kMethodDetailsEnhancer, &s);
    s[16] = mode;
    const DimParams d = lvtest::rgbe_dims(w, h, 16);
    int64_t plan[2];
    size_t total = 0;
    Stage1 st;
    st.L = mem4enhancer(0, s.slot, plan, &total, d);
    std::vector<float> block(total / 4 + 1, 0.0f);
    std::memcpy(block.data(), src.data(), src.size());
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 8;
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    LogLumStats stats{};
    float* work = block.data() + plan[0] / 4;
    calc_tm1(0, s.slot, st.L, &stats, table.data(), nullptr, d, o, nullptr,
             reinterpret_cast<uint8_t*>(block.data()), work);
    st.length = (total - size_t(plan[0])) / 4;
    st.rhs.assign(work, work + st.length);
    cache.emplace_back(std::tuple{w, h, mode}, std::move(st));
    return cache.back().second;
}

void BM_calc_tm2new2(benchmark::State& state, int w, int h) {
    const Stage1& st = stage1(w, h, 1.0f);
    MethodSettings s{};
    def_param(kMethodDetailsEnhancer, &s);
    s[16] = 1.0f;
    DimParams d;
    init_dim_param(&d);
    d.width = w;
    d.height = h;
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = int(state.range(0));
    std::vector<float> data = st.rhs;
    EnhancerSolveStats its;
    int rc = 0;
    double first = 0, total = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(data.data(), st.rhs.data(), size_t(w) * h * 4);  // level 0 is overwritten
        state.ResumeTiming();
        const auto t0 = lvbench::Clock::now();
        rc = calc_tm2new2(st.L - 1, s.slot, nullptr, data.data(), d, o, &its);
        const double t = lvbench::seconds_since(t0);
        if (calls == 0) first = t;
        total += t;
        ++calls;
    }
    if (rc != 1) state.SkipWithError("calc_tm2new2 failed");
    state.counters["memcpy_96MB_ms"] = lvbench::memcpy_seconds(size_t(kN) * 4, 5) * 1e3;
    state.counters["first_call_ms"] = first * 1e3;
    state.counters["call_ms"] = total / double(calls) * 1e3;
    state.counters["levels"] = st.L - 1;
    // The last call's levels: iterations and milliseconds (solve and enlargement).
    for (int i = 0; i < st.L - 1; ++i) {
        state.counters["level" + std::to_string(i) + "_iterations"] = its.iterations[i];
        state.counters["level" + std::to_string(i) + "_ms"] = its.seconds[i] * 1e3;
    }
}

void BM_calc_tm2old(benchmark::State& state, int w, int h, int runMode) {
    const Stage1& st = stage1(w, h, 0.0f);
    MethodSettings s{};
    def_param(kMethodDetailsEnhancer, &s);
    s[16] = 0.0f;
    DimParams d;
    init_dim_param(&d);
    d.width = w;
    d.height = h;
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = int(state.range(0));
    o.runMode = runMode;
    EnhancerRelaxLevels lv;
    enhancer_relax_levels(w, h, st.L, &lv);
    // Run mode 1 keeps u at the block's start and f after it.
    const int64_t fAt = runMode == 1 ? lv.length : 0;
    std::vector<float> data(size_t(fAt + st.length), 0.0f);
    int rc = 0;
    double first = 0, total = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memset(data.data(), 0, size_t(fAt) * 4);
        std::memcpy(data.data() + fAt, st.rhs.data(), size_t(w) * h * 4);
        state.ResumeTiming();
        const auto t0 = lvbench::Clock::now();
        rc = calc_tm2old(lv.width[lv.count], lv.height[lv.count], st.length, fAt * 4, st.L, s.slot,
                         d, o, nullptr, nullptr, data.data());
        const double t = lvbench::seconds_since(t0);
        if (calls == 0) first = t;
        total += t;
        ++calls;
    }
    if (rc != h) state.SkipWithError("calc_tm2old failed");
    state.counters["memcpy_96MB_ms"] = lvbench::memcpy_seconds(size_t(kN) * 4, 5) * 1e3;
    state.counters["first_call_ms"] = first * 1e3;
    state.counters["call_ms"] = total / double(calls) * 1e3;
    state.counters["levels"] = lv.count;
}

}  // namespace

BENCHMARK(BM_tm20m)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_tm20a)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_tm20d)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_tm20md)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_tm20ad)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_tm20_iteration_fused)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_tm20_iteration)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_calc_tm2new2, scene_24MP, kW, kH)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_calc_tm2new2, scene_880x589, kPreviewW, kPreviewH)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_calc_tm2old, one_cycle_24MP, kW, kH, 1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_calc_tm2old, four_cycles_880x589, kPreviewW, kPreviewH, 0)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
