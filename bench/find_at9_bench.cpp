// Fitting speed: find_at9 on the pairs of a 24 MP photo, 625 ranked (the aligner's cap for
// 6000 x 4000), a fifth of them outliers. Figures: time per call, first call, and the ratio to
// a memcpy of the pair lists in the same run. One core.
//
// Goal: the fits a small share of the alignment's time (bench/align_pipeline.cpp): tens of
// milliseconds a photo.
//
// Measured (8-core shared build machine, Release, under load): 35 ms a call on 656 pairs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "ImagingLibs/reglib/reglib.h"
#include "bench/bench_timing.h"
#include "tests/ImagingLibs/reglib/fit_fixtures.h"

namespace {

using lvbench::memcpy_seconds;

void BM_find_at9(benchmark::State& state) {
    const int w = 6000, h = 4000;
    const float truth[8] = {1.004f, 0.003f, 17.5f, -0.002f, 0.998f, -11.25f, 0.03f, -0.02f};
    const int cap = AlignmentContext::match_cap_for(w, h);
    const reglibtest::Pairs p = reglibtest::make_pairs(truth, w, h, 656, 0.2, 3);
    float T[8];
    int32_t doubtful = 0;
    float err = 0;
    // The fit writes a line per removal step to stderr; keep it out of the figures.
    std::fflush(stderr);
    const int savedStderr = dup(2);
    if (std::FILE* null = std::fopen("/dev/null", "w")) {
        dup2(fileno(null), 2);
        std::fclose(null);
    }
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        AlignmentContext ctx(cap);
        err = find_at9(w, h, p.n(), p.x1.data(), p.y1.data(), p.x2.data(), 110.0f, p.y2.data(),
                       p.dist.data(), T, 0, nullptr, 1, 2, 0, nullptr, &doubtful, &ctx);
    });
    std::fflush(stderr);
    if (savedStderr >= 0) {
        dup2(savedStderr, 2);
        close(savedStderr);
    }
    state.counters["ms_per_call"] = t.perCall * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["pairs"] = p.n();
    state.counters["ranked"] = cap;
    state.counters["mean_sq_error"] = err;
    state.counters["doubtful"] = doubtful;
    state.counters["x_memcpy"] = t.perCall / memcpy_seconds(size_t(p.n()) * 20);
}
BENCHMARK(BM_find_at9)->Unit(benchmark::kMillisecond);

}  // namespace
