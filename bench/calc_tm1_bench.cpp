// Stage 1 of the Details Enhancer (stage 0 included) on the synthetic window scene: the
// multi-level form (default settings, slot 16 = 1, L = 7 at 6000 x 4000) and the first form
// (slot 16 = 0), at 24 MP and at the preview size 880 x 589, against a memcpy of one 96 MB
// float plane measured in the same run. Each call first copies the input to the start of the
// work memory, as the entry does; the work memory is planned by mem4enhancer, allocated once
// and kept, as a re-rendering caller keeps it. first_call_ms is the first call, call_ms the
// mean of the repeated ones; 8 threads, as the application runs them.
//
// Run with --benchmark_filter=calc_tm1. The step_* counters time one step alone on the same
// data (level 0 only; stage 0 through calc_tm0, which is single-threaded).
//
// Goal: stage 1 within the Details Enhancer's share of the whole job (bench/job_pipeline) and
// of the step-2 preview's 100 ms: about 0.3 s at 24 MP on 8 threads, 15 ms at the preview size.
//
// Figures on the 8-core VM, Release, shared with other builds (load average 11 to 16; wall
// times on 8 threads move with the load, processor times do not). memcpy of 96 MB 5 to 9 ms.
//   multi-level form, 24 MP, L = 7: 1 thread 644 to 668 ms; 8 threads 306 to 325 ms (first
//   call 319 ms).
//   first form, 24 MP: 1 thread 638 to 653 ms; 8 threads 286 to 394 ms (first call 345 ms).
//   preview 880 x 589 (bands of at least 256 Ki pixels keep it on one thread): 14 to 15 ms,
//   both forms, first call the same.
// One-thread 24 MP call by step (level 0): attenuation 221 to 230 ms (the largest share),
// stage 0 175 to 213 ms, magnitudes 58 to 60 ms, divergence 29 to 33 ms, statistics 24 ms,
// reduction 10 to 11 ms, product 12 to 17 ms, pyramid copy 10 to 15 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/rgbe_images.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kPreviewW = 880, kPreviewH = 589;
constexpr int kThreads = 8;

const std::vector<uint8_t>& scene(int w) {
    static const std::vector<uint8_t> full = lvtest::make_scene_rgbe(kW, kH);
    static const std::vector<uint8_t> preview = lvtest::make_scene_rgbe(kPreviewW, kPreviewH);
    return w == kW ? full : preview;
}

void BM_calc_tm1(benchmark::State& state, int w, int h, float mode) {
    const std::vector<uint8_t>& src = scene(w);
    MethodSettings s{};
    def_param(kMethodDetailsEnhancer, &s);
    s[16] = mode;
    const DimParams d = lvtest::rgbe_dims(w, h, 16);
    int64_t plan[2];
    size_t total = 0;
    const int L = mem4enhancer(0, s.slot, plan, &total, d);
    WorkBuffer<uint8_t> block = alloc_work<uint8_t>(total, true);
    if (!block) {
        state.SkipWithError("no memory");
        return;
    }
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = int(state.range(0));
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    LogLumStats stats{};
    float* work = reinterpret_cast<float*>(block.get() + plan[0]);
    int rc = 0;
    const std::clock_t c0 = std::clock();
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        std::memcpy(block.get(), src.data(), src.size());
        rc =
            calc_tm1(0, s.slot, L, &stats, table.data(), nullptr, d, o, nullptr, block.get(), work);
        benchmark::DoNotOptimize(work);
    });
    // Processor time of all threads per call: what the machine's load does not change.
    state.counters["cpu_ms_all_threads"] =
        double(std::clock() - c0) / CLOCKS_PER_SEC / double(state.iterations() + 1) * 1e3;
    if (rc != w) state.SkipWithError("calc_tm1 failed");
    const double memcpySeconds = lvbench::memcpy_seconds(size_t(kW) * kH * 4, 5);
    state.counters["L"] = L;
    state.counters["memcpy_96MB_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;

    // The steps alone, on the same data and threads.
    const int threads = o.nbProc;
    auto timed = [](auto&& f) {
        const auto t0 = lvbench::Clock::now();
        f();
        return lvbench::seconds_since(t0) * 1e3;
    };
    std::memcpy(block.get(), src.data(), src.size());
    state.counters["step_stage0_1thread_ms"] = timed([&] {
        calc_tm0(0, 3, w, 0, 3 * w, unsigned(w), unsigned(h), unsigned(w), unsigned(h), &stats,
                 table.data(), nullptr, block.get(), work);
    });
    std::vector<float> plane(work, work + size_t(w) * h);
    state.counters["step_reduce0_ms"] =
        timed([&] { tm1_reduce(w, h, false, plane.data(), work + size_t(w) * h, threads); });
    state.counters["step_statistics_ms"] =
        timed([&] { enhancer_statistics(&stats, plane.data(), w, h, 0.25f); });
    state.counters["step_magnitudes0_ms"] =
        timed([&] { tm1_magnitudes(w, h, false, 0.5, threads, work); });
    state.counters["step_attenuate0_ms"] =
        timed([&] { tm1_attenuate(w, h, 0.01f, -0.07f, 0.001f, threads, work); });
    state.counters["step_enlarge0_ms"] =
        timed([&] { enhancer_enlarge(w, h, false, work + size_t(w) * h, work, work, threads); });
    state.counters["step_divergence0_ms"] =
        timed([&] { tm1_divergence(w, h, plane.data(), work, true, threads); });
}

}  // namespace

BENCHMARK_CAPTURE(BM_calc_tm1, multilevel_24MP, kW, kH, 1.0f)
    ->Arg(1)
    ->Arg(kThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_calc_tm1, first_form_24MP, kW, kH, 0.0f)
    ->Arg(1)
    ->Arg(kThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_calc_tm1, multilevel_880x589, kPreviewW, kPreviewH, 1.0f)
    ->Arg(1)
    ->Arg(kThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_calc_tm1, first_form_880x589, kPreviewW, kPreviewH, 0.0f)
    ->Arg(1)
    ->Arg(kThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
