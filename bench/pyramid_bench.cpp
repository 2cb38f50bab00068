// One level of a 16-bit band-pass pyramid as fusion builds it: lv_short_downsample
// of a 6000 x 4000 level of 3 samples (144 MB) into the next level, then
// lv_short_diff of the level against it; each step alone and the two together.
// Reported beside a memcpy of the level's 144 MB in this run (x_memcpy).
//
// Goal: a few memcpys of the level each, so that the pyramids stay a small share of fusion
// (bench/fusion_bench.cpp).
//
// 8-core host shared with other builds (load average 38 to 53), Release, wall time:
//   lv_short_downsample 61 to 79 ms (x_memcpy 3.0 to 4.1), lv_short_diff 68 to 115 ms
//   (3.5 to 4.4), both 140 to 180 ms (5.0 to 7.8); memcpy of 144 MB 17 to 33 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_timing.h"
#include "imaging/core/core.h"

namespace {

constexpr int kW = 6000, kH = 4000, kSpp = 3;
constexpr int kWl = kW / 2, kHl = kH / 2;
constexpr size_t kLevel = size_t(kW) * kH * kSpp;
constexpr size_t kNext = size_t(kWl) * kHl * kSpp;

std::vector<int16_t> pyramid() {
    std::vector<int16_t> buf(kLevel + kNext, 0);
    uint32_t seed = 99;
    for (size_t i = 0; i < kLevel; ++i) {
        seed = seed * 1664525u + 1013904223u;
        buf[i] = int16_t(seed >> 17);  // 0 to 32767
    }
    return buf;
}

enum Step { kReduce = 1, kDiff = 2, kBoth = 3 };

void run_steps(benchmark::State& state, int steps) {
    std::vector<int16_t> buf = pyramid();
    const double copy = lvbench::memcpy_seconds(kLevel * 2, 5);
    // The difference needs the next level; make it once.
    lv_short_downsample(kW, kH, kWl, kHl, kSpp, 0, 0, kLevel, buf.data());
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        if (steps & kReduce) lv_short_downsample(kW, kH, kWl, kHl, kSpp, 0, 0, kLevel, buf.data());
        if (steps & kDiff)
            lv_short_diff(kW, kH, kWl, kHl, kSpp, 0, buf.data() + kLevel, buf.data());
        benchmark::DoNotOptimize(buf.data());
    });
    state.counters["first_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["x_memcpy"] = t.perCall / copy;
}

void BM_lv_short_downsample(benchmark::State& state) {
    run_steps(state, kReduce);
}
void BM_lv_short_diff(benchmark::State& state) {
    run_steps(state, kDiff);
}
void BM_lv_short_downsample_and_diff(benchmark::State& state) {
    run_steps(state, kBoth);
}

}  // namespace

BENCHMARK(BM_lv_short_downsample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lv_short_diff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lv_short_downsample_and_diff)->Unit(benchmark::kMillisecond)->UseRealTime();
