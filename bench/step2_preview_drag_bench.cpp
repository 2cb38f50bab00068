// The step-2 preview under a dragged slider, as a hand meets it: with the continuous refresh on,
// one slider position every 17 ms (a steady 60 Hz hand) or every 40 ms for 1.5 s, each stored and
// handed to the render thread without waiting for its picture, the GUI thread running its
// events in between as the window's loop does; then the release, a refresh at rest. Each drag is
// the first at its zoom level (the draft's buffers and pyramid are made while it runs). Each row
// gives the pictures shown per second during the drag (pictures_per_s), the time from the
// release to the sharp picture (release_ms, the row's timed figure) and the time of one draft
// waited for (draft_ms, the median of five after one that may compute a pyramid).
//
// The goal, in each row's label: pictures shown during every drag, at least 0.8 x the smaller of
// the hand's rate and 1000 / draft_ms a second (a preview that renders slower than the hand
// shows each render as it ends). The label gives the machine's load beside it.
//
// Arguments: method, zoom level (99: the largest allowed), photos (0: 3872 x 2592; 1:
// 6000 x 4000), the slot the slider moves (for "Contrast Optimizer", 0 changes the core and so
// the pyramid, 13 the colours only) and the hand's step in ms.
//
// Run with --benchmark_filter=step2_preview.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adjust/image_adjustment_controller.h"
#include "bench/bench_timing.h"
#include "bench/step2_bench_job.h"
#include "objects/tonemap/tone_map.h"
#include "tests/platform/gui_application.h"
#include "tests/support/step2_job.h"

namespace {

constexpr double kDragSeconds = 1.5;

void BM_step2_preview_drag(benchmark::State& state) {
    const int method = int(state.range(0)), photos = int(state.range(2));
    const int slot = int(state.range(3)), stepMs = int(state.range(4));
    std::string missing;
    lvbench::Step2BenchJob* job =
        lvbench::step2BenchJob(photos == 1 ? QSize(6000, 4000) : QSize(), &missing);
    if (!job) {
        state.SkipWithError(missing.c_str());
        return;
    }
    ImageAdjustmentController controller(*job->defaults, job->centre,
                                         ToneMap::systemProcessorCount);
    controller.setRenderOnThread(true);
    int shown = 0;
    QObject::connect(&controller, &ImageAdjustmentController::previewRendered,
                     [&](const QImage& picture) { shown += picture.isNull() ? 0 : 1; });
    lvbench::openStep2(controller, *job, method, int(state.range(1)));

    // The slider's positions: small steps up and down around the slot's default, as a hand
    // moves it back and forth.
    const QByteArray defaults = controller.recordForMethod(method);
    float origin = 0;
    std::memcpy(&origin, defaults.constData() + slot * sizeof(float), sizeof origin);
    int position = 0;
    auto move = [&](bool continuous) {
        const int k = position++ % 20;
        const float value = origin + float(k < 10 ? k : 20 - k);
        QByteArray record = controller.recordForMethod(method);
        std::memcpy(record.data() + slot * sizeof(float), &value, sizeof value);
        controller.updateSettingValuesDicoMethod(method, record);
        controller.refreshPreview(continuous);
    };
    auto runEventsFor = [](double seconds) {
        const auto t0 = lvbench::Clock::now();
        lvtest::processEventsUntil([&] { return lvbench::seconds_since(t0) >= seconds; },
                                   int(seconds * 1000) + 1000);
    };

    // The picture at rest, then one draft's time, waited for.
    bool ok = controller.waitForPreview(120000);
    std::vector<double> drafts;
    for (int i = 0; i < 6 && ok; ++i) {
        const auto t0 = lvbench::Clock::now();
        move(true);
        ok = controller.waitForPreview(120000);
        if (i > 0) drafts.push_back(lvbench::seconds_since(t0));
    }
    ok = ok && (move(false), controller.waitForPreview(120000));
    if (!ok || drafts.empty()) {
        state.SkipWithError("no picture");
        return;
    }
    std::nth_element(drafts.begin(), drafts.begin() + drafts.size() / 2, drafts.end());
    const double draftMs = drafts[drafts.size() / 2] * 1e3;

    double pictures = 0, release = 0;
    int drags = 0, dragsWithout = 0;
    for (auto _ : state) {
        // Each drag is the first at its zoom level: the draft's buffers and pyramid are made
        // during the drag, as after opening the window or zooming.
        controller.changeBasePreviewSizeTo(controller.previewSizeLevel());
        shown = 0;
        const auto start = lvbench::Clock::now();
        for (int i = 0; lvbench::seconds_since(start) < kDragSeconds; ++i) {
            move(true);
            // The next position comes at its time, whatever the renders do.
            runEventsFor(std::max(0.0, (i + 1) * stepMs * 1e-3 - lvbench::seconds_since(start)));
        }
        const int during = shown;
        const auto released = lvbench::Clock::now();
        move(false);
        if (!controller.waitForPreview(120000)) {
            state.SkipWithError("no picture after the release");
            return;
        }
        const double toSharp = lvbench::seconds_since(released);
        state.SetIterationTime(toSharp);
        pictures += during / kDragSeconds;
        release += toSharp;
        ++drags;
        if (during == 0) ++dragsWithout;
    }
    const double perSecond = pictures / drags;
    const double goal = 0.8 * std::min(1000.0 / stepMs, 1000.0 / draftMs);
    state.counters["pictures_per_s"] = perSecond;
    state.counters["goal_per_s"] = goal;
    state.counters["draft_ms"] = draftMs;
    state.counters["release_ms"] = release / drags * 1e3;
    state.counters["hand_hz"] = 1000.0 / stepMs;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char label[96];
    std::snprintf(label, sizeof label, "goal %.0f/s %s, load %.1f", goal,
                  dragsWithout == 0 && perSecond >= goal ? "met" : "MISSED", load[0]);
    state.SetLabel(label);
}

void DragArgs(benchmark::internal::Benchmark* b) {
    for (int stepMs : {17, 40}) {
        for (int level : {0, 99}) {
            b->Args({1, level, 1, 0, stepMs});   // "Details Enhancer"
            b->Args({3, level, 1, 0, stepMs});   // "Contrast Optimizer", a core slider
            b->Args({3, level, 1, 13, stepMs});  // and a colour slider
            b->Args({10, level, 1, 0, stepMs});  // "Fusion/Natural"
            b->Args({15, level, 1, 1, stepMs});  // "Fusion/Interior"
            b->Args({2, level, 1, 0, stepMs});   // "Tone Compressor", the reference
        }
        b->Args({3, 1, 0, 13, stepMs});  // a colour slider on 10 MP photos, level 1
    }
}
BENCHMARK(BM_step2_preview_drag)
    ->Apply(DragArgs)
    ->ArgNames({"method", "level", "photos", "slot", "step_ms"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace
