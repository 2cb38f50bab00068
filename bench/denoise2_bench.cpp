// denoise2 on one 6000 x 4000 8-bit noisy synthetic photo with tile size 512 (what
// the application passes on more than 4 cores), on 8 threads and on 1. Reports
// the time and its ratio to a memcpy of the photo measured in the same run, checks
// that 2 and 8 threads (the same tile geometry) give identical bytes, and writes
// 512 x 512 crops of the noisy and the filtered photo to before.ppm and after.ppm
// in the working directory.
//
// Goal: noise reduction of five photos within the whole job's time (bench/job_pipeline):
// about 1 s a photo on 8 threads, with identical bytes at any thread count.
//
// Run with --benchmark_filter=denoise2. Figures on an 8-core Xeon VM with AVX-512,
// Release, shared with other jobs (load average 20 to 30): 8 threads 0.93 s for the
// first call and 1.2 to 2.0 s repeated (about 110 to 150 x memcpy); 1 thread 2.7 to
// 3.5 s; n = 2 and n = 8 identical. Whole process under /usr/bin/time -v: 0.5 s of
// system time (page faults), 470 MB resident.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/merge/merge.h"
#include "tests/support/bracket.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kTile = 512;
constexpr int kCrop = 512;

// The synthetic interior at EV 0 with sensor noise, seeded.
const std::vector<uint8_t>& noisy_photo() {
    static const std::vector<uint8_t> photo = [] {
        lvtest::BracketOptions o;
        o.evs = {0};
        o.noise = lvtest::NoiseModel{0.004, 0.004, 20261214};
        return lvtest::make_bracket(kW, kH, o).photos[0].data8;
    }();
    return photo;
}

int run(int threads, std::vector<uint8_t>& out) {
    const std::vector<uint8_t>& src = noisy_photo();
    out.resize(src.size());
    NRParams p;
    nr_def(&p);
    return denoise2(kW, kH, 3, kW * 3, 8, kTile, threads, &p, nullptr, src.data(), out.data());
}

void write_crop(const char* path, const std::vector<uint8_t>& img) {
    // Around the window's lower left corner: frame edges, glass, wall and floor.
    const lvtest::PixelRect window = lvtest::pixel_rect(lvtest::scene_layout().window, kW, kH);
    const int x0 = std::clamp(window.x0 - kCrop / 2, 0, kW - kCrop);
    const int y0 = std::clamp(window.y1 - kCrop / 2, 0, kH - kCrop);
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", kCrop, kCrop);
    for (int y = 0; y < kCrop; ++y)
        std::fwrite(&img[(size_t(y0 + y) * kW + size_t(x0)) * 3], 1, size_t(kCrop) * 3, f);
    std::fclose(f);
}

struct FirstRuns {
    double firstCall;  // seconds of the process's first call (8 threads, cold memory)
    bool identical;    // n = 2 and n = 8 gave the same bytes
};

// The first call, the check at equal geometry and the crops, once per process.
const FirstRuns& first_runs() {
    static const FirstRuns runs = [] {
        std::vector<uint8_t> two, eight;
        noisy_photo();
        const auto t0 = std::chrono::steady_clock::now();
        run(8, eight);
        const double first =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        run(2, two);
        write_crop("before.ppm", noisy_photo());
        write_crop("after.ppm", eight);
        return FirstRuns{first, two == eight};
    }();
    return runs;
}

void BM_denoise2(benchmark::State& state) {
    const int threads = int(state.range(0));
    const FirstRuns& first = first_runs();
    const bool same = first.identical;
    const double copy = lvbench::memcpy_best_seconds(noisy_photo().size());
    std::vector<uint8_t> out;
    int rc = 0;
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rc = run(threads, out);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = total / double(std::max<int64_t>(runs, 1));
    state.counters["seconds"] = seconds;
    state.counters["x_memcpy"] = seconds / copy;
    state.counters["identical_2_8"] = same ? 1 : 0;
    state.counters["result"] = rc;
    state.counters["first_call_8_threads"] = first.firstCall;
    std::printf(
        "denoise2 %dx%d T %d, %d thread(s): %.3f s = %.0f x memcpy (%.2f ms); "
        "first call on 8 threads %.3f s; n = 2 and n = 8 %s\n",
        kW, kH, kTile, threads, seconds, seconds / copy, copy * 1e3, first.firstCall,
        same ? "identical" : "DIFFER");
}

}  // namespace

BENCHMARK(BM_denoise2)
    ->Name("denoise2_6000x4000_T512/threads:8")
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_denoise2)
    ->Name("denoise2_6000x4000_T512/threads:1")
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
