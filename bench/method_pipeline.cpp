// Every rendering method as the application runs it, side by side on one machine: the ToneMap
// runs of ids 1 to 4 at the step-2 preview size 880 x 589 (8 bits; id 3 with its work buffer,
// then its same-core reuse), the Fusion object's renders of ids 10 and 15 of a five-photo 8-bit
// bracket at that size, and hdr_process per id at the thumbnail size 440 x 294: each line the
// first call, the mean of three more, a memcpy of the output's bytes and the goal.
//
// At 6000 x 4000 (16-bit output) each method runs as a job: the photos and the HDR image are
// held, one object renders first (fresh memory) and then three times more (as step 2, the
// full-size render and a render after going back from step 3 do), beside its operator called
// directly with buffers the caller keeps. Each figure comes with the CPU time of all threads
// (page faults show there), and the job's peak memory as a whole process (VmHWM, reset before
// the job, with the work allocator's kept blocks released) against its floor: the photos, the
// HDR image and one 16-bit output. The merge runs the same way: the object (made for each
// merge, as the application does) against the direct call into a warm buffer, whose repeated
// time is the warm merge.
//
// Goals: each printed beside its figure ("met" or "MISSED"): every preview and thumbnail
// within its time, each job's peak memory within its multiple of the floor, and the object
// about as fast as the direct call.
//
// With --hashes it prints instead an FNV-1a hash of every object's output at 2400 x 1600 (the
// full-size paths), rendered twice by one object, at 1 and 8 threads: the bytes of two builds
// compare without timing.
//
// A job hands each result back to its object before the next render (giveBackResult), as the
// worker does with the image a render replaces; --drop-results drops each result at once. A
// job name (or part of one) runs that job alone, without the previews.
//
// The Contrast Optimizer's job on the shared 8-core VM (Release, 8 threads, load 10 to 18):
// peak 1614 to 1626 MiB = 2.82 to 2.84 x the floor (572 MiB), with or without
// --drop-results; repeated renders 1.8 to 5.9 s wall with the load (CPU 5.3 to 6.2 s);
// object/direct 0.85 to 1.23 (noisy with the load).
//
// Usage: method_pipeline [threads (8)] [--drop-results] [job] | method_pipeline --hashes
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

#include "imaging/core/core.h"
#include "imaging/core/settings.h"
#include "imaging/fusion/fusion.h"
#include "imaging/merge/merge.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/fresh_pages.h"
#include "objects/fusion/fusion.h"
#include "objects/image_dims.h"
#include "objects/merge/merge_to_hdr.h"
#include "objects/tonemap/tone_map.h"
#include "platform/alerts.h"
#include "tests/support/bracket.h"
#include "tests/support/rgbe_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

volatile unsigned char gSink;

// A step-2 preview at the starting zoom level (880 x 589) renders within 40 ms.
constexpr double kPreviewGoal = 0.04;

double load_now() {
    double load[3] = {0, 0, 0};
    return getloadavg(load, 3) > 0 ? load[0] : -1.0;
}

// Whether a job hands each result back to its object before the next render (as the worker
// does with the image it replaces), and the only job to run (null: all).
bool gGiveBack = true;
const char* gOnly = nullptr;

double memcpy_seconds(size_t bytes) {
    std::vector<unsigned char> a(bytes, 1), b(bytes, 0);
    std::memcpy(b.data(), a.data(), bytes);
    const auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        gSink = b[bytes / 2 + size_t(i)];
    }
    return since(t0) / 5;
}

/// Prints one line: first call, mean of three more, memcpy of the output bytes, goal.
void line(const std::string& what, double goal, const std::function<size_t()>& call) {
    auto t0 = Clock::now();
    const size_t bytes = call();
    const double first = since(t0);
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        t0 = Clock::now();
        call();
        sum += since(t0);
    }
    const double mean = sum / 3;
    const double copy = bytes ? memcpy_seconds(bytes) : 0.0;
    std::printf("%-44s first %8.3f s  mean %8.3f s  memcpy %8.5f s  goal %6.2f s  %-6s load %.1f\n",
                what.c_str(), first, mean, copy, goal,
                bytes == 0     ? "FAILED"
                : mean <= goal ? "met"
                               : "MISSED",
                load_now());
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/// The process's peak resident memory (VmHWM) in bytes; 0 when it cannot be read.
size_t peak_bytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char text[256];
    size_t kb = 0;
    while (std::fgets(text, sizeof text, f))
        if (std::sscanf(text, "VmHWM: %zu kB", &kb) == 1) break;
    std::fclose(f);
    return kb * 1024;
}

/// Starts the peak over from the memory in use now.
void reset_peak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

struct Timed {
    double wall = 0, cpu = 0;
};

/// The first call, then the mean of `repeats` more.
std::pair<Timed, Timed> time_calls(int repeats, const std::function<bool()>& call, bool* ok) {
    Timed first, repeated;
    double c0 = cpu_seconds();
    auto t0 = Clock::now();
    *ok = call();
    first = {since(t0), cpu_seconds() - c0};
    for (int i = 0; i < repeats && *ok; ++i) {
        c0 = cpu_seconds();
        t0 = Clock::now();
        *ok = call();
        repeated.wall += since(t0) / repeats;
        repeated.cpu += (cpu_seconds() - c0) / repeats;
    }
    return {first, repeated};
}

/// One job of a method at full size: `object` is called with a job index (a new index, a new
/// job: a new object) and renders once; `direct` calls the operator with buffers it keeps.
/// Prints the object's first and repeated renders, the direct call's, their ratio against
/// `goalRatio`, and the job's peak memory against `floorBytes` and `goalPeak` times it.
void job_lines(const std::string& what, size_t floorBytes, double goalRatio, double goalPeak,
               const std::function<bool(bool fresh)>& object, const std::function<bool()>& direct) {
    if (gOnly && what.find(gOnly) == std::string::npos) return;
    constexpr double MiB = 1024.0 * 1024.0;
    // The blocks the work allocator keeps from the job before are that job's.
    release_work_cache();
    reset_peak();
    bool ok = false;
    bool fresh = true;
    const auto [first, repeated] = time_calls(
        3,
        [&] {
            const bool r = object(fresh);
            fresh = false;
            return r;
        },
        &ok);
    const size_t peak = peak_bytes();
    if (!ok) {
        std::printf("%-36s FAILED\n", what.c_str());
        return;
    }
    std::printf(
        "%-36s object first  %7.3f s (CPU %6.2f s)  repeated %7.3f s (CPU %6.2f s)  load %.1f\n",
        what.c_str(), first.wall, first.cpu, repeated.wall, repeated.cpu, load_now());
    std::printf("%-36s peak %6.0f MiB = %.2f x floor %.0f MiB (goal %.1f x) %s\n", "",
                double(peak) / MiB, double(peak) / double(floorBytes), double(floorBytes) / MiB,
                goalPeak, double(peak) <= goalPeak * double(floorBytes) ? "met" : "MISSED");
    if (!direct) return;
    const auto [dFirst, dRepeated] = time_calls(3, direct, &ok);
    if (!ok) {
        std::printf("%-36s direct call FAILED\n", "");
        return;
    }
    const double ratio = repeated.wall / dRepeated.wall;
    std::printf(
        "%-36s direct first  %7.3f s (CPU %6.2f s)  repeated %7.3f s (CPU %6.2f s)  "
        "object/direct %.2f (goal %.2f) %s\n",
        "", dFirst.wall, dFirst.cpu, dRepeated.wall, dRepeated.cpu, ratio, goalRatio,
        ratio <= goalRatio ? "met" : "MISSED");
}

QByteArray dims(int w, int h, int bits) {
    ImageDimsRecord r;
    r.width = w;
    r.height = h;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 8;
    r.bitsPerSampleOut = bits;
    r.resolutionOrRowLength = w * 3;
    return image_dims_to_data(r);
}

QByteArray record_of(int id) {
    MethodSettings s{};
    def_param(id, &s);
    return QByteArray(reinterpret_cast<const char*>(&s), qsizetype(sizeof s));
}

std::unique_ptr<ToneMap> tone(int id, int w, int h, int bits) {
    auto tm = std::make_unique<ToneMap>();
    const QByteArray r = record_of(id);
    tm->setTMParam1(r);
    tm->setTMParam2(r);
    tm->setTMParam3(r);
    tm->setTMParam4(r);
    tm->setImageDimsFrom(dims(w, h, bits));
    tm->setDocType(0);
    return tm;
}

QByteArray run_tone(int id, ToneMap& tm, bool full, const QByteArray& src) {
    switch (id) {
        case 1:
            return tm.enhancerToneMap(full, src);
        case 2:
            return tm.compressorToneMap(full, src);
        case 3:
            return tm.optimizerToneMap(full, false, src, {});
        default:
            return tm.balancerTonemapped(full, src);
    }
}

// A method's own name; method 12 has none.
const char* name_of(int id) {
    const char* name = method_name(id);
    return name ? name : "combining";
}

std::vector<uint8_t> bracket(int w, int h) {
    lvtest::BracketOptions o;
    o.evs = {-4, -2, 0, 2, 4};
    return lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
}

uint64_t fnv1a(const QByteArray& a) {
    uint64_t h = 1469598103934665603ull;
    for (const char c : a)
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

int print_hashes() {
    const int w = 2400, h = 1600;
    const QByteArray hdr = [&] {
        const std::vector<uint8_t> v = lvtest::scene_rgbe(w, h);
        return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    }();
    const QByteArray photos = [&] {
        const std::vector<uint8_t> b = bracket(w, h);
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    }();
    const float ev[5] = {1.0f / 16, 1.0f / 4, 1.0f, 4.0f, 16.0f};
    // The second pass of each object gets the first pass's result back (when the objects
    // take results back), so that it writes into pages that hold another image.
    QByteArray last;
    const auto report = [&](int threads, const char* what, int pass, QByteArray r) {
        std::printf("threads %d %s pass %d: %016llx\n", threads, what, pass,
                    (unsigned long long)fnv1a(r));
        last = std::move(r);
    };
    for (const int threads : {1, 8}) {
        const auto count = [threads] { return std::optional<long long>(threads); };
        for (int pass = 0; pass < 2; ++pass) {
            MergeToHDR m;
            m.setImageDims(image_dims_to_data({w, h, 3, 8, 8, w * 3}));
            m.setImageCount(5);
            m.setDeltaT(QByteArray(reinterpret_cast<const char*>(ev), sizeof ev));
            m.giveBackResult(std::move(last));
            report(threads, "merge", pass, m.mergeImagesToHDR(1, photos, 1, 0.0f, nullptr));
        }
        for (int id = 1; id <= 4; ++id) {
            ToneMap tm(count);
            const QByteArray r = record_of(id);
            tm.setTMParam1(r);
            tm.setTMParam2(r);
            tm.setTMParam3(r);
            tm.setTMParam4(r);
            tm.setImageDimsFrom(dims(w, h, 16));
            tm.setDocType(0);
            for (int pass = 0; pass < 2; ++pass) {
                tm.giveBackResult(std::move(last));
                report(threads, name_of(id), pass, run_tone(id, tm, true, hdr));
            }
        }
        for (int id : {10, 15}) {
            // The Fusion object takes its threads from the machine.
            if (threads == 1) continue;
            Fusion f;
            f.setParam(record_of(id));
            f.setImageDimsFrom(image_dims_to_data({w, h, 3, 8, 16, w * 3}));
            f.setImageCount(5);
            for (int pass = 0; pass < 2; ++pass) {
                f.giveBackResult(std::move(last));
                report(threads, name_of(id), pass, f.processFusion(photos, {}, id));
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--hashes") return print_hashes();
    const int threads = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 32) : 8;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--drop-results")
            gGiveBack = false;
        else
            gOnly = argv[i];
    }
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });
    const int pw = 880, ph = 589, fw = 6000, fh = 4000, tw = 440, th = 294;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("inputs: the interior scene and its five-photo bracket; %d threads; load %.1f\n",
                threads, load[0]);
    const std::vector<uint8_t> hp = lvtest::scene_rgbe(pw, ph), ht = lvtest::scene_rgbe(tw, th);
    const QByteArray qp(reinterpret_cast<const char*>(hp.data()), qsizetype(hp.size()));
    const std::vector<uint8_t> bp = bracket(pw, ph), bt = bracket(tw, th);

    for (int id = 1; id <= 4; ++id) {
        line(std::string(name_of(id)) + " preview 880x589", kPreviewGoal, [&] {
            auto tm = tone(id, pw, ph, 8);
            return size_t(run_tone(id, *tm, false, qp).size());
        });
        if (id == 3) {
            const QByteArray work(qsizetype(4 * pyram_len2(pw, ph)), '\0');
            auto keep = tone(3, pw, ph, 8);
            line("Contrast Optimizer preview, work buffer", kPreviewGoal,
                 [&] { return size_t(keep->optimizerToneMap(false, false, qp, work).size()); });
            line("Contrast Optimizer preview, same-core reuse", kPreviewGoal, [&] {
                auto reuse = tone(3, pw, ph, 8);
                reuse->setTm3DR(keep->getTm3DR());
                return size_t(
                    reuse->optimizerToneMap(false, true, qp, keep->tm3WorkPreview()).size());
            });
        }
    }
    for (int id : {10, 15}) {
        line(std::string(name_of(id)) + " preview 880x589", kPreviewGoal, [&] {
            Fusion fusion;
            fusion.setParam(record_of(id));
            fusion.setImageDimsFrom(image_dims_to_data({pw, ph, 3, 8, 8, pw * 3}));
            fusion.setImageCount(5);
            return size_t(fusion
                              .processFusion(QByteArray(reinterpret_cast<const char*>(bp.data()),
                                                        qsizetype(bp.size())),
                                             {}, id)
                              .size());
        });
    }
    for (int id : {1, 2, 3, 4, 10, 11, 12, 13, 14, 15}) {
        const size_t wh = size_t(tw) * th;
        int rc = 0;
        auto call = [&] {
            MethodSettings s{};
            def_param(id, &s);
            LogLumStats stats{};
            std::vector<uint8_t> source = id <= 4 ? ht : bt;
            std::vector<uint8_t> cache;
            if (id == 1) cache.assign(std::max((6 * wh) / 4 * 4, wh * 4), 0);
            if (id == 3) cache.assign(size_t(pyram_len2(tw, th)) * 4, 0);
            if (id == 15) cache.assign(wh * 6, 0);
            if (id == 12) cache.assign(wh * 2, 0);
            std::vector<uint8_t> out(id == 3                  ? wh * 4
                                     : (id == 10 || id == 15) ? size_t(pyram_len2(tw, th)) * 6
                                                              : wh * 3,
                                     0);
            std::vector<int32_t> list(5, -1);
            rc = hdr_process(threads, 5, tw, th, 3, tw * 3, id <= 4 ? 32 : 8, 8, id, s.slot,
                             nullptr, &stats, 0, 0, 0, 0, cache.empty() ? nullptr : cache.data(),
                             list.data(), nullptr, source.data(), out.data());
            return rc > 0 || (id == 1 && rc == 0) ? wh * 3 : size_t(0);
        };
        if (id >= 11 && id <= 14 && call() == 0 && rc == -1) {
            std::printf("hdr_process %-2d %-29s no branch yet\n", id, name_of(id));
            continue;
        }
        line("hdr_process " + std::to_string(id) + " " + name_of(id) + " 440x294", 0.1, call);
    }

    // The full-size jobs: the photos and the HDR image held as the document holds them.
    const QByteArray photos = [&] {
        const std::vector<uint8_t> b = bracket(fw, fh);
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    }();
    const QByteArray hdr = [&] {
        const std::vector<uint8_t> h = lvtest::scene_rgbe(fw, fh);
        return QByteArray(reinterpret_cast<const char*>(h.data()), qsizetype(h.size()));
    }();
    const size_t fwh = size_t(fw) * fh, outBytes = fwh * 3 * 2;
    const size_t floorBytes = size_t(photos.size()) + size_t(hdr.size()) + outBytes;
    const auto* src = reinterpret_cast<const uint8_t*>(hdr.constData());
    getloadavg(load, 3);
    std::printf("\nfull-size jobs, 6000x4000, 16-bit output, %d threads; load %.1f\n", threads,
                load[0]);

    // The merge: the object is made for each merge, as the application makes it.
    {
        const float ev[5] = {1.0f / 16, 1.0f / 4, 1.0f, 4.0f, 16.0f};
        const QByteArray exposures(reinterpret_cast<const char*>(ev), sizeof ev);
        std::vector<uint8_t> out;
        std::vector<float> curve(256);
        QByteArray last;
        job_lines(
            "merge", floorBytes, 1.1, 3.0,
            [&](bool) {
                MergeToHDR m;
                m.setImageDims(image_dims_to_data({fw, fh, 3, 8, 8, fw * 3}));
                m.setImageCount(5);
                m.setDeltaT(exposures);
                if (gGiveBack) m.giveBackResult(std::move(last));
                last = QByteArray();
                last = m.mergeImagesToHDR(1, photos, 1, 0.0f, nullptr);
                return last.size() == qsizetype(fwh * 4);
            },
            [&] {
                if (out.empty()) out.assign(fwh * 4, 0);
                float e[5];
                std::memcpy(e, ev, sizeof e);
                MergeStats stats{};
                return lv_hdr_merge(nullptr, 0, 5, fw, fh, 3, -1.0f, 8, 0, curve.data(), e,
                                    photos.constData(), &stats, out.data()) == fh;
            });
    }

    const auto count = [threads] { return std::optional<long long>(threads); };
    float table[256];
    exp_lut(table, -8);
    for (int id = 1; id <= 4; ++id) {
        std::unique_ptr<ToneMap> tm;
        QByteArray last;
        std::vector<uint8_t> buffer;
        const auto object = [&](bool fresh) {
            if (fresh) {
                tm = std::make_unique<ToneMap>(count);
                const QByteArray r = record_of(id);
                tm->setTMParam1(r);
                tm->setTMParam2(r);
                tm->setTMParam3(r);
                tm->setTMParam4(r);
                tm->setImageDimsFrom(dims(fw, fh, 16));
                tm->setDocType(0);
            }
            if (gGiveBack) tm->giveBackResult(std::move(last));
            last = QByteArray();
            last = run_tone(id, *tm, true, hdr);
            return size_t(last.size()) == outBytes;
        };
        const auto direct = [&] {
            tm.reset();
            last = QByteArray();
            MethodSettings s{};
            def_param(id, &s);
            OptimParams o;
            init_optim_param(&o);
            o.nbProc = threads;
            const int row = fw * 3;
            if (id == 1) {
                const DimParams d = make_dim_params(fw, fh, 3, 32, 16, row, row);
                o.runMode = 1;
                size_t total = 0;
                int64_t plan[2];
                mem4enhancer(0, s.slot, plan, &total, d);
                if (buffer.size() != total) buffer.assign(total, 0);
                LogLumStats stats{};
                float curve[1] = {0};
                return lv_tm_enhancer(0, s.slot, nullptr, &stats, table, curve, d, o, nullptr, src,
                                      buffer.data()) > 0;
            }
            if (id == 2) {
                if (buffer.size() != outBytes) buffer.assign(outBytes, 0);
                LogLumStats stats{};
                if (logMinMaxMoy(fw, fh, table, src, &stats, threads) < 0) return false;
                return tm_simple(s.slot, nullptr, &stats, table, src, buffer.data(),
                                 make_dim_params(fw, fh, 3, 8, 16, 0, row), o) > 0;
            }
            if (id == 3) {
                const DimParams d = make_dim_params(fw, fh, 3, 32, 16, row, row);
                size_t extra = 0;
                mem4contrast_optimizer(threads, &extra, d);
                const size_t total = std::max(fwh * 4, outBytes) + extra;
                if (buffer.size() != total) buffer.assign(total, 0);
                return lv_tm_optimizer(nullptr, s.slot, nullptr, 0, nullptr, src, d, o, extra,
                                       buffer.data()) > 0;
            }
            if (buffer.size() != outBytes) buffer.assign(outBytes, 0);
            return lv_tm_balancer(0, s.slot, nullptr, nullptr, src, buffer.data(),
                                  make_dim_params(fw, fh, 3, 32, 16, row, row), o) > 0;
        };
        job_lines(std::string(name_of(id)), floorBytes, 1.2, 3.0, object, direct);
    }
    for (int id : {10, 15}) {
        std::unique_ptr<Fusion> fusion;
        QByteArray last;
        std::vector<uint8_t> copy;
        std::vector<uint16_t> out;
        const auto object = [&](bool fresh) {
            if (fresh) {
                fusion = std::make_unique<Fusion>();
                fusion->setParam(record_of(id));
                fusion->setImageDimsFrom(image_dims_to_data({fw, fh, 3, 8, 16, fw * 3}));
                fusion->setImageCount(5);
            }
            if (gGiveBack) fusion->giveBackResult(std::move(last));
            last = QByteArray();
            last = fusion->processFusion(photos, {}, id);
            return size_t(last.size()) == outBytes;
        };
        // Direct: the caller's output kept; "Fusion/Interior" works in its photos, so a kept
        // copy of them is refreshed before each call (on the threads, counted in the time).
        const auto direct = [&] {
            fusion.reset();
            last = QByteArray();
            MethodSettings s{};
            def_param(id, &s);
            if (id == kMethodFusionInterior) s.slot[9] = 1.0f;
            OptimParams o;
            init_optim_param(&o);
            o.nbProc = threads;
            const DimParams d = make_dim_params(fw, fh, 3, 8, 16, 0, fw * 3);
            const size_t words = std::max(3 * size_t(pyram_len2(fw, fh)), fwh * 3) + 1;
            if (out.size() != words) out.assign(words, 0);
            const uint8_t* data = reinterpret_cast<const uint8_t*>(photos.constData());
            if (id == kMethodFusionInterior) {
                if (copy.size() != size_t(photos.size())) copy.resize(size_t(photos.size()));
                lv_objects::fill_in_parts(reinterpret_cast<char*>(copy.data()), photos.constData(),
                                          copy.size(), threads);
                data = copy.data();
            }
            std::vector<int32_t> list(5, -1);
            return lv_fusion5(nullptr, &s, nullptr, 5, 16, 16, o, d, 0, nullptr, nullptr,
                              const_cast<uint8_t*>(data), list.data(), nullptr, 0, out.data()) > 0;
        };
        job_lines(std::string(name_of(id)), floorBytes, 1.2, 3.0, object, direct);
    }
    return 0;
}
