// ppg_interpolate of a 6000 x 4000 RGGB mosaic (after pre-interpolation: one component a
// pixel set) at 1 and 8 threads, beside LibRaw's own PPG on the same mosaic and a memcpy of
// the same 192 MB of pixels in the same run (counter ratio_to_memcpy). PPG works in place, so
// each call starts from a fresh copy of the mosaic made outside the timing.
//
// Goal: no slower than LibRaw's own PPG, so that a raw photo loads no slower through our steps.
//
// Run with --benchmark_filter=ppg. Shared 8-core machine (load average 12 to 15), Release:
// ppg_interpolate 143 ms on one thread, 111 ms on 8 (memcpy 10 to 11 ms: ratios 13 and 11);
// LibRaw's own PPG 287 ms (one thread, ratio 26). The passes are memory-bound: three sweeps
// over 192 MB with a join between them.
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/fileio/raw_shared_image.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr uint32_t kRggb = 0x94949494u;

using Pixels = std::vector<std::array<uint16_t, 4>>;

const Pixels& mosaic() {
    static const Pixels m = [] {
        Pixels p(size_t(kW) * kH, std::array<uint16_t, 4>{});
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t i = size_t(y) * kW + size_t(x);
                const uint32_t hash = (uint32_t(i) * 2654435761u) >> 20;
                const int v = ((y / 40 + x / 60) % 2 ? 30000 : 9000) + x * 4 + int(hash % 3000);
                const int f = raw_bayer_colour(kRggb, y, x);
                p[i][f] = uint16_t(std::min(v * (f + 1) / 2, 65535));
            }
        return p;
    }();
    return m;
}

// LibRaw's PPG on a borrowed image.
class LibRawPpg : public LibRaw {
  public:
    void run(Pixels& img) {
        imgdata.image = reinterpret_cast<ushort(*)[4]>(img.data());
        imgdata.sizes.width = imgdata.sizes.iwidth = kW;
        imgdata.sizes.height = imgdata.sizes.iheight = kH;
        imgdata.idata.filters = kRggb;
        imgdata.idata.colors = 3;
        ppg_interpolate();
        imgdata.image = nullptr;  // the pixels are ours
    }
};

template <typename Run>
void time_ppg(benchmark::State& state, Run&& run) {
    const Pixels& original = mosaic();
    Pixels work(original.size());
    const size_t bytes = original.size() * sizeof original[0];
    auto call = [&] {
        std::memcpy(work.data(), original.data(), bytes);
        const auto t0 = std::chrono::steady_clock::now();
        run(work);
        benchmark::DoNotOptimize(work.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double memcpySeconds = lvbench::memcpy_seconds(bytes, 5);
    const double first = call();
    double total = 0;
    for (auto _ : state) {
        const double t = call();
        total += t;
        state.SetIterationTime(t);
    }
    const double perCall = total / double(state.iterations());
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = first * 1e3;
    state.counters["call_ms"] = perCall * 1e3;
    state.counters["ratio_to_memcpy"] = perCall / memcpySeconds;
}

void BM_ppg_interpolate_24MP(benchmark::State& state) {
    const int threads = int(state.range(0));
    time_ppg(state, [&](Pixels& img) {
        RawSharedImage m;
        m.image = reinterpret_cast<uint16_t(*)[4]>(img.data());
        m.width = kW;
        m.height = kH;
        m.filters = kRggb;
        if (ppg_interpolate(&m, threads) != 0) state.SkipWithError("ppg_interpolate failed");
    });
}

void BM_libraw_ppg_24MP(benchmark::State& state) {
    LibRawPpg raw;
    time_ppg(state, [&](Pixels& img) { raw.run(img); });
}

}  // namespace

BENCHMARK(BM_ppg_interpolate_24MP)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
BENCHMARK(BM_libraw_ppg_24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
