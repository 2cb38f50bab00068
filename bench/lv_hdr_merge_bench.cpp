// lv_hdr_merge of five 6000 x 4000 8-bit photos of the synthetic interior (EV -4
// to +4 in 2-stop steps through a gamma 2.2 response), with the true exposures
// given and with exposures estimated (evStep 0), against a memcpy of the same
// 360 MB of input measured in the same run (counter ratio_to_memcpy). The
// output is allocated and touched once; first_call_ms is the process's first
// merge (fresh work memory), the loop repeats the call. One call on all cores,
// as the application runs it.
//
// Run with --benchmark_filter=lv_hdr_merge. Figures on the 8-core Xeon VM with
// AVX-512, Release, shared with other jobs (load average 19 to 30): given
// exposures 0.79 to 0.81 s a call (about 14 x memcpy of the input, memcpy 50 to
// 60 ms), estimated exposures 0.97 to 1.05 s; the processor time of all threads
// is 0.93 to 1.0 s and 1.06 to 1.3 s, so on an idle machine the call takes about
// an eighth of it plus the in-order luminance sum (about 35 ms). One thread, 6 MP:
// the hat and curve gathers take about 45 % of the time, the encoding 30 %, the
// averaging 10 %; the median histograms add about 45 % of the gathers.
// With the row chunks on a team as workers come free, the in-order sum beside them and the
// encoding vectorised (same machine, load average 8.7): given exposures 123 ms a call (5.6 x
// memcpy), first call 132 ms, 0.48 s of processor time; a harness of this merge alternating
// with the former code at load 10 gave 0.51 to 0.65 s before, 0.22 to 0.33 s after.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/merge/merge.h"
#include "tests/support/bracket.h"

namespace {

constexpr int kW = 6000, kH = 4000, kCount = 5;

const std::vector<uint8_t>& photos() {
    static const std::vector<uint8_t> stack = [] {
        lvtest::BracketOptions o;
        o.evs = {-4, -2, 0, 2, 4};
        o.response = lvtest::CameraResponse::gamma22();
        return lvtest::stacked_photos8(lvtest::make_bracket(kW, kH, o));
    }();
    return stack;
}

void run(benchmark::State& state, float evStep) {
    const std::vector<uint8_t>& stack = photos();
    std::vector<uint8_t> out(size_t(kW) * kH * 4, 0);
    std::vector<float> curve(256);
    MergeStats stats{};
    int rc = 0;
    auto call = [&] {
        std::vector<float> ev = {1.0f / 16, 0.25f, 1.0f, 4.0f, 16.0f};
        rc = lv_hdr_merge(nullptr, 0, kCount, kW, kH, 3, evStep, 8, 0, curve.data(), ev.data(),
                          stack.data(), &stats, out.data());
        benchmark::DoNotOptimize(out.data());
    };
    const double memcpySeconds = lvbench::memcpy_seconds(stack.size(), 5);
    const std::clock_t c0 = std::clock();
    const lvbench::CallTimes t = lvbench::time_calls(state, call);
    // Processor time of all threads: what the call costs when the machine is shared.
    const double cpuSeconds =
        double(std::clock() - c0) / CLOCKS_PER_SEC / double(state.iterations() + 1);
    if (rc != kH) state.SkipWithError("merge failed");
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["cpu_ms_all_threads"] = cpuSeconds * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;
}

void BM_lv_hdr_merge_given_exposures_5x24MP_8bit(benchmark::State& state) {
    run(state, -1.0f);
}
void BM_lv_hdr_merge_estimated_exposures_5x24MP_8bit(benchmark::State& state) {
    run(state, 0.0f);
}

}  // namespace

BENCHMARK(BM_lv_hdr_merge_given_exposures_5x24MP_8bit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_lv_hdr_merge_estimated_exposures_5x24MP_8bit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
