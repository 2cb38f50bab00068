// tr_align of five 6000 x 4000 8-bit photos of the synthetic interior (EV -2 to +2), each
// moved by a known whole-pixel shift of up to about 2 % of the width, beside a memcpy of the
// same 360 MB in the same run (counter ratio_to_memcpy). tr_align rewrites the photos, so
// each call starts from a fresh copy made outside the timing. It runs on the caller's thread.
//
// Goal: every shift found exactly, the alignment a small share of the whole job's time
// (bench/job_pipeline).
//
// Run with --benchmark_filter=tr_align. Shared 8-core machine (load average 12 to 15),
// Release: 899 ms a call (first call 902 ms), memcpy 20 ms (ratio 44); every shift found
// exactly (crop extent 170 = 120 + 50, aligned 5880 x 3950).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "bench/bench_timing.h"
#include "tests/support/bracket.h"

namespace {

constexpr int kW = 6000, kH = 4000, kCount = 5;

const std::vector<uint8_t>& photos() {
    static const std::vector<uint8_t> stack = [] {
        lvtest::BracketOptions o;
        o.evs = {-2, -1, 0, 1, 2};
        // Up to 120 pixels (2 % of the width); neighbours in brightness at most 50 apart,
        // within the 127 that the seven pyramid levels reach.
        for (const auto& s : {std::pair{0, 0}, std::pair{30, -20}, std::pair{60, 10},
                              std::pair{90, -30}, std::pair{120, 20}})
            o.transforms.push_back(lvtest::Homography::shift(s.first, s.second));
        return lvtest::stacked_photos8(lvtest::make_bracket(kW, kH, o));
    }();
    return stack;
}

void BM_tr_align_5x24MP_8bit(benchmark::State& state) {
    const std::vector<uint8_t>& original = photos();
    std::vector<uint8_t> work(original.size());
    int rc = 0, size[2] = {0, 0};
    auto call = [&] {
        std::memcpy(work.data(), original.data(), original.size());
        size[0] = 0;
        const auto t0 = std::chrono::steady_clock::now();
        rc = tr_align(kCount, kW, kH, 3, 8, size, 0.08f, work.data());
        benchmark::DoNotOptimize(work.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double memcpySeconds = lvbench::memcpy_seconds(original.size(), 5);
    const double first = call();
    double total = 0;
    for (auto _ : state) {
        const double t = call();
        total += t;
        state.SetIterationTime(t);
    }
    const double perCall = total / double(state.iterations());
    if (rc < 0) state.SkipWithError("tr_align failed");
    state.counters["crop_extent"] = rc;
    state.counters["aligned_w"] = size[0];
    state.counters["aligned_h"] = size[1];
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = first * 1e3;
    state.counters["call_ms"] = perCall * 1e3;
    state.counters["ratio_to_memcpy"] = perCall / memcpySeconds;
}

}  // namespace

BENCHMARK(BM_tr_align_5x24MP_8bit)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
