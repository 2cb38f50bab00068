// lv_downsample of a 6000 x 4000 photo to the largest preview level (1824 x 1216)
// and to the base preview (880 x 586), on the caller's thread as the function runs.
// Type 8 is the 72 MB RGB photo, type 32 a PlanarRgbeImage of the same size
// (96 MB). Each benchmark also times a memcpy of its source in the same run and
// reports "x_memcpy", the call's wall time over the copy's time.
//
// Goal: about one memcpy of the source for 8-bit photos; the reductions a small share of
// Next (bench/job_pipeline).
//
// 8-core AVX-512 host shared with other builds (load 16 to 25), Release, wall time:
//   type 8  -> 1824 x 1216: 5 to 15 ms (x_memcpy 0.46 to 0.8); -> 880 x 586: 1.3 to 3 ms
//   type 32 -> 1824 x 1216: 42 to 56 ms; -> 880 x 586: 11 to 15 ms
//   memcpy of the 72 MB source: 9 to 19 ms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/core/core.h"

namespace {

constexpr int kInW = 6000, kInH = 4000;

std::vector<uint8_t> make_source(int type) {
    const size_t bytes = size_t(kInW) * kInH * (type == 8 ? 3 : 4);
    std::vector<uint8_t> src(bytes);
    uint32_t seed = 12345;
    for (auto& b : src) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    if (type == 32) {
        // Exponent planes in a plausible range of the merge's output.
        for (int y = 0; y < kInH; ++y)
            for (int x = 0; x < kInW; ++x) {
                uint8_t& e = src[size_t(y) * 4 * kInW + 3 * size_t(kInW) + x];
                e = uint8_t(120 + e % 20);
            }
    }
    return src;
}

void BM_lv_downsample(benchmark::State& state) {
    const int type = int(state.range(0));
    const int outW = int(state.range(1)), outH = int(state.range(2));
    const std::vector<uint8_t> src = make_source(type);
    std::vector<uint8_t> dst(size_t(outW) * outH * (type == 8 ? 3 : 4));
    const double copy = lvbench::memcpy_best_seconds(src.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int r = lv_downsample(kInW, kInH, kInW * 3, outW, outH, outW * 3, 3, type, src.data(),
                                    dst.data());
        if (r != outH - 1) state.SkipWithError("lv_downsample failed");
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    const double perCall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
        double(state.iterations());
    state.counters["x_memcpy"] = perCall / copy;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

}  // namespace

// Machine of the figures below: the shared 8-core bench host, Release build.
BENCHMARK(BM_lv_downsample)
    ->ArgNames({"type", "w", "h"})
    ->Args({8, 1824, 1216})
    ->Args({8, 880, 586})
    ->Args({32, 1824, 1216})
    ->Args({32, 880, 586})
    ->Unit(benchmark::kMillisecond);
