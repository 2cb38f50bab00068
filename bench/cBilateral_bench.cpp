// cBilateral::Filter_Fast on the log10 luminance of the synthetic scene with the renderer's
// default sigmas (2.5 % of the longer side, 0.32), no post-blur, at 6000 x 4000 and 880 x 589
// on 1 and 8 threads, beside a memcpy of the plane; and FastGaussianBlur of the same plane at
// the sigma of a post-blur strength of 1 (longer side / 3000).
//
// Goal: the Tone Balancer's base layer a small share of its render: well under 100 ms at 24 MP
// on 8 threads, a few milliseconds at the preview size.
//
// Shared 8-core VM (AVX2), Release, load average about 16 from other builds, per call at
// 1 / 8 threads: Filter_Fast 24 MP 174 / 57 ms (splat and slice; the grid blur is small),
// 880 x 589 3.6 / 3.2 ms (one band); FastGaussianBlur 24 MP 225 / 106 ms, 880 x 589 3.3 ms.
#include <benchmark/benchmark.h>

#include "bench/bench_timing.h"
#include "bench/tm_bench_scene.h"

using namespace TmEngine;

namespace {

void BM_cBilateral_Filter_Fast(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const lvbench::TmScene& scene = lvbench::tm_scene(w, h);
    ThreadScope scope(int(state.range(2)));
    std::vector<float> base(scene.logLum.size());
    const float sigmaS = float(std::max(w, h)) * 0.001f * 25.0f;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        cBilateral::Filter_Fast(nullptr, nullptr, scene.logLum.data(), base.data(), w, h, sigmaS,
                                0.32f, scene.logMin, scene.logMax, 0.0f, false);
    });
    lvbench::tm_report(state, t, base.size() * sizeof(float));
}

void BM_cBilateral_FastGaussianBlur(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const lvbench::TmScene& scene = lvbench::tm_scene(w, h);
    ThreadScope scope(int(state.range(2)));
    std::vector<float> out(scene.logLum.size());
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        cBilateral::FastGaussianBlur(scene.logLum.data(), out.data(), w, h,
                                     float(std::max(w, h)) * 0.00033333333f);
    });
    lvbench::tm_report(state, t, out.size() * sizeof(float));
}

}  // namespace

BENCHMARK(BM_cBilateral_Filter_Fast)->Apply(lvbench::tm_sizes);
BENCHMARK(BM_cBilateral_FastGaussianBlur)->Apply(lvbench::tm_sizes);
