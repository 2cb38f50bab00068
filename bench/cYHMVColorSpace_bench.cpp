// cYHMVColorSpace on the synthetic scene's XYZ image: XYZToYHMV (the renderer's preparation)
// and YHMVToRGB into a 16-bit sRGB bitmap (its final rendering, with the black and white
// points), at 6000 x 4000 and 880 x 589 on 1 and 8 threads, beside a memcpy of the bytes
// written (the YHMV image, 14 bytes a pixel, or the bitmap, 6).
//
// Goal: the Tone Balancer's colour conversions a small share of its render: under 100 ms at
// 24 MP on 8 threads, a few milliseconds at the preview size.
//
// Shared 8-core VM (AVX2), Release, load average about 16 from other builds, per call at
// 1 / 8 threads: XYZToYHMV 24 MP 70 / 26 ms, 880 x 589 1.5 ms; YHMVToRGB into 16 bits 24 MP
// 160 / 97 ms (table reads: scalar), 880 x 589 3.3 ms.
#include <benchmark/benchmark.h>

#include "bench/bench_timing.h"
#include "bench/tm_bench_scene.h"

using namespace TmEngine;

namespace {

void BM_cYHMV_XYZToYHMV(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const lvbench::TmScene& scene = lvbench::tm_scene(w, h);
    ThreadScope scope(int(state.range(2)));
    const cYHMVColorSpace yhmv;
    cBitmapU16T out(w, h, 7);
    const lvbench::CallTimes t = lvbench::time_calls(
        state, [&] { yhmv.XYZToYHMV(nullptr, nullptr, scene.xyz.get(), &out); });
    lvbench::tm_report(state, t, std::size_t(w) * h * 14);
}

void BM_cYHMV_YHMVToRGB16(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const lvbench::TmScene& scene = lvbench::tm_scene(w, h);
    ThreadScope scope(int(state.range(2)));
    const cYHMVColorSpace yhmv;
    cBitmapU16T image(w, h, 7);
    yhmv.XYZToYHMV(nullptr, nullptr, scene.xyz.get(), &image);
    cBitmapBGR16 out(w, h, eColorSpace_sRGB);
    cTransferLUT_F32I16 encode(out.GetColorSpace()->GetFromLinearTransfer());
    std::vector<float> contrast(65536);
    for (int i = 0; i < 65536; ++i)
        contrast[std::size_t(i)] = float(i) / 65535.0f;
    const cMatrix33 m =
        out.GetColorSpace()->GetFromPCSTransform() * cColorSpace_ProPhotoRGB().GetToPCSTransform();
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        yhmv.YHMVToRGB(&image, &out, encode.fCache, 1.0f, 0.001f, 0.9f, true, m, contrast.data(),
                       nullptr);
    });
    lvbench::tm_report(state, t, std::size_t(w) * h * 6);
}

}  // namespace

BENCHMARK(BM_cYHMV_XYZToYHMV)->Apply(lvbench::tm_sizes);
BENCHMARK(BM_cYHMV_YHMVToRGB16)->Apply(lvbench::tm_sizes);
