// post_adj on a 6000 x 4000 16-bit RGB photo with sharpening amount 1.5,
// radius 2 (a radius-4 blur) and threshold 5 and a contrast curve, on 8
// threads, with the HSL image made once beforehand as the finishing window
// does. Each call works on a fresh copy of the photo (the copy is not timed).
// Reported beside a memcpy of the same 144 MB in this run (x_memcpy); one
// thread as well, for a figure that depends less on the machine's load.
//
// Goal: Save's full-size refresh, which runs it, a small share of the whole job's time
// (bench/finish_refresh_bench.cpp, bench/job_pipeline).
//
// 8-core host shared with other builds (load average 38 to 53), Release, wall time:
//   8 threads 685 to 824 ms (x_memcpy 23 to 37), 1 thread 935 to 1071 ms (CPU 770 to
//   900 ms); memcpy of 144 MB 19 to 33 ms. Most of it is the lightness blur.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/core/core.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kSamples = size_t(kWidth) * kHeight * 3;

// Soft tiles with fine noise: edges for the sharpening, flat parts that it leaves alone.
const std::vector<uint16_t>& photo() {
    static const std::vector<uint16_t> image = [] {
        std::vector<uint16_t> im(kSamples);
        uint32_t seed = 4711;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 26) - 32;
                const bool tile = (x / 40 + y / 30) % 2 == 0;
                uint16_t* px = im.data() + (size_t(y) * kWidth + size_t(x)) * 3;
                for (int c = 0; c < 3; ++c)
                    px[c] = uint16_t((tile ? 12000 + 9000 * c : 40000 - 7000 * c) + noise * 64);
            }
        return im;
    }();
    return image;
}

void BM_post_adj(benchmark::State& state) {
    const int threads = int(state.range(0));
    const float sharpening[3] = {1.5f, 2, 5};
    std::vector<uint16_t> contrast(65536);
    for (size_t i = 0; i < contrast.size(); ++i) {
        const double v = double(i) / 65535;
        contrast[i] = uint16_t(65535 * (v * v * (3 - 2 * v)));  // gentle S curve
    }
    std::vector<uint8_t> hsl(size_t(kWidth) * kHeight * 3);
    get_hsl(threads, kWidth, kHeight, 3, 0, kWidth * 3, 16, photo().data(), hsl.data());
    std::vector<uint16_t> image = photo();
    const double copy = lvbench::memcpy_seconds(kSamples * 2, 5);

    auto run = [&] {
        const int r = post_adj(threads, kWidth, kHeight, 3, 0, kWidth * 3, 16, contrast.data(),
                               sharpening, hsl.data(), image.data());
        if (r <= 0) state.SkipWithError("post_adj failed");
        benchmark::DoNotOptimize(image.data());
    };
    auto t0 = lvbench::Clock::now();
    run();
    const double first = lvbench::seconds_since(t0);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image.data(), photo().data(), kSamples * 2);
        state.ResumeTiming();
        t0 = lvbench::Clock::now();
        run();
        total += lvbench::seconds_since(t0);
    }
    const double perCall = total / double(state.iterations());
    state.counters["first_ms"] = first * 1e3;
    state.counters["call_ms"] = perCall * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["x_memcpy"] = perCall / copy;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSamples * 2));
}

}  // namespace

BENCHMARK(BM_post_adj)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
