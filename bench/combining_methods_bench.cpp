// The four combining methods ("Average", "Fusion/2 images", the automatic method and
// "Fusion/Intensive") on five 880 x 589 8-bit photos of the synthetic interior into 8-bit output,
// called with the method dispatcher's arguments (the automatic method with a cache of w x h x 2
// bytes, as the preset thumbnails pass; "Fusion/Intensive" with its default radius of 70), first
// call and repeated calls, beside a memcpy of the photos measured in the same run (counter
// ratio_to_memcpy). 8 threads; "Fusion/Intensive" also on one thread, since only its smoothing
// starts threads.
//
// Run with --benchmark_filter=combi.
//
// Goal: each a small share of the preset batch's 3 s (bench/preset_thumbs_bench.cpp): under
// 100 ms a picture on 8 threads.
//
// Measured on this machine (8 cores of an EPYC shared with other builds, load average 4 to 5):
// memcpy of the photos 0.15 ms; "Average" 4.1 to 4.9 ms, "Fusion/2 images" 5.2 to 5.8 ms, the
// automatic method 9.3 to 10 ms (all three on the caller's thread); "Fusion/Intensive" 50 to
// 100 ms on 8 threads (the figure follows the load), 167 to 208 ms on one, most of it its
// smoothing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/fusion/fusion.h"
#include "tests/support/bracket.h"

namespace {

constexpr int kThreads = 8, kW = 880, kH = 589, kCount = 5;

const std::vector<uint8_t>& photos() {
    static const std::vector<uint8_t> p = [] {
        lvtest::BracketOptions o;
        o.evs = {-4, -2, 0, 2, 4};
        return lvtest::stacked_photos8(lvtest::make_bracket(kW, kH, o));
    }();
    return p;
}

DimParams dims() {
    DimParams d;
    init_dim_param(&d);
    d.width = kW, d.height = kH, d.spp = 3, d.bpsIn = 8, d.bpsOut = 8;
    d.rowIn = d.rowOut = kW * 3;
    return d;
}

MethodSettings defaults(int method) {
    MethodSettings s{};
    def_param(method, &s);
    return s;
}

template <typename Call>
void run(benchmark::State& state, Call&& call) {
    const std::vector<uint8_t>& p = photos();
    int result = 0;
    const auto t = lvbench::time_calls(state, [&] { result = call(p.data()); });
    if (result <= 0) state.SkipWithError("the method failed");
    const double ref = lvbench::memcpy_best_seconds(p.size());
    state.counters["first_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_ms"] = ref * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / ref;
}

std::vector<uint8_t>& output() {
    static std::vector<uint8_t> out(size_t(kW) * kH * 3);
    return out;
}

void BM_combi_memcpy_5x880x589(benchmark::State& state) {
    std::vector<uint8_t> copy(photos().size());
    run(state, [&](const uint8_t* p) {
        std::memcpy(copy.data(), p, copy.size());
        benchmark::DoNotOptimize(copy.data());
        return 1;
    });
}
BENCHMARK(BM_combi_memcpy_5x880x589)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_combi_average_5x880x589(benchmark::State& state) {
    const MethodSettings s = defaults(kMethodAverage);
    run(state, [&](const uint8_t* p) {
        return moyenne(kThreads, &s, nullptr, kCount, p, output().data(), dims());
    });
}
BENCHMARK(BM_combi_average_5x880x589)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_combi_2images_5x880x589(benchmark::State& state) {
    MethodSettings s = defaults(kMethodFusionTwoImages);
    s[0] = 1, s[1] = 3;  // the photos at EV -2 and +2
    run(state, [&](const uint8_t* p) {
        return lv_combi_2images(kThreads, &s, nullptr, kCount, p, output().data(), dims());
    });
}
BENCHMARK(BM_combi_2images_5x880x589)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_combi_auto_5x880x589(benchmark::State& state) {
    std::vector<uint8_t> cache(size_t(kW) * kH * 2);
    run(state, [&](const uint8_t* p) {
        return hsauto(kCount, kW, kH, kW * 3, 0, 8, 8, 3, cache.data(), p, output().data());
    });
}
BENCHMARK(BM_combi_auto_5x880x589)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void intensive(benchmark::State& state, int threads) {
    const MethodSettings s = defaults(kMethodFusionIntensive);
    run(state, [&](const uint8_t* p) {
        return lv_combi_intensive(threads, &s, nullptr, kCount, nullptr, p, dims(),
                                  output().data());
    });
}

void BM_combi_intensive_5x880x589(benchmark::State& state) {
    intensive(state, kThreads);
}
BENCHMARK(BM_combi_intensive_5x880x589)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_combi_intensive_5x880x589_1thread(benchmark::State& state) {
    intensive(state, 1);
}
BENCHMARK(BM_combi_intensive_5x880x589_1thread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
