// Feature detection speed: (a) one 1024 x 1024 grey tile of the textured scene; (b) the grey
// conversion and detection of all 24 windows of a 6000 x 4000 RGB photo, cut as the aligner
// cuts them (tiles of 1024, leftovers above 256 pixels as extra tiles, the grid centred,
// 20-pixel margins). Figures: time per tile or window, features found, first call, and the
// ratio to a memcpy of the same bytes measured in the same run. One core.
//
// Goal: detection a small share of the alignment's time (bench/align_pipeline.cpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "bench/bench_timing.h"
#include "tests/ImagingLibs/reglib/reglib_fixtures.h"

namespace {

using lvbench::Clock;
using lvbench::memcpy_seconds;
using lvbench::seconds_since;

struct Outputs {
    std::vector<int> x, y, code;
    std::vector<float> desc;
    Outputs()
        : x(kMaxFeaturesPerTile),
          y(kMaxFeaturesPerTile),
          code(kMaxFeaturesPerTile),
          desc(size_t(kMaxFeaturesPerTile) * kDescriptorLength) {}
    int detect(const uint8_t* grey, int w, int h) {
        return lvdetect(1, w, h, kMaxFeaturesPerTile - 1, 0, 0, grey, nullptr, x.data(), y.data(),
                        code.data(), desc.data());
    }
};

void BM_lvdetect_tile(benchmark::State& state) {
    const int n = 1024;
    const auto grey = reglibtest::textured_tile(n, n, 1);
    Outputs out;
    const auto t0 = Clock::now();
    int features = out.detect(grey.data(), n, n);
    const double first = seconds_since(t0);
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        features = out.detect(grey.data(), n, n);
        total += seconds_since(t);
        benchmark::DoNotOptimize(out.desc.data());
    }
    const double per = total / static_cast<double>(state.iterations());
    state.counters["ms_per_tile"] = per * 1e3;
    state.counters["first_call_ms"] = first * 1e3;
    state.counters["features"] = features;
    state.counters["x_memcpy"] = per / memcpy_seconds(grey.size());
}
BENCHMARK(BM_lvdetect_tile)->Unit(benchmark::kMillisecond);

// The windows of a w x h photo as the aligner cuts them: x0, y0, width, height.
struct Window {
    int x0, y0, w, h;
};

std::vector<Window> photo_windows(int w, int h) {
    const int tw = std::min(w, 1024), th = std::min(h, 1024);
    const int nx0 = w / tw, ny0 = h / th;
    const int nx = nx0 + (w - nx0 * tw > 256 ? 1 : 0);
    const int ny = ny0 + (h - ny0 * th > 256 ? 1 : 0);
    std::vector<int> xs, ys;
    for (int j = 0; j < nx * ny; ++j) {
        xs.push_back((j % nx) * tw);
        ys.push_back((j / nx) * th);
    }
    // Move the grid so that the last tile ends at the photo's edge, and centre it across.
    const int dy = h - th - ys.back();
    if (dy > 0)
        for (int& y : ys)
            y += dy;
    const int dx = w - tw - xs.back();
    if (dx >= 16)
        for (int& x : xs)
            x += dx / 2;
    std::vector<Window> out;
    for (size_t j = 0; j < xs.size(); ++j) {
        const int x = xs[j], y = ys[j];
        const int x0 = x > 20 ? x - 20 : x;
        int x1 = std::min(x + tw, w);
        if (x1 < w - 20) x1 += 20;
        const int y0 = y > 20 ? y - 20 : y;
        int y1 = std::min(y + th, h);
        if (y1 < h - 20) y1 += 20;
        out.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return out;
}

void BM_lvdetect_photo_windows(benchmark::State& state) {
    const int w = 6000, h = 4000, spp = 3;
    const auto photo = reglibtest::textured_rgb(w, h, 2);
    const auto windows = photo_windows(w, h);
    size_t maxBytes = 0;
    for (const Window& win : windows)
        maxBytes = std::max(maxBytes, size_t(win.w) * win.h * spp);
    std::vector<uint8_t> rgb(maxBytes), grey(maxBytes / spp);
    Outputs out;

    double greyTime = 0, detectTime = 0, memcpyTime = 0;
    long features = 0, passes = 0;
    auto one_pass = [&] {
        for (const Window& win : windows) {
            const size_t row = size_t(win.w) * spp;
            auto t = Clock::now();
            for (int r = 0; r < win.h; ++r)
                std::memcpy(rgb.data() + r * row,
                            photo.data() + (size_t(win.y0 + r) * w + win.x0) * spp, row);
            greyscale(win.w, win.h, spp, 8, 0, rgb.data(), grey.data());
            greyTime += seconds_since(t);
            t = Clock::now();
            features += out.detect(grey.data(), win.w, win.h);
            detectTime += seconds_since(t);
        }
        ++passes;
    };
    auto t0 = Clock::now();
    one_pass();
    const double first = seconds_since(t0);
    greyTime = detectTime = 0;
    features = passes = 0;
    for (auto _ : state)
        one_pass();
    for (const Window& win : windows)
        memcpyTime += memcpy_seconds(size_t(win.w) * win.h * spp);

    const double n = static_cast<double>(passes) * windows.size();
    const double perWindow = (greyTime + detectTime) / n;
    state.counters["windows"] = static_cast<double>(windows.size());
    state.counters["ms_per_window"] = perWindow * 1e3;
    state.counters["grey_ms"] = greyTime / n * 1e3;
    state.counters["detect_ms"] = detectTime / n * 1e3;
    state.counters["first_pass_ms_per_window"] = first / windows.size() * 1e3;
    state.counters["features_per_window"] = features / n;
    state.counters["x_memcpy"] = perWindow / (memcpyTime / windows.size());
}
BENCHMARK(BM_lvdetect_photo_windows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
