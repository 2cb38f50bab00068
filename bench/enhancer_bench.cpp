// The Details Enhancer's final stage and whole runs on the synthetic window scene: calc_tm3 at
// 6000 x 4000 to 16 bits and at 880 x 589 to 8 bits, ToneMap::enhancerToneMap at full size
// (YES, 16 bits) and as the step-2 preview (NO, 880 x 589, 8 bits), both smoothing modes, each
// beside a memcpy of the 96 MB PlanarRgbeImage source measured in the same run. first_call_ms
// is the process's first call, call_ms the mean of the repeated calls; 8 threads.
// minflt_per_call counts the minor page faults of one run.
//
// Run with --benchmark_filter='calc_tm3|enhancerToneMap'. Figures on the 8-core Xeon VM,
// Release, shared with other jobs (load average 17); memcpy of the 96 MB source 5 to 8 ms:
//   calc_tm3 24 MP to 16 bits: 838 ms a call (first 873 ms); preview to 8 bits: 24 ms.
//   calc_tm3 after the speed-up (normalisation in row bands, the logarithm of the luminance
//   only where a setting reads it, the saturation power 0.5 as a square root), same output
//   bytes (out_fnv_* unchanged), measured back to back at load average 5:
//     before 337 ms (first 364 ms), preview 9.9 ms; after 201 ms (first 264 ms), preview 6.4 ms.
//   Where the time of the 24 MP call now goes (perf): glibc pow 42 % (two a pixel: the
//   global curve's 0.23 and p powers), log 14 % (two a pixel), the mapping's own code 26 %
//   (mostly waiting on its double division and the three square roots), the normalisation 3 %.
//   enhancerToneMap full size, 16 bits: "Slider" 2.66 s (first call 3.57 s), "Light" (the
//   large-image path) 1.77 s (first 1.84 s); about 36,000 minor faults a run.
//   enhancerToneMap preview 880 x 589, 8 bits: "Slider" 52 ms, "Light" 49 ms.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>
#include <vector>

#include <QByteArray>

#include "bench/bench_timing.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/tonemap/tone_map.h"
#include "tests/support/rgbe_images.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kPreviewW = 880, kPreviewH = 589;
constexpr int kThreads = 8;

const std::vector<uint8_t>& scene(int w) {
    static const std::vector<uint8_t> full = lvtest::make_scene_rgbe(kW, kH);
    static const std::vector<uint8_t> preview = lvtest::make_scene_rgbe(kPreviewW, kPreviewH);
    return w == kW ? full : preview;
}

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void report(benchmark::State& state, const lvbench::CallTimes& t) {
    const double memcpySeconds = lvbench::memcpy_seconds(size_t(kW) * kH * 4, 5);
    state.counters["memcpy_96MB_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
}

// The final stage on a stage-2 solution of the scene (its luminance to the power 0.3, as a
// compressed luminance stands in for it: the work does not depend on the values).
void BM_calc_tm3(benchmark::State& state, int w, int h, int bits) {
    const std::vector<uint8_t>& src = scene(w);
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    MethodSettings s{};
    def_param(kMethodDetailsEnhancer, &s);
    DimParams d;
    init_dim_param(&d);
    d.width = w;
    d.height = h;
    d.bpsIn = 32;
    d.bpsOut = bits;
    d.rowIn = d.rowOut = 3 * w;
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = kThreads;
    const size_t n = size_t(w) * h;
    std::vector<float> solution(n), values(n);
    LogLumStats st{};
    st[0] = 0.05f;
    st[1] = 2000.0f;
    st[2] = 1e-4f;
    st[3] = -3.0f;
    st[4] = -5.0f;
    st[5] = 0.5f;
    st[6] = 2.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* row = src.data() + size_t(y) * 4 * w;
            const float l = (0.2126f * row[x] + 0.7152f * row[w + x] + 0.0722f * row[2 * w + x]) *
                            table[row[3 * w + x]];
            solution[size_t(y) * w + x] = std::pow(l + 1e-6f, 0.3f);
        }
    std::vector<uint8_t> out(size_t(w) * h * 3 * size_t(bits / 8));
    int rc = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        std::memcpy(values.data(), solution.data(), n * 4);
        rc = calc_tm3(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr, 0, nullptr,
                      src.data(), values.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    });
    if (rc <= 0) state.SkipWithError("calc_tm3 failed");
    report(state, t);
    // A fingerprint of the output, so that a faster build can be shown to write the same bytes.
    uint32_t hash = 2166136261u;
    for (const uint8_t b : out) hash = (hash ^ b) * 16777619u;
    state.counters["out_fnv_low16"] = double(hash & 0xffff);
    state.counters["out_fnv_high16"] = double(hash >> 16);
}

void BM_enhancerToneMap(benchmark::State& state, int w, int h, int bits, bool full, float mode) {
    const std::vector<uint8_t>& v = scene(w);
    const QByteArray src(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    ToneMap tm([] { return std::optional<long long>(kThreads); });
    int32_t dims[13] = {w, h, 3, 32, bits, w * 3};
    tm.setImageDimsFrom(QByteArray(reinterpret_cast<const char*>(dims), sizeof dims));
    MethodSettings s{};
    def_param(kMethodDetailsEnhancer, &s);
    s[16] = mode;
    tm.setTMParam1(QByteArray(reinterpret_cast<const char*>(&s), sizeof s));
    tm.setDocType(0);
    bool ok = true;
    long faults = 0;
    int calls = 0;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const long f0 = minor_faults();
        const QByteArray out = tm.enhancerToneMap(full, src);
        faults += minor_faults() - f0;
        ++calls;
        ok = ok && !out.isNull();
        benchmark::DoNotOptimize(out.constData());
    });
    if (!ok) state.SkipWithError("enhancerToneMap failed");
    report(state, t);
    state.counters["minflt_per_call"] = double(faults) / calls;
}

}  // namespace

BENCHMARK_CAPTURE(BM_calc_tm3, 24MP_16bit, kW, kH, 16)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_calc_tm3, preview_8bit, kPreviewW, kPreviewH, 8)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK_CAPTURE(BM_enhancerToneMap, full_24MP_16bit_slider, kW, kH, 16, true, 1.0f)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_enhancerToneMap, full_24MP_16bit_light, kW, kH, 16, true, 0.0f)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_enhancerToneMap, preview_880x589_8bit_slider, kPreviewW, kPreviewH, 8, false, 1.0f)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_enhancerToneMap, preview_880x589_8bit_light, kPreviewW, kPreviewH, 8, false, 0.0f)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
