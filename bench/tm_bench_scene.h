// The synthetic scene of tests/support as the Tone Balancer's renderer sees it, made once per
// size for the engine's benchmarks: its XYZ image in the PCS (the scene's linear sRGB through
// the sRGB to-PCS matrix) and the log10 of its luminance with that plane's range.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "tests/support/scene.h"

namespace lvbench {

struct TmScene {
    std::unique_ptr<TmEngine::cBitmapXYZ32> xyz;
    std::vector<float> logLum;
    float logMin = 0, logMax = 0;
};

inline const TmScene& tm_scene(int width, int height) {
    static std::map<std::pair<int, int>, TmScene> cache;
    TmScene& s = cache[{width, height}];
    if (s.xyz) return s;
    const std::vector<float> rgb = lvtest::make_scene(width, height);
    const TmEngine::cMatrix33 m = TmEngine::cColorSpace_sRGB().GetToPCSTransform();
    s.xyz = std::make_unique<TmEngine::cBitmapXYZ32>(width, height);
    s.logLum.resize(std::size_t(width) * height);
    s.logMin = 1e30f;
    s.logMax = -1e30f;
    for (int y = 0; y < height; ++y) {
        float* row = s.xyz->GetImageData() + std::size_t(y) * std::size_t(s.xyz->fStride) / 4;
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            const TmEngine::cVector3 c =
                m * TmEngine::cVector3(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
            row[3 * x] = c.x;
            row[3 * x + 1] = c.y;
            row[3 * x + 2] = c.z;
            const float l = float(std::log10(double(std::max(c.y, std::ldexp(1.0f, -128)))));
            s.logLum[i] = l;
            s.logMin = std::min(s.logMin, l);
            s.logMax = std::max(s.logMax, l);
        }
    }
    return s;
}

/// Benchmark sizes: 24 MP and the preview, on 1 and 8 threads.
inline void tm_sizes(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair{6000, 4000}, std::pair{880, 589}})
        for (int threads : {1, 8})
            b->Args({size.first, size.second, threads});
    b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

/// first_call_ms, per_call_ms, memcpy_ms (a memcpy of `bytes`) and their ratio.
inline void tm_report(benchmark::State& state, const CallTimes& t, std::size_t bytes) {
    state.counters["first_call_ms"] = t.first * 1e3;
    state.counters["per_call_ms"] = t.perCall * 1e3;
    const double copy = memcpy_best_seconds(bytes);
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["ratio_to_memcpy"] = t.perCall / copy;
}

}  // namespace lvbench
