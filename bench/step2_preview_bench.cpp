// The step-2 preview's interactive refresh: the time from a stored control change to the picture
// ready for the view (the render through ToneMap or Fusion, the conversion from the photos'
// Adobe RGB (1998) profile to sRGB, and for "Contrast Optimizer" and fusion the smooth scaling to
// the preview size), per method, on the job fixture's synthetic interior (5 photos, so that fusion
// has its usual bracket). Each row gives two figures for the same kind of change: the refresh
// while a slider moves in the continuous mode (call_ms, the timed one: "Contrast Optimizer" and
// fusion render their draft at the photos' halving nearest the preview) and the refresh at rest,
// as a release, a typed value, a preset or a method change make it (rest_ms: at the halving at
// or above the preview, reduced to it). Beside them a memcpy of the shown bytes in the same run
// (counter ratio_to_memcpy).
//
// Arguments: method, zoom level (99: the largest allowed), photos (0: 3872 x 2592, buffers
// 1936 x 1296; 1: 6000 x 4000, buffers 3000 x 2000), for method 3 whether the change keeps the
// core settings (1: a core change computes the pyramid, untimed, and a same-core change is timed
// reusing it; 2: a run of same-core changes, every one timed, as while a colour slider moves:
// the pyramid computed once serves them all), and the form: 1
// the render thread (what the window does) with the hand-over to the GUI thread, 0 the render
// on the GUI thread (level 0 only, for comparison).
// The goal through the window's path is under 40 ms at level 0 (880 x 589, the starting level)
// and under 100 ms at larger levels, for every method, while a slider moves; each line's label
// gives its verdict and the machine's load beside it (the figures move with the load). Each
// render here is waited for; step2_preview_drag_bench.cpp moves a slider at a hand's pace.
//
// Run with --benchmark_filter=step2_preview.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "adjust/image_adjustment_controller.h"
#include "bench/bench_timing.h"
#include "bench/step2_bench_job.h"
#include "imaging/core/core.h"
#include "platform/defaults.h"
#include "platform/display_image.h"
#include "platform/notification_center.h"
#include "tests/support/step2_job.h"

namespace {

using Fixture = lvbench::Step2BenchJob;

// 0: the fixture's own job; 1: 24 MP photos. Null (and the benchmark skipped, saying what is
// missing) when the job cannot be made.
Fixture* fixture(int photos, benchmark::State& state) {
    std::string missing;
    Fixture* f = lvbench::step2BenchJob(photos == 1 ? QSize(6000, 4000) : QSize(), &missing);
    if (!f) state.SkipWithError(missing.c_str());
    return f;
}

using lvbench::minor_faults;

QByteArray withSlot(QByteArray record, int slot, float value) {
    std::memcpy(record.data() + slot * sizeof(float), &value, sizeof value);
    return record;
}

void BM_step2_preview(benchmark::State& state) {
    const int method = int(state.range(0)), photos = int(state.range(2));
    const int reuseMode = int(state.range(3));
    const bool reuse = reuseMode != 0;
    Fixture* job = fixture(photos, state);
    if (!job) return;
    Fixture& f = *job;
    const bool onThread = state.range(4) != 0;
    ImageAdjustmentController controller(*f.defaults, f.centre, ToneMap::systemProcessorCount);
    controller.setRenderOnThread(onThread);
    QImage delivered;
    QObject::connect(&controller, &ImageAdjustmentController::previewRendered,
                     [&](const QImage& picture) { delivered = picture; });
    lvbench::openStep2(controller, f, method, int(state.range(1)));
    // A change of slot 0 changes every method's core; slot 13 (saturation) only the colours.
    // Each change moves the slot to the next of five values around its default, so that the
    // moving and the resting changes, which alternate, each differ from their size's last.
    const QByteArray defaults = controller.recordForMethod(method);
    int step = 0;
    auto change = [&](int slot, bool continuous) {
        float value = 0;
        std::memcpy(&value, defaults.constData() + slot * sizeof(float), sizeof value);
        value += float(++step % 5);
        controller.updateSettingValuesDicoMethod(
            method, withSlot(controller.recordForMethod(method), slot, value));
        if (!onThread) return controller.refreshPreview(continuous);
        // The render thread: the picture is ready when the GUI thread has taken it.
        delivered = QImage();
        controller.refreshPreview(continuous);
        controller.waitForPreview(60000);
        return delivered;
    };
    bool ok = !change(0, true).isNull();
    double total = 0, first = -1;
    long faults = 0;
    for (auto _ : state) {
        if (reuseMode == 1)
            ok = ok && !change(0, true).isNull();  // computes the pyramid, not timed
        const long f0 = minor_faults();
        const auto t0 = lvbench::Clock::now();
        const QImage picture = change(reuse ? 13 : 0, true);
        const double t = lvbench::seconds_since(t0);
        faults += minor_faults() - f0;
        ok = ok && !picture.isNull();
        if (first < 0) first = t;
        total += t;
        state.SetIterationTime(t);
    }
    // The refresh at rest, timed apart: a drag renders its drafts one after another and the
    // picture at rest once, at its release (or a typed value, a preset, a method change do).
    ok = ok && !change(0, false).isNull();
    const int restRuns = int(std::clamp<int64_t>(state.iterations(), 3, 8));
    double totalRest = 0;
    for (int i = 0; i < restRuns; ++i) {
        if (reuseMode == 1) ok = ok && !change(0, false).isNull();
        const auto t1 = lvbench::Clock::now();
        ok = ok && !change(reuse ? 13 : 0, false).isNull();
        totalRest += lvbench::seconds_since(t1);
    }
    if (!ok) state.SkipWithError("no picture");
    const QSize shown = controller.previewSize();
    const QSize rendered = controller.renderedPreviewSize(true);
    const QSize rest = controller.renderedPreviewSize();
    const double ref = lvbench::memcpy_best_seconds(size_t(3) * shown.width() * shown.height());
    const double perCall = total / double(state.iterations());
    const double perRest = totalRest / double(restRuns);
    state.counters["width"] = rendered.width();
    state.counters["height"] = rendered.height();
    state.counters["rest_w"] = rest.width();
    state.counters["shown_w"] = shown.width();
    state.counters["first_ms"] = first * 1e3;
    state.counters["call_ms"] = perCall * 1e3;
    state.counters["rest_ms"] = perRest * 1e3;
    state.counters["memcpy_ms"] = ref * 1e3;
    state.counters["ratio_to_memcpy"] = perCall / ref;
    // Fresh pages faulted in a refresh (any thread): each costs more than the work in it.
    state.counters["minflt_per_call"] = double(faults) / double(state.iterations());
    const double goalMs = controller.previewSizeLevel() == 0 ? 40.0 : 100.0;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char label[96];
    std::snprintf(label, sizeof label, "goal %.0f ms %s, load %.1f", goalMs,
                  perCall * 1e3 <= goalMs ? "met" : "MISSED", load[0]);
    state.SetLabel(label);
}

// The display conversion alone at the preview size, from the photos' profile to sRGB.
void BM_step2_preview_display(benchmark::State& state) {
    Fixture* job = fixture(0, state);
    if (!job) return;
    Fixture& f = *job;
    const int w = 880, h = 589;
    const QByteArray samples(qsizetype(3) * w * h, char(100));
    const QByteArray& icc = f.job.profile;
    for (auto _ : state) {
        const QImage image = platform::imageForDisplay(
            reinterpret_cast<const uchar*>(samples.constData()), w, h, 3, 3 * w, icc);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["memcpy_ms"] = lvbench::memcpy_best_seconds(size_t(samples.size())) * 1e3;
}
BENCHMARK(BM_step2_preview_display)->Unit(benchmark::kMillisecond)->UseRealTime();

void Step2Args(benchmark::internal::Benchmark* b) {
    for (int photos : {0, 1}) {
        for (int level : {0, 1, 99}) {
            for (int method : {1, 2, 3, 4, 10, 15}) {
                for (int onThread : {0, 1}) {
                    // The GUI-thread form at level 0 only, for comparison.
                    if (!onThread && (level != 0 || photos != 0)) continue;
                    b->Args({method, level, photos, 0, onThread});
                    if (method == 3) b->Args({method, level, photos, 1, onThread});
                    if (method == 3 && onThread) b->Args({method, level, photos, 2, onThread});
                }
            }
        }
    }
}
BENCHMARK(BM_step2_preview)
    ->Apply(Step2Args)
    ->ArgNames({"method", "level", "photos", "reuse", "thread"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5);

}  // namespace
