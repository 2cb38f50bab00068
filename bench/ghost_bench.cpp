// Ghost handling at full size: lv_ghost_detect on five 6000 x 4000 8-bit photos
// of the synthetic interior (EV -4 to +4 in 2-stop steps, sRGB response) with a
// square that moves in the middle photo, then lv_deghost_with_bracket of their merge
// with the middle photo as the one base photo and the bracket for clipped pixels, as
// the merge object runs them. The merge and the buffers are made outside the timed
// region; a memcpy of the five photos (360 MB) is measured in the same run (counter
// ratio_to_memcpy). Both calls run on the caller's thread apart from row bands that
// change no byte.
//
// Run with --benchmark_filter=ghost.
//
// Goal: with ghost removal turned on, the whole job still within its time on 8 cores
// (bench/job_pipeline).
//
// Measured on this machine (8 threads of a Xeon, shared with other builds, load average 13):
// call_ms 1310, first call 1550 (detection 250, removal 980), memcpy_ms 23.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/merge/merge.h"
#include "tests/support/bracket.h"

namespace {

constexpr int kW = 6000, kH = 4000, kCount = 5, kBase = 2;

struct Set {
    std::vector<uint8_t> stack;
    std::vector<float> ev;
    std::vector<uint8_t> merged;
};

const Set& photo_set() {
    static const Set set = [] {
        Set s;
        lvtest::BracketOptions o;
        o.evs = {-4, -2, 0, 2, 4};
        lvtest::MovingObject square;
        square.rgb = {0.05f, 0.10f, 0.40f};
        square.halfWidth = 0.06;
        square.halfHeight = 0.09;
        square.centres = {{0.25, 0.65}, {0.25, 0.65}, {0.5, 0.65}, {0.25, 0.65}, {0.25, 0.65}};
        o.object = square;
        s.stack = lvtest::stacked_photos8(lvtest::make_bracket(kW, kH, o));
        for (double e : o.evs)
            s.ev.push_back(float(std::exp2(e)));
        s.merged.assign(size_t(kW) * kH * 4, 0);
        std::vector<float> curve(256), ev = s.ev;
        MergeStats stats{};
        lv_hdr_merge(nullptr, 0, kCount, kW, kH, 3, -1.0f, 8, 0, curve.data(), ev.data(),
                     s.stack.data(), &stats, s.merged.data());
        return s;
    }();
    return set;
}

void BM_ghost_detect_and_deghost_5x24MP_8bit(benchmark::State& state) {
    const Set& s = photo_set();
    const size_t pixels = size_t(kW) * kH;
    std::vector<uint8_t> mask(ghost_mask_bytes(kW, kH));
    const int n = int(std::log2(double(std::min(kW, kH)))) - 1;
    const long pyramidLength = long(ghost_pyramid_length(kW, kH, n));
    std::vector<uint8_t> photos(pixels * 7), out(size_t(3 * pyramidLength * 4));
    float params[kDeghostParamCount] = {70.0f};
    float stats[3];
    int detected = 0, removed = 0;
    double detectSeconds = 0, removeSeconds = 0;
    auto call = [&] {
        // The holders' zero-filling is outside the measured work of the calls but
        // inside the loop, as the merge object does it.
        std::memset(mask.data(), 0, mask.size());
        std::vector<float> ev = s.ev;
        const auto t0 = lvbench::Clock::now();
        detected = lv_ghost_detect(params, kCount, kW, kH, 3, 8, -1.0f, 0, ev.data(),
                                   s.stack.data(), mask.data());
        detectSeconds = lvbench::seconds_since(t0);
        std::memcpy(photos.data(), s.stack.data() + size_t(kBase) * pixels * 3, pixels * 3);
        std::memcpy(photos.data() + pixels * 3, s.merged.data(), pixels * 4);
        std::memset(out.data(), 0, out.size());
        const float baseEv = s.ev[kBase];
        OptimParams optim{};
        const auto t1 = lvbench::Clock::now();
        const int basePhoto = kBase;
        GhostBracket bracket;
        bracket.count = kCount;
        bracket.photos = s.stack.data();
        bracket.ev = s.ev.data();
        bracket.basePhoto = &basePhoto;
        removed = lv_deghost_with_bracket(nullptr, params, 2, kW, kH, 0, optim, 0, 3, 32, 32, 16,
                                          32, pyramidLength, 0, &baseEv, photos.data(), nullptr,
                                          mask.data(), stats, out.data(), &bracket);
        removeSeconds = lvbench::seconds_since(t1);
        benchmark::DoNotOptimize(out.data());
    };
    const double memcpySeconds = lvbench::memcpy_seconds(s.stack.size(), 5);
    const lvbench::CallTimes t = lvbench::time_calls(state, call);
    if (detected <= 0 || removed <= 0) state.SkipWithError("ghost handling failed");
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["last_detect_ms"] = detectSeconds * 1e3;
    state.counters["last_deghost_ms"] = removeSeconds * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;
}

}  // namespace

BENCHMARK(BM_ghost_detect_and_deghost_5x24MP_8bit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
