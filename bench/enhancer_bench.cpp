// The Details Enhancer's final stage and whole runs on the synthetic window scene: calc_tm3 at
// 6000 x 4000 to 16 bits and at 880 x 589 to 8 bits, ToneMap::enhancerToneMap at full size
// (YES, 16 bits) and as the step-2 preview (NO, 880 x 589, 8 bits), both smoothing modes, each
// beside a memcpy of the 96 MB PlanarRgbeImage source measured in the same run. first_call_ms
// is the process's first call, call_ms the mean of the repeated calls; 8 threads.
// minflt_per_call counts the minor page faults of one run; enhancer_breakdown times the stages
// of one full-size run.
//
// Run with --benchmark_filter='calc_tm3|enhancerToneMap'.
//
// Goal: the full-size run within the whole job's time (bench/job_pipeline), the preview under
// the step-2 preview's 100 ms.
//
// Figures on the 8-core Xeon VM, Release, shared with other jobs; memcpy of the 96 MB source
// 5 to 8 ms. At load average 4 to 5:
//   calc_tm3 24 MP to 16 bits 201 ms (first 264 ms); preview to 8 bits 6.4 ms. Of the 24 MP
//   call, glibc pow 42 % (two a pixel), log 14 % (two a pixel), the mapping's own code 26 %,
//   the normalisation 3 %.
//   enhancer_breakdown (mean of the first and one repeated call; the first call's work block
//   costs 264 ms of zeroing):
//     "Slider": stages 0 and 1 226 ms, stage 2 638 ms (conjugate gradients on 6 levels,
//     11 13 34 33 50 50 iterations finest first), final stage 302 ms, copies 29 ms; about
//     2,900 minor faults a run.
//     "Light": reduced solve 23 ms, stages 0 and 1 179 ms, starting solution 215 ms (the
//     enlargement and the logarithm of 24 M values, on one thread), stage 2 132 ms (one
//     V-cycle on 5 levels), final stage 287 ms, copies 25 ms; 700 to 1,200 minor faults a run.
// At load average 17:
//   enhancerToneMap full size, 16 bits: "Slider" 2.66 s (first call 3.57 s), "Light" (the
//   large-image path) 1.77 s (first 1.84 s); about 36,000 minor faults a run.
//   enhancerToneMap preview 880 x 589, 8 bits: "Slider" 52 ms, "Light" 49 ms.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>

#include "bench/bench_timing.h"
#include "imaging/core/work_memory.h"
#include "imaging/tonemap/enhancer.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/tonemap/tone_map.h"
#include "tests/support/rgbe_images.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kPreviewW = 880, kPreviewH = 589;
constexpr int kLargestPreviewW = 1824, kLargestPreviewH = 1221;
constexpr int kThreads = 8;

// The scene at w x h, made once per size.
const std::vector<uint8_t>& scene(int w, int h) {
    static std::map<std::pair<int, int>, std::vector<uint8_t>> made;
    auto [it, added] = made.try_emplace({w, h});
    if (added) it->second = lvtest::make_scene_rgbe(w, h);
    return it->second;
}

using lvbench::minor_faults;

void report(benchmark::State& state, const lvbench::CallTimes& t) {
    const double memcpySeconds = lvbench::memcpy_seconds(size_t(kW) * kH * 4, 5);
    state.counters["memcpy_96MB_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
}

// The final stage on a stage-2 solution of the scene (its luminance to the power 0.3, as a
// compressed luminance stands in for it: the work does not depend on the values).
void BM_calc_tm3(benchmark::State& state, int w, int h, int bits) {
    const std::vector<uint8_t>& src = scene(w, h);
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
    for (const uint8_t b : out)
        hash = (hash ^ b) * 16777619u;
    state.counters["out_fnv_low16"] = double(hash & 0xffff);
    state.counters["out_fnv_high16"] = double(hash >> 16);
}

void BM_enhancerToneMap(benchmark::State& state, int w, int h, int bits, bool full, float mode) {
    const std::vector<uint8_t>& v = scene(w, h);
    const QByteArray src(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    ToneMap tm([] { return std::optional<long long>(kThreads); });
    tm.setImageDimsFrom(image_dims_to_data({w, h, 3, 32, bits, w * 3}));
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

// The full-resolution run's breakdown: lv_tm_enhancer as ToneMap::enhancerToneMap calls it
// with YES (16 bits out, the large-image path in "Light" mode), on a zero-filled work block
// from the work allocator taken for every call, as the ToneMap run takes it. Prints each
// step's time and page faults once, and gives them as counters (ms).
void BM_enhancer_breakdown(benchmark::State& state, float mode, int w, int h, int bits) {
    const std::vector<uint8_t>& src = scene(w, h);
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    MethodSettings s{};
    def_param(kMethodDetailsEnhancer, &s);
    s[16] = mode;
    DimParams d;
    init_dim_param(&d);
    d.width = w;
    d.height = h;
    d.spp = 3;
    d.bpsIn = 32;
    d.bpsOut = bits;
    d.rowIn = d.rowOut = 3 * w;
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = kThreads;
    o.runMode = w == kW ? 1 : 0;
    int64_t plan[2];
    size_t total = 0;
    mem4enhancer(0, s.slot, plan, &total, d);
    EnhancerRunTimes sum{}, last{};
    int rc = 0, calls = 0;
    double allocSeconds = 0;
    long allocFaults = 0;
    struct Cpu {
        double user = 0, system = 0;
    } cpu;
    auto cpu_now = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return Cpu{double(u.ru_utime.tv_sec) + u.ru_utime.tv_usec * 1e-6,
                   double(u.ru_stime.tv_sec) + u.ru_stime.tv_usec * 1e-6};
    };
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const Cpu c0 = cpu_now();
        const auto t0 = std::chrono::steady_clock::now();
        const long f0 = minor_faults();
        WorkBuffer<uint8_t> work = alloc_work<uint8_t>(total, true);
        allocSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        allocFaults += minor_faults() - f0;
        if (!work) {
            rc = -4;
            return;
        }
        LogLumStats st{};
        rc = lv_tm_enhancer(0, s.slot, nullptr, &st, table.data(), nullptr, d, o, nullptr,
                            src.data(), work.get(), &last);
        for (int i = 0; i < EnhancerRunTimes::kSteps; ++i) {
            sum.seconds[i] += last.seconds[i];
            sum.faults[i] += last.faults[i];
        }
        ++calls;
        const Cpu c1 = cpu_now();
        cpu.user += c1.user - c0.user;
        cpu.system += c1.system - c0.system;
        benchmark::DoNotOptimize(work.get());
    });
    if (rc <= 0) {
        state.SkipWithError("lv_tm_enhancer failed");
        return;
    }
    report(state, t);
    static const char* const kNames[EnhancerRunTimes::kSteps] = {
        "plan",    "reduced_solve", "input_copy",  "stages_0_1", "starting_solution",
        "stage_2", "copies",        "final_stage", "output_move"};
    double stepsTotal = 0;
    long faultsTotal = allocFaults;
    for (int i = 0; i < EnhancerRunTimes::kSteps; ++i) {
        stepsTotal += sum.seconds[i];
        faultsTotal += sum.faults[i];
    }
    std::printf("\nDetails Enhancer %s, %d x %d to %d bits, %d threads, mean of %d runs:\n",
                mode > 0.0f ? "\"Slider\"" : "\"Light\"", w, h, bits, kThreads, calls);
    std::printf("  %-18s %8.1f ms %9.0f faults\n", "work block", allocSeconds / calls * 1e3,
                double(allocFaults) / calls);
    for (int i = 0; i < EnhancerRunTimes::kSteps; ++i) {
        std::printf("  %-18s %8.1f ms %9.0f faults\n", kNames[i], sum.seconds[i] / calls * 1e3,
                    double(sum.faults[i]) / calls);
        state.counters[std::string(kNames[i]) + "_ms"] = sum.seconds[i] / calls * 1e3;
    }
    std::printf("  stage 2: %s, %d levels", last.slider ? "conjugate gradients" : "relaxation",
                last.levels);
    if (last.slider) {
        std::printf(", iterations finest first:");
        for (int i = 0; i < last.levels && i <= kEnhancerMaxLevels; ++i)
            std::printf(" %d (%.1f ms)", last.solve.iterations[i], last.solve.seconds[i] * 1e3);
    } else {
        std::printf(", %d V-cycles (%s)", last.largeImagePath ? 1 : 4,
                    last.largeImagePath ? "started from the reduced solution" : "from zero");
    }
    // The kernel's share of the CPU time of the runs (page faults are most of it here).
    const double kernelShare = cpu.user + cpu.system > 0 ? cpu.system / (cpu.user + cpu.system) : 0;
    std::printf("\n  total %.1f ms, %.0f minor faults a run; kernel time %.1f %% of the CPU time\n",
                (stepsTotal + allocSeconds) / calls * 1e3, double(faultsTotal) / calls,
                100.0 * kernelShare);
    state.counters["kernel_cpu_share_pct"] = 100.0 * kernelShare;
    state.counters["minflt_per_call"] = double(faultsTotal) / calls;
}

}  // namespace

BENCHMARK_CAPTURE(BM_enhancer_breakdown, enhancerToneMap_breakdown_24MP_16bit_slider, 1.0f, kW, kH,
                  16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_enhancer_breakdown, enhancerToneMap_breakdown_24MP_16bit_light, 0.0f, kW, kH,
                  16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
// The step-2 preview's largest level on the 3872 x 2592 job (what the window renders).
BENCHMARK_CAPTURE(BM_enhancer_breakdown, enhancerToneMap_breakdown_preview_1824x1221_8bit_slider,
                  1.0f, kLargestPreviewW, kLargestPreviewH, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_calc_tm3, 24MP_16bit, kW, kH, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_calc_tm3, preview_8bit, kPreviewW, kPreviewH, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_enhancerToneMap, full_24MP_16bit_slider, kW, kH, 16, true, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_enhancerToneMap, full_24MP_16bit_light, kW, kH, 16, true, 0.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_enhancerToneMap, preview_880x589_8bit_slider, kPreviewW, kPreviewH, 8, false,
                  1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_enhancerToneMap, preview_880x589_8bit_light, kPreviewW, kPreviewH, 8, false,
                  0.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
