// The Contrast Optimizer on the synthetic window scene at default settings, 8 threads: the
// full-size ToneMap run at 6000 x 4000 to 16 bits (work memory in the output allocation), the
// step-2 preview (same-core NO, work buffer given, 8 bits) and its same-core reuse with the
// midtone and saturation moved, at 880 x 589 and at 1537 x 1028, and the kernels co_map_scaling
// and co_final. Each beside a memcpy of the output's (or the map's) bytes measured in the same
// run; first_call_ms is the process's first call, call_ms the mean of the repeated calls.
//
// Run with --benchmark_filter=lv_tm_optimizer. Peak memory of a one-shot full-size run:
//   /usr/bin/time -v lv_bench --benchmark_filter=lv_tm_optimizer_full
//
// Goal: the full-size run within the whole job's time (bench/job_pipeline), the preview and
// its reuse under the step-2 preview's 100 ms.
//
// Figures on the 8-core VM, Release, shared with other builds (load average 3.5 to 6): keep
// run 880 x 589 17.8 to 18.1 ms, 1537 x 1028 51.5 to 55.1 ms; co_final 880 x 589 3.8 to
// 4.1 ms; full size 24 MP 1.19 s a call, first 1.46 s, peak resident 1.64 GB (the source, the
// output with its work memory, the zone maps 576 MB and the touched part of the
// precalculation scratch, levels 1 on: about 340 MB).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <QByteArray>

#include "bench/bench_timing.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/tonemap/tone_map.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"

namespace {

constexpr int kThreads = 8;

const QByteArray& scene(int w, int h) {
    static std::map<std::pair<int, int>, QByteArray> cache;
    QByteArray& a = cache[{w, h}];
    if (a.isNull()) {
        const std::vector<uint8_t> v = lvtest::make_scene_rgbe(w, h, kThreads);
        a = QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    }
    return a;
}

MethodSettings defaults() {
    MethodSettings s{};
    def_param(kMethodContrastOptimizer, &s);
    return s;
}

std::unique_ptr<ToneMap> tone(int w, int h, int bits, const MethodSettings& s) {
    auto tm = std::make_unique<ToneMap>([] { return std::optional<long long>(kThreads); });
    tm->setImageDimsFrom(image_dims_to_data({w, h, 3, 8, bits, w * 3}));
    tm->setTMParam3(QByteArray(reinterpret_cast<const char*>(&s), sizeof s));
    tm->setDocType(0);
    return tm;
}

void report(benchmark::State& state, const lvbench::CallTimes& t, size_t bytes) {
    const double m = lvbench::memcpy_seconds(bytes, 5);
    state.counters["memcpy_ms"] = m * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / m;
}

void BM_lv_tm_optimizer_full(benchmark::State& state, int w, int h, int bits) {
    const QByteArray& src = scene(w, h);
    bool ok = true;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const QByteArray out = tone(w, h, bits, defaults())->optimizerToneMap(true, false, src, {});
        ok = ok && !out.isNull();
        benchmark::DoNotOptimize(out.constData());
    });
    if (!ok) state.SkipWithError("optimizerToneMap failed");
    report(state, t, size_t(w) * h * 3 * size_t(bits / 8));
}

void BM_lv_tm_optimizer_preview(benchmark::State& state, int w, int h, bool reuse) {
    const QByteArray& src = scene(w, h);
    const QByteArray zero(qsizetype(4 * pyram_len2(w, h)), '\0');
    auto keep = tone(w, h, 8, defaults());
    if (keep->optimizerToneMap(false, false, src, zero).isNull())
        state.SkipWithError("keep run failed");
    const QByteArray kept = keep->tm3WorkPreview();
    const float dr = keep->getTm3DR();
    MethodSettings moved = defaults();
    moved[8] = 3;
    moved[13] = 4;
    bool ok = true;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        QByteArray out;
        if (reuse) {
            auto tm = tone(w, h, 8, moved);
            tm->setTm3DR(dr);
            out = tm->optimizerToneMap(false, true, src, kept);
        } else {
            out = tone(w, h, 8, defaults())->optimizerToneMap(false, false, src, zero);
        }
        ok = ok && !out.isNull();
        benchmark::DoNotOptimize(out.constData());
    });
    if (!ok) state.SkipWithError("optimizerToneMap failed");
    report(state, t, size_t(w) * h * 3);
}

// The linear luminance of the scene, as the collapse leaves it (its luminance, compressed).
std::vector<float> luminance(int w, int h) {
    const std::vector<float> rgb = lvtest::make_scene(w, h, kThreads);
    std::vector<float> l(size_t(w) * h);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] =
            std::sqrt(0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2]);
    return l;
}

DimParams dims(int w, int h, int bits) {
    DimParams d;
    init_dim_param(&d);
    d.width = w;
    d.height = h;
    d.bpsIn = 32;
    d.bpsOut = bits;
    d.rowOut = w * 3;
    return d;
}

OptimParams threads() {
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = kThreads;
    return o;
}

void BM_lv_tm_optimizer_co_map_scaling(benchmark::State& state, int w, int h) {
    const std::vector<float> lum = luminance(w, h);
    std::vector<float> map(lum.size(), 0.0f);
    const MethodSettings s = defaults();
    int rc = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        rc = co_map_scaling(s.slot, lum.data(), map.data(), dims(w, h, 16), threads());
        benchmark::DoNotOptimize(map.data());
    });
    if (rc != h) state.SkipWithError("co_map_scaling failed");
    report(state, t, map.size() * sizeof(float));
}

void BM_lv_tm_optimizer_co_final(benchmark::State& state, int w, int h, int bits) {
    const QByteArray& src = scene(w, h);
    std::vector<float> map = luminance(w, h);
    MethodSettings s = defaults();
    s[18] = 6.0f;
    co_map_scaling(s.slot, map.data(), map.data(), dims(w, h, bits), threads());
    std::vector<uint8_t> out(size_t(w) * h * 3 * size_t(bits / 8), 0);
    int rc = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        rc = co_final(nullptr, s.slot, nullptr, reinterpret_cast<const uint8_t*>(src.constData()),
                      map.data(), out.data(), 0.0f, dims(w, h, bits), threads());
        benchmark::DoNotOptimize(out.data());
    });
    if (rc != h) state.SkipWithError("co_final failed");
    report(state, t, out.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_lv_tm_optimizer_full, 24MP_16bit, 6000, 4000, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_lv_tm_optimizer_preview, keep_880x589, 880, 589, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_lv_tm_optimizer_preview, reuse_880x589, 880, 589, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_lv_tm_optimizer_preview, keep_1537x1028, 1537, 1028, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_lv_tm_optimizer_preview, reuse_1537x1028, 1537, 1028, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_lv_tm_optimizer_co_map_scaling, 24MP, 6000, 4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_lv_tm_optimizer_co_final, 24MP_16bit, 6000, 4000, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_lv_tm_optimizer_co_final, preview_8bit, 880, 589, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
