// The Tone Balancer engine's whole-bitmap conversions at 6000 x 4000 (24 MP) and at the
// preview size 880 x 589, on 1 and 8 threads: ColorTransform in place (the engine's entry
// turns every decoded image into the PCS with it: 288 MB at 24 MP), BGR16ToFloat3 and
// Float3ToBGR16 with the space's own tables. Each figure is printed beside a memcpy of the
// same bytes in the same run (memcpy_ms: the bytes the call writes); first_call_ms is the first
// call (the conversions write into a new destination), per_call_ms the repeated calls. Pixel
// blocks come from alloc_work (2 MiB pages for large blocks), as in the application.
//
// Goal: each conversion close to a memcpy of the bytes it writes (a few x at most).
//
// Shared 8-core VM (AVX2 clones used), Release, load average about 20 from other builds,
// per call at 1 / 8 threads: ColorTransform 24 MP 11.7 / 10.6 ms (0.7 x the memcpy of its
// 288 MB), BGR16ToFloat3 41 / 30 ms, Float3ToBGR16 57 / 39 ms; at 880 x 589 0.27, 0.87 and
// 1.2 ms (one band: below a quarter of a million pixels a band, starting threads costs more
// than it saves). First calls into fresh blocks: 8 to 56 ms at 24 MP.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "bench/bench_timing.h"
#include "imaging/core/core.h"

using namespace TmEngine;

namespace {

// The engine's pixel blocks through the application's work memory.
struct UseWorkMemory {
    UseWorkMemory() {
        cMemUtils::SetBlockFunctions(
            [](std::size_t bytes) { return alloc_work_bytes(bytes); },
            [](void* block, std::size_t bytes) { free_work_bytes(block, bytes); });
    }
};

void Use() {
    static UseWorkMemory once;
}

std::size_t RowsBytes(const cBitmap& b) {
    return std::size_t(b.fStride) * std::size_t(b.fHeight);
}

// A smooth scene in linear light with a little noise.
void FillXYZ(cBitmapXYZ32& b) {
    std::uint32_t noise = 12345;
    for (int y = 0; y < b.fHeight; ++y) {
        float* row = b.GetImageData() + std::size_t(y) * std::size_t(b.fStride) / 4;
        for (int x = 0; x < b.fWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const float base =
                float(x) / float(b.fWidth) * (0.3f + 0.7f * float(y) / float(b.fHeight));
            const float n = float(int(noise >> 24) - 128) / 32768.0f;
            row[3 * x] = base * 0.9f + n;
            row[3 * x + 1] = base + n;
            row[3 * x + 2] = base * 0.8f + n;
        }
    }
}

void FillBGR16(cBitmapBGR16& b) {
    std::uint32_t noise = 777;
    for (int y = 0; y < b.fHeight; ++y) {
        std::uint16_t* row = b.GetImageData() + std::size_t(y) * std::size_t(b.fStride) / 2;
        for (int i = 0; i < 3 * b.fWidth; ++i) {
            noise = noise * 1664525u + 1013904223u;
            row[i] = std::uint16_t(
                (std::uint32_t(i) * 65535u / std::uint32_t(3 * b.fWidth) + (noise >> 26)) & 0xFFFF);
        }
    }
}

void Report(benchmark::State& state, const lvbench::CallTimes& t, std::size_t bytes) {
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["per_call_ms"] = t.perCall * 1e3;
    const double copy = lvbench::memcpy_best_seconds(bytes);
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / copy;
}

// Args: width, height, threads.
void BM_cImageUtils_ColorTransformInPlace(benchmark::State& state) {
    Use();
    const int w = int(state.range(0)), h = int(state.range(1));
    ThreadScope scope(int(state.range(2)));
    const cMatrix33 m = cColorSpace_AdobeRGB98().GetToPCSTransform();
    cBitmapXYZ32 image(w, h);
    FillXYZ(image);
    const lvbench::CallTimes t =
        lvbench::time_calls(state, [&] { cImageUtils::ColorTransform(&image, m); });
    Report(state, t, RowsBytes(image));
}

void BM_cImageUtils_BGR16ToFloat3(benchmark::State& state) {
    Use();
    const int w = int(state.range(0)), h = int(state.range(1));
    ThreadScope scope(int(state.range(2)));
    cBitmapBGR16 src(w, h, eColorSpace_sRGB);
    FillBGR16(src);
    cTransferLUT_I16F32 table(src.GetColorSpace()->GetToLinearTransfer());
    const cMatrix33 m = src.GetColorSpace()->GetToPCSTransform();
    cBitmapXYZ32 dst(w, h);
    const lvbench::CallTimes t =
        lvbench::time_calls(state, [&] { cImageUtils::BGR16ToFloat3(&src, &dst, &table, m); });
    Report(state, t, RowsBytes(dst));
}

void BM_cImageUtils_Float3ToBGR16(benchmark::State& state) {
    Use();
    const int w = int(state.range(0)), h = int(state.range(1));
    ThreadScope scope(int(state.range(2)));
    cBitmapXYZ32 src(w, h);
    FillXYZ(src);
    cBitmapBGR16 dst(w, h, eColorSpace_sRGB);
    cTransferLUT_F32I16 table(dst.GetColorSpace()->GetFromLinearTransfer());
    const cMatrix33 m = dst.GetColorSpace()->GetFromPCSTransform();
    const lvbench::CallTimes t =
        lvbench::time_calls(state, [&] { cImageUtils::Float3ToBGR16(&src, &dst, &table, m); });
    Report(state, t, RowsBytes(dst));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair{6000, 4000}, std::pair{880, 589}})
        for (int threads : {1, 8})
            b->Args({size.first, size.second, threads});
    b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_cImageUtils_ColorTransformInPlace)->Apply(Sizes);
BENCHMARK(BM_cImageUtils_BGR16ToFloat3)->Apply(Sizes);
BENCHMARK(BM_cImageUtils_Float3ToBGR16)->Apply(Sizes);
