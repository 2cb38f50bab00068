// Matching speed: find_paires on the features of one 1064 x 1064 window (a 1024 tile with its
// margins) of the textured scene in two photos one EV apart, the second moved by a few pixels,
// matched with the tolerances of a 24 MP photo (600 x 400 px) and its per-tile budget of 41
// pairs. Figures: time per call, first call, and the ratio to a memcpy of the input bytes in
// the same run. One core.
//
// Goal: matching a small share of the alignment's time (bench/align_pipeline.cpp): a few
// milliseconds a window.
//
// Measured (8-core shared build machine, Release, under load): 4.7 to 5.9 ms a call on 1310 + 1308
// features, memcpy ratio about 250 (the 64-float distance runs in eight float lanes, AVX2 clone).
#include <benchmark/benchmark.h>

#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "bench/bench_timing.h"
#include "tests/ImagingLibs/reglib/reglib_fixtures.h"

namespace {

using lvbench::memcpy_seconds;

struct FeatureList {
    std::vector<int> x, y, code;
    std::vector<float> desc;
    int n = 0;
};

FeatureList detect(const std::vector<uint8_t>& grey, int w, int h) {
    FeatureList f;
    f.x.resize(kMaxFeaturesPerTile);
    f.y.resize(kMaxFeaturesPerTile);
    f.code.resize(kMaxFeaturesPerTile);
    f.desc.resize(size_t(kMaxFeaturesPerTile) * kDescriptorLength);
    f.n = lvdetect(1, w, h, kMaxFeaturesPerTile - 1, 0, 0, grey.data(), nullptr, f.x.data(),
                   f.y.data(), f.code.data(), f.desc.data());
    return f;
}

void BM_find_paires(benchmark::State& state) {
    // The textured scene fills a window with features up to the detector's 1310; the second
    // photo sees it 3 px right and 2 px down, one EV brighter (values doubled, clipped).
    const int n = 1064;
    const auto scene = reglibtest::textured_tile(n + 8, n + 8, 5);
    auto a = reglibtest::crop(scene, n + 8, 4, 4, n, n);
    auto b = reglibtest::crop(scene, n + 8, 1, 2, n, n);
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(v > 127 ? 255 : 2 * v);
    const FeatureList ref = detect(a, n, n), cur = detect(b, n, n);
    const int budget = 41, tolX = 600, tolY = 400;
    std::vector<int32_t> xr(budget), yr(budget), xc(budget), yc(budget);
    std::vector<float> d(budget);
    int k = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        k = find_paires(budget, tolX, tolY, ref.n, ref.x.data(), ref.y.data(), ref.code.data(),
                        ref.desc.data(), cur.n, cur.x.data(), cur.y.data(), cur.code.data(),
                        cur.desc.data(), xr.data(), yr.data(), xc.data(), yc.data(), d.data());
    });
    const size_t bytes = size_t(ref.n + cur.n) * (kDescriptorLength * sizeof(float) + 12);
    state.counters["ms_per_call"] = t.perCall * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["ref_features"] = ref.n;
    state.counters["cur_features"] = cur.n;
    state.counters["pairs"] = k;
    state.counters["x_memcpy"] = t.perCall / memcpy_seconds(bytes);
}
BENCHMARK(BM_find_paires)->Unit(benchmark::kMillisecond);

}  // namespace
