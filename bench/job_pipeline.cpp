// The whole job timed by stage: five 6000 x 4000 JPEGs of the synthetic interior at EV -4 to +4
// in 2-stop steps, with EXIF exposure times (made before the timing starts, quality 90), or the
// photos given, listed in a step-1 controller and taken through Next headless: no merge-options
// dialog. Then a step-2 runner answers Process with a method's defaults (--method n, or every
// method in turn: 1 to 4, 10, 15) and the worker's stages are timed through the controller's
// seams: loading, alignment, merge, writing the temporary file, tone mapping or fusion, the
// whole worker and its CPU time. Step 3 is the application's own run, offscreen: the window
// opens on the document, the user chooses "Medium Contrast" and Save, the save panel answers a
// TIFF in a temporary folder (or the --out folder, kept), and Save does the full-size refresh,
// the TIFF writer and the metadata copy with the real ExifTool. Printed: each stage, the whole
// job from Next to the saved file without the user's time (the preset's preview refresh is
// left out), its CPU time and ExifTool's, and the process's peak memory (ru_maxrss). For a
// first run in a fresh process, run one method per process. The noise-reduction question is
// answered Yes.
//
// Goal of the whole job: under 3 s for every method, five 24 MP JPEGs on 8 cores at low load,
// and under 4 GB; each method's line ends with its verdict and the machine's load (the figures
// move with it).
//
// One run, one fresh process per method (--method n), Release, alignment with crop, shared
// 8-core machine at load 1.9 to 2.6, seconds:
//   method                whole  Next  worker  step 3  refresh  TIFF  ExifTool  CPU   peak MB
//   1 Details Enhancer    4.64   0.43  3.38    0.15    0.02     0.04  0.61      20.2  1575
//   2 Tone Compressor     3.50   0.47  1.66    0.16    0.13     0.30  0.79      14.8  1409
//   3 Contrast Optimizer  5.33   0.60  3.71    0.15    0.02     0.04  0.81      24.6  2163
//   4 Tone Balancer       4.14   0.51  2.65    0.17    0.03     0.04  0.75      18.9  2049
//   10 Fusion/Natural     3.11   0.66  1.64    0.15    0.02     0.04  0.60      14.4  1485
//   15 Fusion/Interior    4.87   0.93  2.74    0.17    0.03     0.05  0.95      21.2  1932
// (step 3: opening the window; refresh: the full-size refresh of Save; TIFF: buf2tif writing
// 144 MB; CPU: this process, ExifTool's besides.) Inside the worker: loading (and noise
// reduction for 1 to 4) 0.20 to 0.89, alignment 0.46 to 0.49, merge 0.07 to 0.11, rendering
// 0.21 (method 2) to 2.32 (method 3). The temporary file is written while step 3 runs, and
// the job's end waits for it; only Fusion/Interior, which works in the photos, writes it in
// the worker before the fusion.
//
// Beside each job: the longest time the GUI thread was kept from its events during Next, while
// the worker ran and during Save, from a 5 ms timer's ticks (goal: none over 0.2 s). --set n WxH
// makes n photos of W x H instead of the five of 24 MP (e.g. --set 19 8688x5792). --back goes
// back from step 3 once before saving (and the longest block of the way back is printed; the
// stages and the whole job are then those of the second pass). --set 19 8688x5792 --back
// --method 2, load 5 to 10: Next 0.02-0.03 s, the second pass 0.02-0.03, Save 0.015-0.024, the
// way back 0.01; the second pass kept the GUI thread 0.47 to 1.7 s while the settings file was
// written there (its flush waits for the temporary file's gigabytes to reach the disk).
//
// Usage: job_pipeline [--runs n (1)] [--method n] [--set n WxH] [--back] [--out folder]
//                     [photo...]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "adjust/image_adjustment_controller.h"
#include "app/finish_controller.h"
#include "app/image_selection_controller.h"
#include "app/save_panel.h"
#include "objects/fusion/fusion.h"
#include "objects/tonemap/tone_map.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "tests/platform/gui_application.h"
#include "tests/support/bracket.h"
#include "tests/support/file_builders.h"

namespace {

constexpr int kW = 6000, kH = 4000, kCount = 5;
constexpr double kWholeJobGoal = 3.0;  // seconds, Next to the saved file with its metadata
constexpr long kPeakGoalMb = 4096;
constexpr double kGuiBlockGoal = 0.2;  // seconds the GUI thread may be kept from its events

double load_now() {
    double load[3] = {0, 0, 0};
    return getloadavg(load, 3) > 0 ? load[0] : -1.0;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU time of this process (who = RUSAGE_SELF) or of its waited-for children (ExifTool).
double cpu_seconds(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

long peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// The bracket of `count` photos of w x h at EV -4 to +4: the usual five in one bracket, other
// sets one photo at a time (19 photos of 50 MP would not fit in memory at once).
QStringList make_photos(const QString& folder, int count, int w, int h) {
    lvtest::BracketOptions options;
    options.evs = {-4, -2, 0, 2, 4};
    const bool usual = count == kCount && w == kW && h == kH;
    lvtest::Bracket bracket;
    if (usual) bracket = lvtest::make_bracket(w, h, options);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        size_t at = size_t(i);
        if (!usual) {
            options.evs = {count == 1 ? 0.0 : -4.0 + 8.0 * i / (count - 1)};
            bracket = lvtest::make_bracket(w, h, options);
            at = 0;
        }
        const auto& photo = bracket.photos[at];
        const lvtest::JpegImage img = lvtest::jpeg_image_of(bracket, at, 90);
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
// at a time), and the wall-clock point at which alignment began. Then step 3: the points at
// which its window was ready, the save panel answered, the full-size post_adj ended and
// ExifTool began and ended, the preset's preview refresh (the user's time) and post_adj alone.
struct Stages {
    double load = 0, reduce = 0, align = 0, merge = 0, dump = 0, render = 0;
    Clock::time_point alignStart{};
    Clock::time_point step3Open{}, panel{}, refreshed{}, exifStart{}, exifEnd{};
    Clock::time_point saveStart{};
    double presetPreview = 0, postAdj = 0, exifCpu = 0, jobCpuAtFile = 0;
    bool saving = false;
};

double between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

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

// The GUI thread's heartbeat: a short timer whose every tick is noted, so that the longest
// time between two ticks during a stage is the longest the GUI thread was kept from its events
// (painting included) then.
class Heartbeat {
  public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_beats.push_back(Clock::now()); });
        m_beats.reserve(1 << 16);
        m_timer.start(5);
    }
    /// Notes a point at which the GUI thread is free: the stage timed next starts from an event
    /// in the application (a click), where this program calls it directly.
    void beat(Clock::time_point at = Clock::now()) { m_beats.push_back(at); }
    /// The longest time between two ticks that overlaps [from, to].
    double longestGap(Clock::time_point from, Clock::time_point to) const {
        double longest = 0;
        for (size_t i = 1; i < m_beats.size(); ++i)
            if (m_beats[i] > from && m_beats[i - 1] < to)
                longest = std::max(longest, between(m_beats[i - 1], m_beats[i]));
        return longest;
    }

  private:
    QTimer m_timer;
    std::vector<Clock::time_point> m_beats;
};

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
    int setCount = kCount, setW = kW, setH = kH;
    bool goBack = false;
    QString outFolder;
    QStringList given;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--method") && i + 1 < argc)
            onlyMethod = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--back"))
            goBack = true;
        else if (!std::strcmp(argv[i], "--set") && i + 2 < argc) {
            setCount = std::clamp(std::atoi(argv[++i]), 1, 64);
            if (std::sscanf(argv[++i], "%dx%d", &setW, &setH) != 2 || setW < 16 || setH < 16) {
                std::fprintf(stderr, "--set n WxH: e.g. --set 19 8688x5792\n");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            outFolder = QString::fromLocal8Bit(argv[++i]);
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
    const QStringList photos =
        given.isEmpty() ? make_photos(folder.path(), setCount, setW, setH) : given;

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
    Heartbeat heartbeat;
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
    int method = 2;
    Clock::time_point workerStart{}, handOver{};
    bool handedOver = false;
    double workerCpu0 = 0, workerCpu = 0;
    std::vector<Clock::time_point> step2Answered;  // each Process of step 2 in this job
    Clock::time_point backClick{};
    bool wentBack = false;
    calls.step2 = [&](ImageAdjustmentController& a) {
        step2Answered.push_back(Clock::now());
        a.buildInitialSettingValuesDico();
        a.setCurMethod(method);
        a.updateSettingValuesDicoMethod(method, a.getDefaultParam());
        st = {};
        workerCpu0 = cpu_seconds();
        workerStart = Clock::now();
        // Step 2 is the user's time: its window runs its events.
        heartbeat.beat(workerStart);
        return 1;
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
    // Step 3 is the application's own (the window offscreen, the save, the full-size refresh,
    // the writer and ExifTool); only the user is scripted: "Medium Contrast", then Save, TIFF,
    // into the temporary folder. A save that fails ends the job instead of running the window
    // again.
    int step3Runs = 0;
    QSize finished;
    calls.step3Modal = [&](FinishController& finish) {
        st.step3Open = Clock::now();
        heartbeat.beat(st.step3Open);  // the step-3 window's own loop begins
        if (goBack && !wentBack) {
            // Back to step 2 (its Process comes at once), then the job again from the file.
            wentBack = true;
            backClick = Clock::now();
            heartbeat.beat(backClick);
            return 0;
        }
        if (++step3Runs > 1) return 2;
        FinishController::ImagingCalls imaging;
        imaging.postAdj = [&](auto... a) {
            const auto t0 = Clock::now();
            const int r = post_adj(a...);
            if (st.saving) {
                st.refreshed = Clock::now();
                st.postAdj = between(t0, st.refreshed);
            }
            return r;
        };
        finish.setImagingCalls(imaging);
        finished = QSize(finish.wOrig(), finish.hOrig());
        const auto t0 = Clock::now();
        finish.chooseContrastPreset(3);  // "Medium Contrast"
        st.presetPreview = seconds_since(t0);
        st.saveStart = Clock::now();
        heartbeat.beat(st.saveStart);  // the click on Save
        finish.clickSave();
        return 1;
    };
    controller.setJobCalls(calls);

    QTemporaryDir saveFolder;
    const QString savedStem =
        (outFolder.isEmpty() ? saveFolder.path() : outFolder) + QStringLiteral("/job");
    platform::FilePanels::ScopedHandler panels([&](const platform::FilePanelRequest& r) {
        if (auto* view = qobject_cast<SaveAccessoryView*>(r.accessory))
            view->cmbFormat()->setCurrentIndex(0);  // TIFF
        st.saving = true;
        st.panel = Clock::now();
        return QStringList{savedStem};
    });
    platform::ChildProcess::ScopedHandler exifTool([&](const platform::ChildProcessRequest& r) {
        st.exifStart = Clock::now();
        const double children0 = cpu_seconds(RUSAGE_CHILDREN);
        const platform::ChildProcessResult result = platform::ChildProcess::runProgram(r);
        st.exifEnd = Clock::now();
        st.exifCpu = cpu_seconds(RUSAGE_CHILDREN) - children0;
        st.jobCpuAtFile = cpu_seconds();
        if (!result.started || result.exitStatus != 0)
            std::fprintf(stderr, "ExifTool: started %d, status %d: %s\n", int(result.started),
                         result.exitStatus, result.standardError.constData());
        return result;
    });
    int endedCode = 0;
    QObject::connect(&controller, &ImageSelectionController::fullResJobEnded, [&](int code) {
        endedCode = code;
        if (code == 0) {
            handOver = Clock::now();
            workerCpu = cpu_seconds() - workerCpu0;
            handedOver = true;
        }
    });
    int saves = 0;
    QObject::connect(&controller, &ImageSelectionController::savedAndReset, [&] { ++saves; });

    std::printf("processors: %d; load %.1f\n", controller.nbProc(), load_now());
    const QList<int> methods = onlyMethod ? QList<int>{onlyMethod} : QList<int>{1, 2, 3, 4, 10, 15};
    bool first = true;
    struct Verdict {
        int method;
        double whole, withoutCopy, load;
    };
    std::vector<Verdict> verdicts;
    for (int m : methods) {
        method = m;
        for (int run = 0; run < runs; ++run) {
            // A save starts the list over: the next job lists the photos again (untimed).
            if (controller.sourcePath().isEmpty() &&
                controller.addPhotosWithPath(photos) != int(photos.size())) {
                std::fprintf(stderr, "the photos could not be listed again\n");
                return 1;
            }
            handedOver = false;
            endedCode = 0;
            step3Runs = 0;
            step2Answered.clear();
            wentBack = false;
            const int savesBefore = saves;
            const QString savedPath = savedStem + QStringLiteral(".tif");
            QFile::remove(savedPath);
            const double cpu0 = cpu_seconds();
            const auto t0 = Clock::now();
            heartbeat.beat(t0);  // the click on Next
            controller.clickNext();
            // A large set on a loaded machine takes minutes, longer than the tests' own bound: up
            // to half an hour here.
            const bool ended = lvtest::processEventsUntil(
                [&] {
                    return (saves > savesBefore && !controller.isDuringProcessAndSave()) ||
                           endedCode != 0;
                },
                30 * 60 * 1000);
            const auto jobEnd = Clock::now();
            // The loop ends as soon as the save's handler returns: that is when the GUI thread
            // takes events again.
            heartbeat.beat(jobEnd);
            if (!ended || !handedOver || saves == savesBefore ||
                st.exifEnd == Clock::time_point{}) {
                std::fprintf(stderr, "method %d: the job failed (%d)\n", m, endedCode);
                controller.cancelAdjustmentController();
                continue;
            }
            const double next = between(t0, step2Answered.front());
            const double worker = between(workerStart, handOver);
            const double loading =
                st.alignStart == Clock::time_point{} ? 0.0 : between(workerStart, st.alignStart);
            const double whole = between(t0, st.exifEnd) - st.presetPreview;
            std::printf(
                "%s method %2d: whole job %.3f s from Next to the saved file (CPU %.2f s and "
                "ExifTool's %.2f s), finished %d x %d, %.0f MB saved\n"
                "  Next %.3f; worker %.3f (CPU %.2f); opening step 3 %.3f; full-size refresh "
                "%.3f (post_adj %.3f); TIFF save %.3f; metadata copy %.3f\n"
                "  worker wall: loading (and noise reduction) %.3f, alignment %.3f, merge %.3f, "
                "%s %.3f, the rest %.3f; temporary file %.3f (while step 3 runs; for "
                "Fusion/Interior in "
                "the rest)\n"
                "  not in the whole: the preset's preview refresh %.3f (the user's time), the "
                "job's end after the file %.3f; peak memory so far %ld MB\n",
                first ? "first run" : "         ", m, whole, st.jobCpuAtFile - cpu0, st.exifCpu,
                finished.width(), finished.height(), double(QFileInfo(savedPath).size()) / 1e6,
                next, worker, workerCpu, between(handOver, st.step3Open),
                between(st.panel, st.refreshed), st.postAdj, between(st.refreshed, st.exifStart),
                between(st.exifStart, st.exifEnd), loading, st.align, st.merge,
                m >= 10 ? "fusion" : "tone mapping", st.render,
                worker - loading - st.align - st.merge - st.render, st.dump, st.presetPreview,
                between(st.exifEnd, jobEnd), peak_mb());
            const auto verdict = [](double block) {
                return block <= kGuiBlockGoal ? "met" : "MISSED";
            };
            const double blockNext = heartbeat.longestGap(t0, step2Answered.front());
            const double blockWorker = heartbeat.longestGap(workerStart, st.step3Open);
            const double blockSave = heartbeat.longestGap(st.saveStart, jobEnd);
            std::printf(
                "  the GUI thread's longest block (goal %.1f s): Next %.3f %s, while the worker "
                "runs %.3f %s, Save %.3f %s\n",
                kGuiBlockGoal, blockNext, verdict(blockNext), blockWorker, verdict(blockWorker),
                blockSave, verdict(blockSave));
            if (wentBack && step2Answered.size() >= 2) {
                const double blockBack = heartbeat.longestGap(backClick, step2Answered[1]);
                std::printf(
                    "  after the way back from step 3: the way back %.3f %s; the job again from "
                    "the temporary file, to step 3, is in the worker's figure above\n",
                    blockBack, verdict(blockBack));
            }
            const double withoutCopy = whole - between(st.exifStart, st.exifEnd);
            std::printf("  goal %.0f s: %s (without the metadata copy %.3f s: %s); load %.1f\n",
                        kWholeJobGoal, whole <= kWholeJobGoal ? "met" : "MISSED", withoutCopy,
                        withoutCopy <= kWholeJobGoal ? "met" : "MISSED", load_now());
            verdicts.push_back({m, whole, withoutCopy, load_now()});
            first = false;
        }
    }
    std::printf("\nmethod  whole job  verdict (goal %.0f s)  without the metadata copy  load\n",
                kWholeJobGoal);
    for (const Verdict& v : verdicts)
        std::printf("%6d  %9.3f  %-20s  %9.3f %-15s %.1f\n", v.method, v.whole,
                    v.whole <= kWholeJobGoal ? "met" : "MISSED", v.withoutCopy,
                    v.withoutCopy <= kWholeJobGoal ? "met" : "MISSED", v.load);
    std::printf("peak memory: %ld MB (goal under %ld MB): %s\n", peak_mb(), kPeakGoalMb,
                peak_mb() <= kPeakGoalMb ? "met" : "MISSED");
    return 0;
}
