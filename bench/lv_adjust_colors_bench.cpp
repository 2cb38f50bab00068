// lv_adjust_colors on a 24 MP 16-bit RGB photo with every per-pixel step
// running: global saturation, a hue-shift list, a brightness list and a colour
// temperature. Reported beside a memcpy of the same 144 MB measured in this
// run (counter x_memcpy = adjustment time / copy time).
//
// Goal: the colour adjustments a small share of the full-size render (bench/job_pipeline).
//
// Xeon, 8 cores shared with other jobs (load average about 24), Release:
// 1 thread 807 ms (57 x memcpy), 8 threads 416 ms (30 x memcpy); the memcpy
// of 144 MB took 14 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/core/core.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kSamples = size_t(kWidth) * kHeight * 3;

// A hue wheel across the columns, saturation down the rows, value rippling.
const std::vector<uint16_t>& photo() {
    static const std::vector<uint16_t> image = [] {
        std::vector<uint16_t> im(kSamples);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float hsv[3] = {float(x) / kWidth, float(y) / kHeight,
                                      0.35f + 0.6f * float((x * 7 + y * 13) % 101) / 100};
                float rgb[3] = {0, 0, 0};
                hsv2rgb_norm(hsv, rgb);
                uint16_t* px = im.data() + (size_t(y) * kWidth + size_t(x)) * 3;
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<uint16_t>(rgb[c] * 65535);
            }
        return im;
    }();
    return image;
}

double memcpy_seconds() {
    static const double seconds = lvbench::memcpy_best_seconds(kSamples * 2);
    return seconds;
}

MethodSettings all_steps() {
    MethodSettings s{};
    s[2] = 3;    // saturation (Details Enhancer)
    s[12] = 6;   // colour temperature
    s[34] = 8;   // hue shift of green
    s[36] = -5;  // hue shift of blue
    s[41] = 4;   // brightness of red
    s[46] = -6;  // brightness of purple
    return s;
}

void BM_lv_adjust_colors(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const MethodSettings s = all_steps();
    DimParams dim;
    init_dim_param(&dim);
    dim.width = kWidth;
    dim.height = kHeight;
    dim.bpsIn = dim.bpsOut = 16;
    dim.rowIn = dim.rowOut = kWidth * 3;
    std::vector<uint16_t> image = photo();
    const double copy = memcpy_seconds();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image.data(), photo().data(), kSamples * 2);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const int r =
            lv_adjust_colors(threads, 0, kMethodDetailsEnhancer, &s, nullptr, image.data(), dim);
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
        total += t.count();
        if (r <= 0) state.SkipWithError("lv_adjust_colors failed");
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["x_memcpy"] = total / double(state.iterations()) / copy;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSamples * 2));
}

}  // namespace

BENCHMARK(BM_lv_adjust_colors)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
