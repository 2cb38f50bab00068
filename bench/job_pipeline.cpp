// Whole-step timing of Next and of the full-resolution worker: five 6000 x 4000 JPEGs of the
// synthetic interior at EV -4 to +4 in 2-stop steps, with EXIF exposure times (made before the
// timing starts, quality 90), or the photos given, listed in a step-1 controller and taken
// through Next headless: no merge-options dialog. Then a step-2 runner answers Process with a
// method's defaults (--method n, or every method in turn: 1 to 4, 10, 15) and the worker's
// stages are timed through the controller's seams: loading, alignment, merge, writing the
// temporary file, tone mapping or fusion, the whole worker and its CPU time; the first job meets
// this fresh process's memory. Prints the process's peak memory at the end. With --out and one
// method, the finished image is written with buf2tif (no metadata) for a look at it.
// Goal of the whole job (Next, the worker and saving): under 6 s and 4 GB for five 24 MP JPEGs
// on 8 cores; the worker is most of it. The noise-reduction question is answered Yes.
// Worker on the synthetic set, shared 8-core machine, Release, one run of each method in turn
// (method 1 the first in the process), alignment with crop:
//   1 Details Enhancer    4.35 s (loading and noise reduction 0.86, alignment 0.85, merge 0.21,
//                         temporary file 0.48, tone mapping 1.67)
//   2 Tone Compressor     2.23 s (0.72, 0.79, 0.20, 0.11, 0.15)
//   3 Contrast Optimizer  4.63 s (0.86, 0.81, 0.20, 0.47, 2.02)
//   4 Tone Balancer       3.07 s (0.78, 0.91, 0.23, 0.13, 0.70)
//   10 Fusion/Natural     2.46 s (loading 0.18, alignment 0.89, temporary file 0.35, fusion 1.04)
//   15 Fusion/Interior    2.97 s (0.19, 0.92, 0.24, 1.62)
// Next before each 0.33 to 0.82 s; peak memory of the process 2080 MB.
// Next alone, shared 8-core machine at load 12 to 15, Release, default settings (alignment with
// crop, no noise reduction, no ghost removal), preview buffers 2560 x 1706: first run 1.92 s
// (loading and reduction 1.10, alignment 0.59, merge 0.14), again 1.41 to 1.51 s (loading and
// reduction 0.76 to 0.83, alignment 0.44 to 0.61, merge 0.10 to 0.13); peak memory 714 MB.
// Decoding four photos at a time instead of all five: 2.5 to 2.7 s.
//
// Usage: job_pipeline [--runs n (1)] [--method n] [--out file.tif] [photo...]
#include <sys/resource.h>
#include <unistd.h>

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
#include "imaging/fileio/writers.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/fusion/fusion.h"
#include "objects/tonemap/tone_map.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/platform/gui_application.h"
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
        const lvtest::JpegImage img = lvtest::jpeg_image_of(bracket, size_t(i), 90);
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
    double load = 0, reduce = 0, align = 0, merge = 0, dump = 0, render = 0;
    Clock::time_point alignStart{};
};

QByteArray tone_map_run(ToneMap& tm, int method, const QByteArray& hdr) {
    switch (method) {
        case 1:
            return tm.enhancerToneMap(true, hdr);
        case 2:
            return tm.compressorToneMap(true, hdr);
        case 3:
            return tm.optimizerToneMap(true, false, hdr, {});
        default:
            return tm.balancerTonemapped(true, hdr);
    }
}

bool write_whole(int fd, const char* data, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, data + done, bytes - done, off_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    int onlyMethod = 0;
    QString out;
    QStringList given;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--method") && i + 1 < argc)
            onlyMethod = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
        else
            given << QString::fromLocal8Bit(argv[i]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    Q_UNUSED(app);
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
    int method = 2;
    Clock::time_point workerStart{}, handOver{};
    bool handedOver = false;
    double workerCpu0 = 0;
    calls.step2 = [&](ImageAdjustmentController& a) {
        previewW = int(a.biggestPreviewDim().width());
        previewH = int(a.biggestPreviewDim().height());
        a.buildInitialSettingValuesDico();
        a.setCurMethod(method);
        a.updateSettingValuesDicoMethod(method, a.getDefaultParam());
        st = {};
        workerCpu0 = cpu_seconds();
        workerStart = Clock::now();
        return 1;
    };
    calls.step3 = [&] {
        handOver = Clock::now();
        handedOver = true;
    };
    calls.writeDump = [&](int fd, const char* data, size_t bytes) {
        return timed(st.dump, [&] { return write_whole(fd, data, bytes); });
    };
    calls.toneMap = [&](ToneMap& tm, int m, const QByteArray& hdr) {
        return timed(st.render, [&] { return tone_map_run(tm, m, hdr); });
    };
    calls.fusion = [&](Fusion& f, QByteArray photos, const QByteArray& mask, int m) {
        return timed(st.render, [&] { return f.processFusion(std::move(photos), mask, m); });
    };
    controller.setJobCalls(calls);
    int endedCode = 0;
    QObject::connect(&controller, &ImageSelectionController::fullResJobEnded,
                     [&](int code) { endedCode = code; });

    std::printf("processors: %d\n", controller.nbProc());
    const QList<int> methods = onlyMethod ? QList<int>{onlyMethod} : QList<int>{1, 2, 3, 4, 10, 15};
    bool first = true;
    for (int m : methods) {
        method = m;
        for (int run = 0; run < runs; ++run) {
            handedOver = false;
            endedCode = 0;
            const double cpu0 = cpu_seconds();
            const auto t0 = Clock::now();
            controller.clickNext();
            if (!lvtest::processEventsUntil([&] { return handedOver || endedCode != 0; }) ||
                !handedOver) {
                std::fprintf(stderr, "method %d: the job failed (%d)\n", m, endedCode);
                controller.cancelAdjustmentController();
                continue;
            }
            const double next = std::chrono::duration<double>(workerStart - t0).count();
            const double worker = std::chrono::duration<double>(handOver - workerStart).count();
            const double loading =
                std::chrono::duration<double>(st.alignStart - workerStart).count();
            LVHdrImageDocument* doc = controller.document();
            const QVariantMap g = doc->getLVImageInfosDico();
            const int w = g.value(LVHdrImageDocument::kWidthFullRes).toInt();
            const int h = g.value(LVHdrImageDocument::kHeightFullRes).toInt();
            std::printf(
                "%s method %2d: Next %.3f s; worker %.3f s, CPU %.2f s (whole job CPU %.2f s), "
                "finished %d x %d\n"
                "  worker wall: loading (and noise reduction) %.3f, alignment %.3f, merge %.3f, "
                "temporary file %.3f, "
                "%s %.3f, the rest %.3f\n",
                first ? "first run" : "         ", m, next, worker, cpu_seconds() - workerCpu0,
                cpu_seconds() - cpu0, w, h, st.alignStart == Clock::time_point{} ? 0.0 : loading,
                st.align, st.merge, st.dump, m >= 10 ? "fusion" : "tone mapping", st.render,
                worker - (st.alignStart == Clock::time_point{} ? 0.0 : loading) - st.align -
                    st.merge - st.dump - st.render);
            first = false;
            if (!out.isEmpty() && methods.size() == 1) {
                ImageFileInfo info;
                info.words[0] = w;
                info.words[1] = h;
                info.words[2] = g.value(LVHdrImageDocument::kSamplesPerPixel).toInt();
                info.words[3] = 16;
                info.words[4] = 72;
                const QByteArray& image = doc->getFinalImageFullRes();
                const int rc = buf2tif(image.constData(), &info,
                                       g.value(LVHdrImageDocument::kRowFullRes).toInt() * 2,
                                       nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                       nullptr, out.toLocal8Bit().constData());
                std::printf("  written to %s: %d\n", qUtf8Printable(out), rc);
            }
            controller.cancelAdjustmentController();
        }
    }
    std::printf("peak memory: %ld MB (goal of the whole job: under 6 s and 4 GB on 8 cores)\n",
                peak_mb());
    return 0;
}
