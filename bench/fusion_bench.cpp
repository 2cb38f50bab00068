// Exposure fusion at full size and at the step-2 preview size: the weights (fusion1), one reduce
// step, one photo's accumulation and the collapse of a 6000 x 4000 set, and the whole
// "Fusion/Natural" run (lv_fusion5) of five 24 MP 8-bit photos of the synthetic interior into
// 16-bit output, first and repeated calls, without and with the spare bytes of mem4fusion; and at
// 880 x 589 with 3 and 5 photos. Each figure stands beside a memcpy of the photos' bytes measured
// in the same run (counter ratio_to_memcpy). 8 threads.
//
// "Fusion/Interior" of the same five photos (first and repeated calls, without and with the spare
// bytes of mem4fusion type 2) and at 880 x 589 writes its pair over the first photos, so each of
// its calls starts with a copy of them back (about 10 ms at 24 MP, inside the figure).
//
// Run with --benchmark_filter=fusion.
//
// Goal: the full-size fusion within the whole job's time (bench/job_pipeline), the preview
// under the step-2 preview's 100 ms.
//
// Measured on this machine (8 cores of a Xeon, shared with other builds, load average 15 to
// 20): lv_fusion5 of five 24 MP photos 1.5 to 1.9 s first call and 0.8 to 1.2 s repeated, the
// preview 20 to 29 ms. Stages at 6000 x 4000: fusion1 200 to 450 ms, one reduce step 7 to
// 11 ms, one photo's accumulation 70 to 150 ms, the collapse 60 to 140 ms, the expand of one
// level on one thread 31 ms. fusion_pipeline gives whole-process times.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_timing.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"
#include "tests/support/bracket.h"

using namespace lv_fusion_internal;

namespace {

constexpr int kThreads = 8;

struct Set {
    int w = 0, h = 0, count = 0;
    std::vector<uint8_t> photos;
};

Set make_set(int w, int h, std::vector<double> evs) {
    Set s;
    s.w = w;
    s.h = h;
    s.count = int(evs.size());
    lvtest::BracketOptions o;
    o.evs = std::move(evs);
    s.photos = lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
    return s;
}

const Set& full_set() {
    static const Set s = make_set(6000, 4000, {-4, -2, 0, 2, 4});
    return s;
}

DimParams dims(const Set& s) {
    DimParams d;
    init_dim_param(&d);
    d.width = s.w;
    d.height = s.h;
    d.bpsIn = 8;
    d.bpsOut = 16;
    d.rowIn = d.rowOut = s.w * 3;
    return d;
}

OptimParams optim() {
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = kThreads;
    return o;
}

void report(benchmark::State& state, const lvbench::CallTimes& t, size_t refBytes) {
    const double ref = lvbench::memcpy_best_seconds(refBytes);
    state.counters["first_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_ms"] = ref * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / ref;
}

void BM_fusion1_5x24MP_8bit(benchmark::State& state) {
    const Set& s = full_set();
    std::vector<uint16_t> weights(size_t(s.count) * size_t(s.w) * size_t(s.h));
    MethodSettings st{};
    def_param(kMethodFusionNatural, &st);
    int32_t dark;
    const auto t = lvbench::time_calls(state, [&] {
        fusion1(kThreads, &st, s.count, s.w, s.h, 3, 8, 16, 0, s.photos.data(), nullptr, nullptr,
                &dark, weights.data());
    });
    report(state, t, s.photos.size());
}
BENCHMARK(BM_fusion1_5x24MP_8bit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One photo's pyramid work at 6000 x 4000: the reduce of level 0, the whole accumulation of
// one photo (its reduce steps included) and the collapse.
struct PyramidSet {
    int w = 6000, h = 4000, levels = fusion_levels(6000, 4000);
    size_t P = size_t(pyram_len2(6000, 4000));
    std::vector<uint16_t> photo, acc, weights;
    PyramidSet() : photo(P * 3), acc(P * 3, 32767), weights(P, 0) {
        const Set& s = full_set();
        for (size_t i = 0; i < size_t(w) * size_t(h) * 3; ++i)
            photo[i] = uint16_t(s.photos[size_t(2) * size_t(w) * size_t(h) * 3 + i] << 7);
        std::vector<uint16_t> all(size_t(s.count) * size_t(w) * size_t(h));
        MethodSettings st{};
        int32_t dark;
        fusion1(kThreads, &st, s.count, w, h, 3, 8, 16, 0, s.photos.data(), nullptr, nullptr, &dark,
                all.data());
        std::memcpy(weights.data(), all.data() + size_t(2) * size_t(w) * size_t(h),
                    size_t(w) * size_t(h) * 2);
        const PyramidLevels pl = pyramid_levels(w, h, levels);
        for (int l = 0; l + 1 < pl.count; ++l)
            fusion21a(kThreads, pl.w[size_t(l)], pl.h[size_t(l)], pl.w[size_t(l) + 1],
                      pl.h[size_t(l) + 1], 1, 16, 0, pl.offset[size_t(l)], pl.offset[size_t(l) + 1],
                      weights.data());
    }
};

PyramidSet& pyramid_set() {
    static PyramidSet p;
    return p;
}

void BM_fusion21a_step_24MP_rgb(benchmark::State& state) {
    PyramidSet& p = pyramid_set();
    const auto t = lvbench::time_calls(state, [&] {
        fusion21a(kThreads, p.w, p.h, (p.w + 1) / 2, (p.h + 1) / 2, 3, 16, 0, 0,
                  int64_t(p.w) * p.h * 3, p.photo.data());
    });
    report(state, t, size_t(p.w) * size_t(p.h) * 6);
}
BENCHMARK(BM_fusion21a_step_24MP_rgb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The expand of a 3000 x 2000 RGB level to 6000 x 4000 on one thread, row by row: 31 ms with the
// AVX2 clone against 35 ms for the plain loop (and 51 ms for one column at a time) here.
void BM_fusion_expand_24MP_rgb(benchmark::State& state) {
    PyramidSet& p = pyramid_set();
    std::vector<int32_t> J(size_t(p.w) * 3);
    const uint16_t* coarse = p.photo.data() + int64_t(p.w) * p.h * 3;
    const auto t = lvbench::time_calls(state, [&] {
        for (int y = 0; y < p.h; ++y)
            fusion_expand_row(coarse, (p.w + 1) / 2, (p.h + 1) / 2, 3, 0, y, p.w, J.data());
        benchmark::DoNotOptimize(J.data());
    });
    report(state, t, size_t(p.w) * size_t(p.h) * 6);
}
BENCHMARK(BM_fusion_expand_24MP_rgb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_fusion22_photo_24MP(benchmark::State& state) {
    PyramidSet& p = pyramid_set();
    const auto t = lvbench::time_calls(state, [&] {
        fusion22(kThreads, p.levels, p.w, p.h, 3, 16, 16, 0, p.weights.data(), p.photo.data(),
                 p.acc.data());
    });
    report(state, t, size_t(p.w) * size_t(p.h) * 6);
}
BENCHMARK(BM_fusion22_photo_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_fusion3_main_24MP(benchmark::State& state) {
    PyramidSet& p = pyramid_set();
    std::vector<uint16_t> out(size_t(p.w) * size_t(p.h) * 3);
    std::vector<uint16_t> acc = p.acc;
    MethodSettings st{};
    st[8] = 2;
    const auto t = lvbench::time_calls(state, [&] {
        std::memcpy(acc.data(), p.acc.data(), acc.size() * 2);  // the collapse works in place
        fusion3_main(kThreads, &st, p.levels, p.w, p.h, 3, 16, 16, p.w * 3, 0, 0, acc.data(),
                     out.data());
    });
    report(state, t, size_t(p.w) * size_t(p.h) * 6);
}
BENCHMARK(BM_fusion3_main_24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void natural(benchmark::State& state, const Set& s, bool spare, bool interior = false) {
    const DimParams d = dims(s);
    uint64_t spareBytes = 0;
    if (spare) mem4fusion(interior ? 2 : 1, s.count, 16, 16, &spareBytes, d);
    const size_t outBytes = size_t(2 * 3) * size_t(pyram_len2(s.w, s.h)) + size_t(spareBytes);
    auto out = alloc_work<uint16_t>(outBytes / 2 + 1);
    std::vector<uint8_t> photos = s.photos;
    std::vector<int32_t> list(size_t(s.count), -1);
    int result = 0;
    const auto t = lvbench::time_calls(state, [&] {
        MethodSettings st{};
        def_param(interior ? kMethodFusionInterior : kMethodFusionNatural, &st);
        // "Fusion/Interior" writes its pair over the first photos: start from the same set.
        if (interior)
            std::memcpy(photos.data(), s.photos.data(), photos.size() * 2 / size_t(s.count));
        result = lv_fusion5(nullptr, &st, nullptr, s.count, 16, 16, optim(), d, 0, nullptr, nullptr,
                            photos.data(), list.data(), nullptr, spareBytes, out.get());
    });
    if (result != 1) state.SkipWithError("lv_fusion5 failed");
    report(state, t, s.photos.size());
}

void BM_fusion_natural_5x24MP_8to16(benchmark::State& state) {
    release_work_cache();  // the first call meets fresh memory, as in a new process
    natural(state, full_set(), false);
}
BENCHMARK(BM_fusion_natural_5x24MP_8to16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_fusion_natural_5x24MP_8to16_spare(benchmark::State& state) {
    release_work_cache();
    natural(state, full_set(), true);
}
BENCHMARK(BM_fusion_natural_5x24MP_8to16_spare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_fusion_interior_5x24MP_8to16(benchmark::State& state) {
    release_work_cache();
    natural(state, full_set(), false, true);
}
BENCHMARK(BM_fusion_interior_5x24MP_8to16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_fusion_interior_5x24MP_8to16_spare(benchmark::State& state) {
    release_work_cache();
    natural(state, full_set(), true, true);
}
BENCHMARK(BM_fusion_interior_5x24MP_8to16_spare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_fusion_interior_preview_880x589(benchmark::State& state) {
    static const Set five = make_set(880, 589, {-4, -2, 0, 2, 4});
    natural(state, five, false, true);
}
BENCHMARK(BM_fusion_interior_preview_880x589)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

void BM_fusion_natural_preview_880x589(benchmark::State& state) {
    static const Set three = make_set(880, 589, {-2, 0, 2});
    static const Set five = make_set(880, 589, {-4, -2, 0, 2, 4});
    natural(state, state.range(0) == 3 ? three : five, false);
}
BENCHMARK(BM_fusion_natural_preview_880x589)
    ->Arg(3)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace
