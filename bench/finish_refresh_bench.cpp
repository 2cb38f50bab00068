// Step 3 on a 6000 x 4000 16-bit finished picture: opening the window's state (the 8-bit step-3
// image and the first picture at the fit zoom), a preview refresh with "Medium Contrast", one
// with "Strong Sharpening" (after "Medium Contrast"), and the full-size refresh that Save runs
// on the 16-bit image. The controller runs without its widgets, on the window's own layout;
// the figures are the work the window waits for. Each case gives its first call and the mean of
// the repeated calls, beside a memcpy of the same bytes in the same run (ratio_to_memcpy).
//
// Goals on 8 cores: opening under 0.3 s, a contrast refresh under 0.3 s, a refresh with
// sharpening under 1 s; the full-size refresh counts in the whole job's 6 s.
//
// Run with --benchmark_filter=FinishRefresh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "bench/bench_timing.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

// The notification centre's observers need an application object.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "lv_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A finished picture with gradients and edges: a colour ramp under a grid of sharp blocks, so
// that the sharpening has edges to work on.
const QByteArray& finishedPicture() {
    static const QByteArray picture = [] {
        QByteArray out(qsizetype(kW) * kH * 3 * 2, Qt::Uninitialized);
        auto* p = reinterpret_cast<uint16_t*>(out.data());
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const int block = ((x / 48) + (y / 48)) & 1 ? 6000 : 0;
                const int base = x * 50000 / kW + block;
                uint16_t* px = p + (size_t(y) * kW + size_t(x)) * 3;
                px[0] = uint16_t(std::min(65535, base + y * 4));
                px[1] = uint16_t(std::min(65535, base));
                px[2] = uint16_t(std::min(65535, base + (kH - y) * 3));
            }
        }
        return out;
    }();
    return picture;
}

// The layout FinishWindow gives the controller.
FinishController::Layout windowLayout() {
    const int left = FinishWindow::kMargin + FinishWindow::kPanelWidth + FinishWindow::kMargin;
    FinishController::Layout l;
    l.content = QSizeF(FinishWindow::kWidth, FinishWindow::kHeight);
    l.scrollFrame =
        QRectF(left, FinishWindow::kMargin, FinishWindow::kWidth - left - FinishWindow::kMargin,
               FinishWindow::kHeight - 2 * FinishWindow::kMargin);
    l.imageView = l.scrollFrame.size();
    return l;
}

struct Step3 {
    QTemporaryDir folder;
    std::unique_ptr<platform::Defaults> defaults;
    platform::NotificationCenter centre;
    LVHdrImageDocument document;
    std::unique_ptr<FinishController> controller;

    Step3() {
        ensureApplication();
        defaults = std::make_unique<platform::Defaults>(folder.filePath(QStringLiteral("d.ini")));
        document.setLVImageInfosFrom({{"WidthFullRes", kW},
                                      {"HeightFullRes", kH},
                                      {"SamplesPerPixel", 3},
                                      {"BitsPerSampleFinal", 16},
                                      {"RowFullRes", kW * 3}});
        document.setFinalImageFullRes(finishedPicture());
    }
    void open() {
        controller.reset();
        controller = std::make_unique<FinishController>(*defaults, centre);
        controller->setPointerToLVDoc(&document);
        controller->awakeFromNib(windowLayout());
    }
};

enum Case { kOpen, kContrast, kSharpen, kFullSize };

void BM_FinishRefresh(benchmark::State& state) {
    const Case c = Case(state.range(0));
    Step3 s;
    bool ok = true;
    if (c != kOpen) {
        s.open();
        ok = !s.controller->shownPicture().isNull();
    }
    size_t bytes = size_t(kW) * kH * 3;  // the 8-bit step-3 image
    if (c == kSharpen) s.controller->chooseContrastPreset(3);
    QByteArray map;
    if (c == kFullSize) {
        // Save follows a preview refresh, which made the HSL map that it reuses.
        s.controller->chooseContrastPreset(3);
        s.controller->chooseSharpenPreset(4);
        map = s.document.getHslMap();
        ok = ok && !map.isEmpty();
        bytes *= 2;
    }
    bool chosen = false;
    const lvbench::CallTimes t = lvbench::time_calls(state, [&] {
        switch (c) {
            case kOpen:
                s.open();
                ok = ok && !s.controller->shownPicture().isNull();
                break;
            case kContrast:
            case kSharpen:
                // The first call is the menu's choice (which makes the HSL map for contrast);
                // the repeated ones refresh with the same choice, as a slider release does.
                if (!chosen) {
                    if (c == kContrast) s.controller->chooseContrastPreset(3);
                    if (c == kSharpen) s.controller->chooseSharpenPreset(4);
                    chosen = true;
                } else {
                    ok = ok && s.controller->refreshImage(false);
                }
                break;
            case kFullSize:
                // The same full-size image and map again; the previous result let go first.
                s.document.setFinalImageFullRes(finishedPicture());
                s.document.setHslMap(map);
                ok = ok && s.controller->refreshImage(true);
                break;
        }
    });
    if (!ok) state.SkipWithError("no picture or the refresh failed");
    const double ref = lvbench::memcpy_best_seconds(bytes);
    state.counters["first_s"] = t.first;
    state.counters["call_s"] = t.perCall;
    state.counters["memcpy_s"] = ref;
    state.counters["ratio_to_memcpy"] = t.perCall / ref;
    state.counters["nbProc"] = s.controller->nbProc();
}
BENCHMARK(BM_FinishRefresh)
    ->ArgName("case")  // 0 open, 1 contrast, 2 sharpening, 3 full size of Save
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
