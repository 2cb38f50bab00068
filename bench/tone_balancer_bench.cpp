// The Tone Balancer: lv_tm_balancer on the synthetic window scene as a 6000 x 4000
// PlanarRgbeImage with def_param's method-4 settings, 16-bit output and run mode 0 (so the
// measuring pass on the 1024 x 682 copy, the run-mode-1 render and the colour step all run),
// on 1 and 8 threads, beside a memcpy of the 144 MB output; at 880 x 589 with 8-bit output,
// lv_tm_balancer and the whole ToneMap run (the step-2 preview). first_call_ms is the
// process's first call, call_ms the mean of the repeated calls.
//
// Goal: the full-size run within the whole job's time (bench/job_pipeline), the preview under
// the step-2 preview's 100 ms.
//
// Run with --benchmark_filter=tone_balancer.
#include <benchmark/benchmark.h>

#include <vector>

#include <QByteArray>

#include "bench/bench_timing.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/tonemap/tone_map.h"
#include "tests/support/rgbe_images.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kPreviewW = 880, kPreviewH = 589;

const std::vector<uint8_t>& scene(int w) {
    static const std::vector<uint8_t> full = lvtest::make_scene_rgbe(kW, kH);
    static const std::vector<uint8_t> preview = lvtest::make_scene_rgbe(kPreviewW, kPreviewH);
    return w == kW ? full : preview;
}

using lvbench::minor_faults;

void BM_tone_balancer(benchmark::State& state, int w, int h, int bits) {
    const std::vector<uint8_t>& src = scene(w);
    DimParams dim;
    init_dim_param(&dim);
    dim.width = w;
    dim.height = h;
    dim.bpsIn = 32;
    dim.bpsOut = bits;
    dim.rowIn = dim.rowOut = w * 3;
    OptimParams optim;
    init_optim_param(&optim);
    optim.nbProc = int(state.range(0));
    std::vector<uint8_t> out(size_t(w) * h * 3 * size_t(bits / 8), 0);
    MethodSettings base{};
    def_param(kMethodToneBalancer, &base);
    int rc = 1;
    long faults = 0;
    int calls = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        MethodSettings s = base;
        const long f0 = minor_faults();
        rc = std::min(
            rc, lv_tm_balancer(0, s.slot, nullptr, nullptr, src.data(), out.data(), dim, optim));
        faults += minor_faults() - f0;
        ++calls;
        benchmark::DoNotOptimize(out.data());
    });
    if (rc != 1) state.SkipWithError("lv_tm_balancer failed");
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["memcpy_out_ms"] = lvbench::memcpy_seconds(out.size(), 3) * 1e3;
    state.counters["minflt_per_call"] = double(faults) / calls;
}

void BM_tone_balancer_ToneMap(benchmark::State& state, int w, int h, int bits) {
    const std::vector<uint8_t>& v = scene(w);
    const QByteArray src(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    MethodSettings s{};
    def_param(kMethodToneBalancer, &s);
    ToneMap tm([] { return std::optional<long long>(8); });
    tm.setImageDimsFrom(image_dims_to_data({w, h, 3, 8, bits, w * 3}));
    tm.setTMParam4(QByteArray(reinterpret_cast<const char*>(&s), sizeof s));
    tm.setDocType(0);
    bool ok = true;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const QByteArray out = tm.balancerTonemapped(false, src);
        ok = ok && !out.isNull();
        benchmark::DoNotOptimize(out.constData());
    });
    if (!ok) state.SkipWithError("balancerTonemapped failed");
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
}

}  // namespace

BENCHMARK_CAPTURE(BM_tone_balancer, 24MP_16bit, kW, kH, 16)
    ->Arg(8)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_tone_balancer, preview_880x589_8bit, kPreviewW, kPreviewH, 8)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_tone_balancer_ToneMap, preview_880x589_8bit, kPreviewW, kPreviewH, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
