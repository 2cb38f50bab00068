// lv_hdr_merge of five 6000 x 4000 8-bit photos of the synthetic interior (EV -4
// to +4 in 2-stop steps through a gamma 2.2 response), with the true exposures
// given and with exposures estimated (evStep 0), against a memcpy of the same
// 360 MB of input measured in the same run (counter ratio_to_memcpy). The
// output is allocated and touched once; first_call_ms is the process's first
// merge (fresh work memory), the loop repeats the call. One call on all cores,
// as the application runs it.
//
// Goal: the merge a small share of the whole job's time (bench/job_pipeline): a few memcpys
// of its input.
//
// Run with --benchmark_filter=lv_hdr_merge. Figures on the 8-core Xeon VM with AVX-512,
// Release, shared with other jobs (load average 8.7): given exposures 123 ms a call (5.6 x
// memcpy), first call 132 ms, 0.48 s of processor time.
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
