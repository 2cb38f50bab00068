// The Tone Compressor at full size and at the preview size: logMinMaxMoy, tm_simple and the
// whole ToneMap run (statistics, fresh zero-filled output, render) on the synthetic window
// scene as a 6000 x 4000 PlanarRgbeImage (96 MB) and at 880 x 589, each against a memcpy of
// the 96 MB source measured in the same run. first_call_ms is the process's first call,
// call_ms the mean of the repeated calls; 8 threads, as the application runs them.
//
// The whole run's output is fresh memory that the caller keeps: out_alloc_ms is what its
// allocation and zero fill cost alone (with the huge-page advice the run gives it), and
// out_alloc_plain_ms the same without the advice; minflt_per_call counts the minor page
// faults of one run.
//
// Goal: the full-size run within the whole job's time (bench/job_pipeline), the preview under
// the step-2 preview's 100 ms.
//
// Run with --benchmark_filter='logMinMaxMoy|tm_simple|compressorToneMap'. Figures on the
// 8-core Xeon VM with AVX-512, Release, shared with other jobs, at load average 10;
// cpu_ms_all_threads is the processor time of all threads, which the load does not change.
// memcpy of the 96 MB source 5 to 7 ms.
//   logMinMaxMoy 24 MP: 1 thread 132 ms; 8 threads 73 ms, cpu 137 ms; preview 880 x 589,
//   8 threads 1.9 ms.
//   tm_simple 24 MP to 16 bits: 1 thread 383 ms; 8 threads 102 ms, cpu 400 ms, of which pow
//   is about 60 %; preview to 8 bits, 8 threads 4.2 ms.
//   compressorToneMap full size, 16 bits: 242 ms a call, first call 164 ms, cpu 560 ms; its
//   fresh 144 MB output costs 10 to 15 ms with the huge-page advice and 62 to 67 ms without
//   (936 minor faults a run). Preview 880 x 589, 8 bits: 7.2 ms, cpu 14 ms.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <cstring>
#include <ctime>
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

const QByteArray& source(int w, int /*h*/) {
    static const QByteArray full = [] {
        const std::vector<uint8_t> v = lvtest::make_scene_rgbe(kW, kH);
        return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    }();
    static const QByteArray preview = [] {
        const std::vector<uint8_t> v = lvtest::make_scene_rgbe(kPreviewW, kPreviewH);
        return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    }();
    return w == kW ? full : preview;
}

const uint8_t* bytes(const QByteArray& a) {
    return reinterpret_cast<const uint8_t*>(a.constData());
}

std::vector<float> lut() {
    std::vector<float> t(256);
    exp_lut(t.data(), -8);
    return t;
}

using lvbench::minor_faults;

// Processor seconds of all threads since start, per call: what a call costs when the machine
// is shared with other work (the wall time then depends on the load).
double cpu_seconds(std::clock_t start, benchmark::State& state) {
    return double(std::clock() - start) / CLOCKS_PER_SEC / double(state.iterations() + 1);
}

void report(benchmark::State& state, const lvbench::CallTimes& t, double cpuSeconds) {
    state.counters["cpu_ms_all_threads"] = cpuSeconds * 1e3;
    const double memcpySeconds = lvbench::memcpy_seconds(size_t(kW) * kH * 4, 5);
    state.counters["memcpy_96MB_ms"] = memcpySeconds * 1e3;
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["call_ms"] = t.perCall * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / memcpySeconds;
}

void BM_logMinMaxMoy(benchmark::State& state, int w, int h) {
    const QByteArray& src = source(w, h);
    const std::vector<float> table = lut();
    const int threads = int(state.range(0));
    LogLumStats stats{};
    int rc = 0;
    const std::clock_t c0 = std::clock();
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        stats = LogLumStats{};
        rc = logMinMaxMoy(w, h, table.data(), bytes(src), &stats, threads);
        benchmark::DoNotOptimize(stats);
    });
    const double cpu = cpu_seconds(c0, state);
    if (rc != h) state.SkipWithError("logMinMaxMoy failed");
    report(state, t, cpu);
}

void BM_tm_simple(benchmark::State& state, int w, int h, int bits) {
    const QByteArray& src = source(w, h);
    const std::vector<float> table = lut();
    LogLumStats stats{};
    logMinMaxMoy(w, h, table.data(), bytes(src), &stats, kThreads);
    DimParams dim;
    init_dim_param(&dim);
    dim.width = w;
    dim.height = h;
    dim.bpsOut = bits;
    dim.rowOut = w * 3;
    OptimParams optim;
    init_optim_param(&optim);
    optim.nbProc = int(state.range(0));
    std::vector<uint8_t> out(size_t(w) * h * 3 * size_t(bits / 8),
                             0);  // warm, as the caller keeps it
    const MethodSettings s{};
    int rc = 0;
    const std::clock_t c0 = std::clock();
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        rc = tm_simple(s.slot, nullptr, &stats, table.data(), bytes(src), out.data(), dim, optim);
        benchmark::DoNotOptimize(out.data());
    });
    const double cpu = cpu_seconds(c0, state);
    if (rc <= 0) state.SkipWithError("tm_simple failed");
    report(state, t, cpu);
}

// Allocation and zero fill of a fresh output of `size` bytes, with or without the advice.
double fresh_output_seconds(size_t size, bool advise) {
    const auto t0 = lvbench::Clock::now();
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (advise) {
        constexpr uintptr_t kHuge = uintptr_t(2) << 20;
        const uintptr_t b = (reinterpret_cast<uintptr_t>(out.data()) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t e = (reinterpret_cast<uintptr_t>(out.data()) + size) & ~(kHuge - 1);
        if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
    }
    std::memset(out.data(), 0, size);
    benchmark::DoNotOptimize(out.data());
    return lvbench::seconds_since(t0);
}

void BM_compressorToneMap(benchmark::State& state, int w, int h, int bits) {
    const QByteArray& src = source(w, h);
    ToneMap tm([] { return std::optional<long long>(kThreads); });
    tm.setImageDimsFrom(image_dims_to_data({w, h, 3, 8, bits, w * 3}));
    tm.setParamToDefault();
    tm.setDocType(0);
    bool ok = true;
    long faults = 0;
    int calls = 0;
    const std::clock_t c0 = std::clock();
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        const long f0 = minor_faults();
        const QByteArray out = tm.compressorToneMap(true, src);
        faults += minor_faults() - f0;
        ++calls;
        ok = ok && !out.isNull();
        benchmark::DoNotOptimize(out.constData());
    });
    const double cpu = cpu_seconds(c0, state);
    if (!ok) state.SkipWithError("compressorToneMap failed");
    report(state, t, cpu);
    const size_t outBytes = size_t(w) * h * 3 * size_t(bits / 8);
    double advised = 0, plain = 0;
    for (int i = 0; i < 3; ++i) {
        advised += fresh_output_seconds(outBytes, true) / 3;
        plain += fresh_output_seconds(outBytes, false) / 3;
    }
    state.counters["out_alloc_ms"] = advised * 1e3;
    state.counters["out_alloc_plain_ms"] = plain * 1e3;
    state.counters["out_alloc_share"] = advised / t.perCall;
    state.counters["minflt_per_call"] = double(faults) / calls;
}

}  // namespace

BENCHMARK_CAPTURE(BM_logMinMaxMoy, 24MP, kW, kH)
    ->Arg(1)
    ->Arg(kThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_logMinMaxMoy, preview, kPreviewW, kPreviewH)
    ->Arg(kThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_tm_simple, 24MP_16bit, kW, kH, 16)
    ->Arg(1)
    ->Arg(kThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_tm_simple, preview_8bit, kPreviewW, kPreviewH, 8)
    ->Arg(kThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_compressorToneMap, full_24MP_16bit, kW, kH, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_compressorToneMap, preview_880x589_8bit, kPreviewW, kPreviewH, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
