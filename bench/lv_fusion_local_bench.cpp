// The local fusion pass of "Fusion/Interior" (lv_fusion_local) on a 6000 x 4000 8-bit pair into
// 16-bit output on 8 threads, first and repeated calls, without and with the spare area that
// holds all its work memory, and at the step-2 preview size 880 x 589; and two of its stages at
// 6000 x 4000: one reference pyramid (fusion_precalculate) and level 0 of the output pyramid
// (fusion_process_sampled_level). Each figure stands beside a memcpy of the pair's bytes in the
// same run (counter ratio_to_memcpy). The pair is the synthetic interior at EV 0 (the blend)
// and at EV -3 (the photo); the 24 MP run writes local_pair.ppm (blend and photo side by side)
// and local_out.ppm, both reduced to 1200 pixels wide.
//
// Run with --benchmark_filter=fusion_local.
//
// Goal: "Fusion/Interior" within the whole job's time (bench/job_pipeline) and its preview
// under the step-2 preview's 100 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"
#include "tests/support/bracket.h"

using namespace lv_fusion_internal;

namespace {

constexpr int kThreads = 8;

struct Pair {
    int w = 0, h = 0;
    std::vector<uint8_t> pair;  // blend, then photo
};

Pair make_pair(int w, int h) {
    Pair p;
    p.w = w;
    p.h = h;
    lvtest::BracketOptions o;
    o.evs = {0, -3};
    p.pair = lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
    return p;
}

const Pair& full_pair() {
    static const Pair p = make_pair(6000, 4000);
    return p;
}

DimParams dims(const Pair& p) {
    DimParams d;
    init_dim_param(&d);
    d.width = p.w;
    d.height = p.h;
    d.bpsOut = 16;
    d.rowIn = d.rowOut = p.w * 3;
    return d;
}

OptimParams optim() {
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = kThreads;
    return o;
}

MethodSettings settings() {
    MethodSettings s{};
    def_param(kMethodFusionInterior, &s);
    s[10] = 5.625f;
    s[18] = 1.0f;
    return s;
}

void report(benchmark::State& state, const lvbench::CallTimes& t, size_t refBytes) {
    const double ref = lvbench::memcpy_best_seconds(refBytes);
    state.counters["first_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_ms"] = ref * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / ref;
}

// An 8-bit RGB image reduced to at most 1200 pixels wide, written as a binary PPM.
void write_ppm(const std::string& path, const uint8_t* rgb, int w, int h) {
    int ow = w, oh = h;
    std::vector<uint8_t> small;
    const uint8_t* img = rgb;
    if (w > 1200) {
        ow = 1200;
        oh = std::max(2, int(int64_t(h) * 1200 / w));
        small.resize(size_t(ow) * size_t(oh) * 3);
        lv_downsample(w, h, w * 3, ow, oh, ow * 3, 3, 8, rgb, small.data());
        img = small.data();
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", ow, oh);
    std::fwrite(img, 1, size_t(ow) * size_t(oh) * 3, f);
    std::fclose(f);
}

void write_pictures(const Pair& p, const uint16_t* out) {
    const size_t n = size_t(p.w) * size_t(p.h) * 3;
    // Blend and photo side by side.
    std::vector<uint8_t> side(2 * n);
    for (int y = 0; y < p.h; ++y) {
        const size_t row = size_t(p.w) * 3;
        std::memcpy(side.data() + size_t(y) * 2 * row, p.pair.data() + size_t(y) * row, row);
        std::memcpy(side.data() + size_t(y) * 2 * row + row, p.pair.data() + n + size_t(y) * row,
                    row);
    }
    write_ppm("local_pair.ppm", side.data(), 2 * p.w, p.h);
    std::vector<uint8_t> eight(n);
    for (size_t i = 0; i < n; ++i)
        eight[i] = uint8_t(out[i] >> 8);
    write_ppm("local_out.ppm", eight.data(), p.w, p.h);
}

void local(benchmark::State& state, const Pair& p, bool spare, bool pictures) {
    const DimParams d = dims(p);
    const size_t P = size_t(pyram_len2(p.w, p.h));
    const size_t pixels = size_t(p.w) * size_t(p.h);
    // the weight pyramids, the reference pyramids and the expansion, each on a boundary
    const size_t spareBytes = spare ? carve_bytes({4 * P, 2 * 3 * 4 * P, 2 * 3 * pixels}) : 0;
    auto out = alloc_work<uint16_t>(3 * P);
    auto spareArea = alloc_work<uint8_t>(spareBytes);
    auto pyramid = alloc_work<int16_t>(spare ? 3 * P : 0);
    std::vector<uint8_t> pair = p.pair;
    const MethodSettings s = settings();
    int result = 0;
    const auto t = lvbench::time_calls(state, [&] {
        // The pass tones the pair in place; every call starts from the same pair.
        std::memcpy(pair.data(), p.pair.data(), pair.size());
        result = lv_fusion_local(2, nullptr, &s, 0, pair.data(), d, optim(), nullptr,
                                 spare ? pyramid.get() : nullptr, spareBytes,
                                 spare ? spareArea.get() : nullptr, out.get());
    });
    if (result < 1) state.SkipWithError("lv_fusion_local failed");
    if (pictures) write_pictures(p, out.get());
    report(state, t, p.pair.size());
}

void BM_fusion_local_24MP_8to16(benchmark::State& state) {
    release_work_cache();  // the first call meets fresh memory, as in a new process
    local(state, full_pair(), false, true);
}
BENCHMARK(BM_fusion_local_24MP_8to16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_fusion_local_24MP_8to16_spare(benchmark::State& state) {
    release_work_cache();
    local(state, full_pair(), true, false);
}
BENCHMARK(BM_fusion_local_24MP_8to16_spare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_fusion_local_preview_880x589(benchmark::State& state) {
    static const Pair p = make_pair(880, 589);
    local(state, p, false, false);
}
BENCHMARK(BM_fusion_local_preview_880x589)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// The inputs of the reference pyramids and the level processing of the 24 MP pair: weight
// pyramids and image pyramids as the pass builds them.
struct Stages {
    const Pair& p = full_pair();
    int m = 0;
    size_t P = 0;
    PyramidLevels pl;
    std::vector<uint16_t> weights;
    std::vector<uint8_t> images;
    std::vector<int16_t> refs;
    int32_t points[4], photoMean[4], blendMean[4];
    int64_t offsets[4];
    Stages() {
        P = size_t(pyram_len2(p.w, p.h));
        m = int(float(std::log(double(std::min(p.w, p.h))) * 1.4426950408889634)) - 1;
        pl = pyramid_levels(p.w, p.h, m);
        weights.assign(2 * P, 0);
        images.assign(2 * 3 * P, 0);
        const size_t n = size_t(p.w) * size_t(p.h) * 3;
        const LocalChannels ch = local_channels(3, 0);
        float bc[256], pc[256];
        local_tone_curves(0, 0, bc, pc);
        local_tone_weights(kThreads, ch, p.w, p.h, 0, 1, bc, pc, p.pair.data(), p.pair.data() + n,
                           weights.data(), weights.data() + P);
        for (int i = 0; i < 2; ++i) {
            std::memcpy(images.data() + size_t(i) * 3 * P, p.pair.data() + size_t(i) * n, n);
            for (int l = 0; l + 1 < pl.count; ++l) {
                const size_t L = size_t(l);
                lv_short_downsample(pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], 1, 0,
                                    size_t(pl.offset[L]), size_t(pl.offset[L + 1]),
                                    reinterpret_cast<int16_t*>(weights.data() + size_t(i) * P));
                lv_uchar_downsample(pl.w[L], pl.h[L], pl.w[L + 1], pl.h[L + 1], 3, 0,
                                    size_t(pl.offset[L] * 3), size_t(pl.offset[L + 1] * 3),
                                    images.data() + size_t(i) * 3 * P);
            }
        }
        const int R = fusion_stats(m, p.w, p.h, 3, nullptr, weights.data(), images.data(), 0,
                                   points, photoMean, blendMean, offsets);
        refs.assign(size_t(std::max(R, 1)) * 3 * P, 0);
    }
};

Stages& stages() {
    static Stages s;
    return s;
}

void BM_fusion_local_precalculate_24MP(benchmark::State& state) {
    Stages& s = stages();
    DimParams d = dims(s.p);
    int k = 0;
    while (k < 3 && s.photoMean[k] < 0)
        ++k;
    const auto t = lvbench::time_calls(state, [&] {
        fusion_precalculate(s.m, 0, s.weights.data(), s.p.pair.data(), s.points[k], d,
                            s.photoMean[k], s.blendMean[k], s.refs.data() + s.offsets[k]);
    });
    report(state, t, s.p.pair.size());
}
BENCHMARK(BM_fusion_local_precalculate_24MP)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_fusion_local_level0_24MP(benchmark::State& state) {
    Stages& s = stages();
    DimParams d = dims(s.p);
    const MethodSettings st = settings();
    std::vector<int16_t> level(size_t(s.p.w) * size_t(s.p.h) * 3);
    const auto t = lvbench::time_calls(state, [&] {
        fusion_process_sampled_level(s.p.w, s.p.h, 0, &st, 0, s.p.pair.data(), d, optim(), s.points,
                                     s.offsets, s.refs.data(), level.data());
    });
    report(state, t, s.p.pair.size());
}
BENCHMARK(BM_fusion_local_level0_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
