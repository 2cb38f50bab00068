// Whole-step timing of Next: five 6000 x 4000 JPEGs of the synthetic interior at EV -4 to +4 in
// 2-stop steps, with EXIF exposure times (made before the timing starts, quality 90), or the
// photos given, listed in a step-1 controller and taken through Next headless: no merge-options
// dialog, a step-2 runner that cancels at once. The stages are timed through the controller's
// seams (the loader, the reduction, the aligner and the merge call), first in this fresh process
// (the first job meets fresh memory) and once more. Prints each stage, the whole Next, the CPU
// time of each run and the process's peak memory. Goal: Next under 1 s on 8 cores.
// Shared 8-core machine at load 12 to 15, Release, default settings (alignment with crop, no
// noise reduction, no ghost removal), preview buffers 2560 x 1706: first run 1.92 s (loading
// and reduction 1.10, alignment 0.59, merge 0.14), again 1.41 to 1.51 s (loading and
// reduction 0.76 to 0.83, alignment 0.44 to 0.61, merge 0.10 to 0.13); peak memory 714 MB.
// Decoding four photos at a time instead of all five: 2.5 to 2.7 s.
//
// Usage: job_pipeline [--runs n (2)] [photo...]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include <QApplication>
#include <QTemporaryDir>

#include "adjust/image_adjustment_controller.h"
#include "app/image_selection_controller.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/support/bracket.h"
#include "tests/support/file_builders.h"

namespace {

constexpr int kW = 6000, kH = 4000, kCount = 5;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

long peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

QStringList make_photos(const QString& folder) {
    lvtest::BracketOptions options;
    options.evs = {-4, -2, 0, 2, 4};
    const lvtest::Bracket bracket = lvtest::make_bracket(kW, kH, options);
    QStringList paths;
    for (int i = 0; i < kCount; ++i) {
        const auto& photo = bracket.photos[size_t(i)];
        lvtest::JpegImage img;
        img.width = kW;
        img.height = kH;
        img.quality = 90;
        img.pixels.resize(size_t(kW) * kH * 3);
        for (int y = 0; y < kH; ++y)
            std::memcpy(&img.pixels[size_t(y) * kW * 3],
                        &photo.data8[size_t(y) * size_t(bracket.rowLength)], size_t(kW) * 3);
        lvtest::TiffBuilder b;
        const int ifd0 = b.add_ifd();
        const int exif = b.add_ifd(false);
        b.add_sub_ifd(ifd0, 34665, exif);
        b.add_rationals(exif, 33434, {{1, uint32_t(1.0 / photo.exposureTime + 0.5)}});
        const lvtest::Bytes bytes = lvtest::JpegBuilder(img).exif(b.bytes()).bytes();
        const QString path = folder + QStringLiteral("/interior_%1.jpg").arg(i + 1);
        std::ofstream(path.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        paths << path;
    }
    return paths;
}

// Seconds each stage spent, summed over the threads that ran it (photos load and reduce a few
// at a time), and the wall-clock point at which alignment began.
struct Stages {
    double load = 0, reduce = 0, align = 0, merge = 0;
    Clock::time_point alignStart{};
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 2;
    QStringList given;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            given << QString::fromLocal8Bit(argv[i]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    std::printf("making inputs...\n");
    const QStringList photos = given.isEmpty() ? make_photos(folder.path()) : given;

    platform::Defaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    platform::Alerts::ScopedHandler alerts([](const platform::AlertRequest& r) {
        std::fprintf(stderr, "alert: %s: %s\n", qUtf8Printable(r.title), qUtf8Printable(r.message));
        return 0;
    });
    ImageSelectionController controller(defaults, platform::Bundle::main());
    const auto listStart = Clock::now();
    if (controller.addPhotosWithPath(photos) != int(photos.size())) {
        std::fprintf(stderr, "the photos could not be listed\n");
        return 1;
    }
    std::printf("%lld photos of %d x %d listed in %.3f s (thumbnails; not part of Next)\n",
                static_cast<long long>(photos.size()), controller.wOrigImage(),
                controller.hOrigImage(), seconds_since(listStart));

    Stages st;
    ImageSelectionController::JobCalls calls;
    auto timed = [](double& sum, auto&& call) {
        const auto t0 = Clock::now();
        auto r = call();
        sum += seconds_since(t0);
        return r;
    };
    std::mutex sums;
    calls.loadPhoto = [&](const QString& p, int type) {
        const auto t0 = Clock::now();
        QVariantMap photo = controller.getImageData(p, type);
        std::lock_guard<std::mutex> lock(sums);
        st.load += seconds_since(t0);
        return photo;
    };
    calls.downsample = [&](auto... a) {
        const auto t0 = Clock::now();
        const int r = lv_downsample(a...);
        std::lock_guard<std::mutex> lock(sums);
        st.reduce += seconds_since(t0);
        return r;
    };
    calls.align = [&](auto... a) {
        st.alignStart = Clock::now();
        return timed(st.align, [&] { return rt_align(a...); });
    };
    calls.mergeCalls.hdrMerge = [&](auto... a) {
        return timed(st.merge, [&] { return lv_hdr_merge(a...); });
    };
    int previewW = 0, previewH = 0;
    calls.step2 = [&](ImageAdjustmentController& a) {
        previewW = int(a.biggestPreviewDim().width());
        previewH = int(a.biggestPreviewDim().height());
        return 0;
    };
    controller.setJobCalls(calls);

    std::printf("processors: %d\n", controller.nbProc());
    for (int run = 0; run < runs; ++run) {
        st = {};
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        controller.clickNext();
        const double whole = seconds_since(t0);
        const double loading = std::chrono::duration<double>(st.alignStart - t0).count();
        std::printf(
            "%s: Next %.3f s, CPU %.2f s, preview buffers %d x %d\n"
            "  wall: loading and reduction %.3f, alignment %.3f, merge %.3f, the rest "
            "%.3f\n  summed over threads: load %.3f, reduction %.3f\n",
            run == 0 ? "first run" : "again    ", whole, cpu_seconds() - cpu0, previewW, previewH,
            loading, st.align, st.merge, whole - loading - st.align - st.merge, st.load, st.reduce);
    }
    std::printf("peak memory: %ld MB (goal: Next under 1 s on 8 cores)\n", peak_mb());
    return 0;
}
