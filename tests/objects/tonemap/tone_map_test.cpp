/*
 * Exercises ToneMap through its setters and its four render methods. Each test builds an object,
 * feeds it a dimension record, per-method parameter records and an RGBE scene made by the test
 * support code. It then checks output sizes and padding, byte equality with the tone-mapping
 * library called directly, refusal codes, fallback under injected failures, and progress
 * notifications. Scoped failure hooks make the Nth work allocation, thread start or byte-array
 * allocation fail, so fallback paths run without real resource exhaustion. The processor count
 * comes from an injected query rather than the machine, so results can be compared across thread
 * counts.
 */
#include "objects/tonemap/tone_map.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QThread>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/progress_report.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/test_hooks.h"
#include "platform/alerts.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "tests/platform/gui_application.h"
#include "tests/support/qt_records.h"
#include "tests/support/rgbe_images.h"

namespace {

using platform::Notification;
using platform::NotificationCenter;

// Wraps a fixed answer as the processor-count query ToneMap takes, so each test decides how many
// band threads it may use; nullopt stands for a query that failed.
ToneMap::ProcessorCountQuery count_of(std::optional<long long> n) {
    return [n] { return n; };
}

TEST(ToneMap, ProcessorCountIsClampedToZeroToThirtyTwo) {
    // Each case pairs a reported count with the nbProc() expected: 64 is cut to 32, 8 is kept, -1
    // and 0 both give 0, and a failed query also gives 0.
    struct Case {
        const char* name;
        std::optional<long long> count;
        int nbProc;
    } cases[] = {
        {"64", 64, 32}, {"8", 8, 8}, {"-1", -1, 0}, {"unknown", 0, 0}, {"failed", std::nullopt, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToneMap(count_of(c.count)).nbProc(), c.nbProc);
    }
}

TEST(ToneMap, InitDefaultsAndGeometry) {
    ToneMap tm;
    EXPECT_EQ(tm.width(), 0);
    EXPECT_EQ(tm.height(), 0);
    EXPECT_EQ(tm.samplesPerPixel(), 3);
    EXPECT_EQ(tm.inputBits(), 8);
    EXPECT_EQ(tm.outputBits(), 16);
    EXPECT_EQ(tm.rowOut(), 0);
    EXPECT_EQ(tm.docType(), 0);
    EXPECT_TRUE(tm.tmParam1().isNull() && tm.tmParam2().isNull() && tm.tmParam3().isNull() &&
                tm.tmParam4().isNull());

    // dims_record takes width, height, samples per pixel, input bits, output bits and row length,
    // and the getters below read each back in that order.
    tm.setImageDimsFrom(lvtest::dims_record(7, 5, 4, 16, 8, 40));
    EXPECT_EQ(tm.width(), 7);
    EXPECT_EQ(tm.height(), 5);
    EXPECT_EQ(tm.samplesPerPixel(), 4);
    EXPECT_EQ(tm.inputBits(), 16);
    EXPECT_EQ(tm.outputBits(), 8);
    EXPECT_EQ(tm.rowOut(), 40);
    tm.setImageDimsFrom(lvtest::dims_record(9, 9, 3, 8, 16, 0).left(51));  // too short: ignored
    EXPECT_EQ(tm.width(), 7);
    EXPECT_EQ(tm.rowOut(), 40);
}

TEST(ToneMap, SetParamToDefault) {
    ToneMap tm;
    MethodSettings four{};
    four[0] = 33;
    tm.setTMParam4(lvtest::record_bytes(four));
    // A record of 240 bytes of 0x7f for method 2 must come back as 240 zero bytes after
    // setParamToDefault, not as whatever was there.
    tm.setTMParam2(QByteArray(240, '\x7f'));
    tm.setParamToDefault();
    MethodSettings one{}, three{};
    // Methods 1 and 3 must hold exactly the bytes def_param fills in, laid out by record_bytes.
    def_param(1, &one);
    def_param(3, &three);
    EXPECT_EQ(tm.tmParam2(), QByteArray(240, '\0'));
    EXPECT_EQ(tm.tmParam1(), lvtest::record_bytes(one));
    EXPECT_EQ(tm.tmParam3(), lvtest::record_bytes(three));
    EXPECT_EQ(tm.tmParam4(), lvtest::record_bytes(four));  // method 4 keeps what it had
    // An object never given a method-4 record still has a null one after defaulting, so
    // setParamToDefault does not create it.
    ToneMap fresh;
    fresh.setParamToDefault();
    EXPECT_TRUE(fresh.tmParam4().isNull());
}

// A ToneMap set up for a w x h scene run.
struct SceneRun {
    int w, h;
    QByteArray source;
    SceneRun(int width, int height)
        : w(width), h(height), source(lvtest::qbytes(lvtest::make_scene_rgbe(width, height))) {}
    // Each call builds a new ToneMap, so no work memory or kept result carries over between calls;
    // record goes in as the method-2 block and the input is always 3 samples of 8 bits.
    QByteArray compress(int bpsOut, int rowOut, const QByteArray& record = {},
                        int threads = 4) const {
        ToneMap tm(count_of(threads));
        tm.setTMParam2(record);
        tm.setImageDimsFrom(lvtest::dims_record(w, h, 3, 8, bpsOut, rowOut));
        tm.setDocType(0);
        // The first argument is true, so this is the full-size render path.
        return tm.compressorToneMap(true, source);
    }
};

TEST(ToneMap, CompressorOutputLengthAndPadding) {
    const SceneRun run(21, 9);
    const QByteArray tight = run.compress(8, 0);
    ASSERT_EQ(tight.size(), 21 * 9 * 3);
    EXPECT_EQ(run.compress(8, 50).size(), 21 * 9 * 3);  // below a row: a row
    // 16-bit output doubles the size: 21*9*3*2 = 1134 bytes.
    EXPECT_EQ(run.compress(16, 0).size(), 21 * 9 * 3 * 2);

    // A 70-byte row holds 21*3 = 63 pixel bytes and 7 padding bytes, so row y starts at y*70 and
    // the total is 70*9 = 630.
    const QByteArray padded = run.compress(8, 70);
    ASSERT_EQ(padded.size(), 70 * 9);
    // Each padded row must carry the tight row's 63 bytes followed by 7 zero bytes.
    for (int y = 0; y < 9; ++y) {
        EXPECT_EQ(padded.mid(y * 70, 63), tight.mid(y * 63, 63)) << y;
        EXPECT_EQ(padded.mid(y * 70 + 63, 7), QByteArray(7, '\0')) << y;
    }
}

// Odd sizes end each output area off a float boundary (16 bits) or on an odd byte (8 bits),
// and a full-size Contrast Optimizer run carves its work memory after it: every method renders
// at full size (the sanitizer build stops on a misaligned access) and as the preview renders.
// The Details Enhancer refuses a side below 10, the Contrast Optimizer one below 2.
TEST(ToneMap, OddSizesRenderThroughEveryMethodAtFullSizeAndPreview) {
    // 3x3 and 5x1 fall below the Details Enhancer's limit of 10, 5x1 also below the Contrast
    // Optimizer's limit of 2; 101x67 passes both.
    const struct Size { int w, h; } sizes[] = {{3, 3}, {5, 1}, {101, 67}};
    for (const Size& z : sizes) {
        const QByteArray source = lvtest::qbytes(lvtest::make_scene_rgbe(z.w, z.h));
        // The preview Contrast Optimizer call is handed a caller-owned work buffer of 4 *
        // pyram_len2(w, h) bytes; the full-size call passes a null array instead.
        const QByteArray work(qsizetype(4 * pyram_len2(z.w, z.h)), '\0');
        for (int method : {1, 2, 3, 4})
            for (int bits : {8, 16}) {
                SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << ", method " << method
                                                << ", " << bits << " bits");
                // Builds a fresh object per call with default records for every method; method 4
                // is set explicitly because setParamToDefault leaves it as it was.
                auto render = [&](bool full) {
                    ToneMap tm(count_of(2));
                    tm.setImageDimsFrom(lvtest::dims_record(z.w, z.h, 3, 8, bits, 0));
                    tm.setDocType(0);
                    tm.setParamToDefault();
                    MethodSettings four{};
                    def_param(4, &four);
                    tm.setTMParam4(lvtest::record_bytes(four));
                    switch (method) {
                        case 1:
                            return tm.enhancerToneMap(full, source);
                        case 2:
                            return tm.compressorToneMap(full, source);
                        case 3:
                            return tm.optimizerToneMap(full, false, source,
                                                       full ? QByteArray() : work);
                        default:
                            return tm.balancerTonemapped(full, source);
                    }
                };
                const QByteArray full = render(true);
                const int side = std::min(z.w, z.h);
                // A refused size must give a null array at full size, and the preview is then not
                // compared.
                if ((method == 1 && side < 10) || (method == 3 && side < 2)) {
                    EXPECT_TRUE(full.isNull());
                    continue;
                }
                // Output is tightly packed at w*h*3 samples of bits/8 bytes, for example
                // 101*67*3*2 = 40602 bytes at 16 bits.
                EXPECT_EQ(full.size(), qsizetype(z.w) * z.h * 3 * (bits / 8));
                // Preview and full size must give the same bytes for these sizes.
                EXPECT_EQ(render(false), full);
            }
    }
}

// One object renders a job many times: the work block it keeps (the Details Enhancer's, the
// full-size Contrast Optimizer's) holds the last run's bytes when the next starts, a result
// given back holds another image, and a smaller image runs in a larger kept block. Every run
// renders what a new object renders.
TEST(ToneMap, RunsOfOneObjectRenderWhatANewObjectRenders) {
    const QByteArray large = lvtest::qbytes(lvtest::make_scene_rgbe(101, 67));
    const QByteArray small = lvtest::qbytes(lvtest::make_scene_rgbe(40, 30));
    auto configure = [](ToneMap& tm, int w, int h) {
        tm.setImageDimsFrom(lvtest::dims_record(w, h, 3, 8, 16, 0));
        tm.setDocType(0);
    };
    // Only methods 1 and 3 run here, the two that keep a work block between runs.
    for (int method : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "method " << method);
        auto run = [method](ToneMap& tm, const QByteArray& source) {
            return method == 1 ? tm.enhancerToneMap(true, source)
                               : tm.optimizerToneMap(true, false, source, QByteArray());
        };
        // kept is reused across every run below, while fresh renders each size once to give the
        // reference bytes.
        ToneMap kept(count_of(2)), fresh(count_of(2));
        kept.setParamToDefault();
        fresh.setParamToDefault();
        configure(kept, 101, 67);
        const QByteArray first = run(kept, large);
        ASSERT_EQ(first.size(), 101 * 67 * 3 * 2);
        // The second run finds the first run's leftover work block and must not be affected by its
        // contents.
        EXPECT_EQ(run(kept, large), first);
        // A result given back is written over only when nobody else holds it.
        const QByteArray held(first.size(), char(7));
        // held keeps its own reference, so the object must not write into that buffer: the next
        // run renders elsewhere and held stays all 7s.
        kept.giveBackResult(held);
        EXPECT_EQ(run(kept, large), first);
        EXPECT_EQ(held, QByteArray(first.size(), char(7)));
        // spare is moved in as the only holder, so the next run is expected to render into its
        // storage, which the data pointer compared with pages shows.
        QByteArray spare(first.size(), char(7));
        const char* pages = spare.constData();
        kept.giveBackResult(std::move(spare));
        const QByteArray again = run(kept, large);
        EXPECT_EQ(again, first);
        EXPECT_EQ(again.constData(), pages);
        // Shrinking to 40x30 runs the small image inside the block sized for 101x67; after
        // releaseWorkMemory a new block is made, and both runs must match the new object's bytes.
        configure(kept, 40, 30);
        configure(fresh, 40, 30);
        const QByteArray expected = run(fresh, small);
        ASSERT_EQ(expected.size(), 40 * 30 * 3 * 2);
        EXPECT_EQ(run(kept, small), expected);
        kept.releaseWorkMemory();
        EXPECT_EQ(run(kept, small), expected);
    }
}

TEST(ToneMap, CompressorRendersWhatTheOperatorRenders) {
    const SceneRun run(40, 24);
    MethodSettings s{};
    // Slots 0 and 13 get nonzero values, and the same record goes to the ToneMap and straight to
    // tm_simple.
    s[0] = 3;
    s[13] = 4;
    const QByteArray record = lvtest::record_bytes(s);
    const QByteArray out = run.compress(16, 0, record);

    // Rebuilds the render by hand: a 256-entry table from exp_lut with -8, the source's
    // log-luminance statistics, then default dimension and optimizer parameters given the scene's
    // size and 16-bit output.
    std::vector<float> table(256);
    exp_lut(table.data(), -8);
    LogLumStats stats{};
    const auto* src = reinterpret_cast<const uint8_t*>(run.source.constData());
    logMinMaxMoy(run.w, run.h, table.data(), src, &stats);
    DimParams dim;
    init_dim_param(&dim);
    dim.width = run.w;
    dim.height = run.h;
    dim.bpsOut = 16;
    dim.rowOut = run.w * 3;
    OptimParams optim;
    init_optim_param(&optim);
    std::vector<uint16_t> direct(size_t(run.w) * run.h * 3);
    // tm_simple is expected to report all h = 24 rows rendered.
    ASSERT_EQ(tm_simple(s.slot, nullptr, &stats, table.data(), src, direct.data(), dim, optim),
              run.h);
    ASSERT_EQ(size_t(out.size()), direct.size() * 2);
    // The object's output must match the directly rendered uint16 samples byte for byte.
    EXPECT_EQ(std::memcmp(out.constData(), direct.data(), direct.size() * 2), 0);

    EXPECT_EQ(record, lvtest::record_bytes(s));  // the stored record is not changed
    // One thread and a failed-to-zero count must give the same bytes as four threads, so splitting
    // into bands does not change the result.
    EXPECT_EQ(run.compress(16, 0, record, 1), out);
    EXPECT_EQ(run.compress(16, 0, record, 0), out);
}

TEST(ToneMap, RecordsOfAnotherLengthReadAtMost240Bytes) {
    const SceneRun run(16, 8);
    MethodSettings s{};
    s[0] = 4;
    // The reference is a 240-byte record with slot 0 set to 4; the longer and shorter records
    // below must render exactly as it does.
    const QByteArray expected = run.compress(8, 0, lvtest::record_bytes(s));
    ASSERT_FALSE(expected.isNull());
    QByteArray longer =
        lvtest::record_bytes(s) + QByteArray(60, '\x40');  // 2.0 floats beyond slot 59
    EXPECT_EQ(run.compress(8, 0, longer), expected);
    QByteArray shorter = lvtest::record_bytes(s).left(8);  // slots 0 and 1, the rest 0
    EXPECT_EQ(run.compress(8, 0, shorter), expected);
    // A null record must read the same as 240 zero bytes.
    EXPECT_EQ(run.compress(8, 0, QByteArray()), run.compress(8, 0, QByteArray(240, '\0')));
}

TEST(ToneMap, CompressorRefusesBadInputWithNull) {
    const SceneRun run(12, 6);
    const QByteArray black = lvtest::qbytes(lvtest::make_black_rgbe(12, 6));
    // code is what lastResult() must report after the null return: kBadInput for malformed
    // dimensions or sources, kErrNoRange for an all-black image.
    struct Case {
        const char* name;
        QByteArray dims;
        QByteArray source;
        int code;
    } cases[] = {
        {"null source", lvtest::dims_record(12, 6, 3, 8, 8, 0), QByteArray(), ToneMap::kBadInput},
        {"short source", lvtest::dims_record(12, 6, 3, 8, 8, 0), run.source.left(12 * 6 * 4 - 1),
         ToneMap::kBadInput},
        {"all black", lvtest::dims_record(12, 6, 3, 8, 8, 0), black, kErrNoRange},
        {"width 0", lvtest::dims_record(0, 6, 3, 8, 8, 0), run.source, ToneMap::kBadInput},
        {"height -1", lvtest::dims_record(12, -1, 3, 8, 8, 0), run.source, ToneMap::kBadInput},
        {"spp 0", lvtest::dims_record(12, 6, 0, 8, 8, 0), run.source, ToneMap::kBadInput},
        {"12-bit output", lvtest::dims_record(12, 6, 3, 8, 12, 0), run.source, ToneMap::kBadInput},
        {"32-bit output", lvtest::dims_record(12, 6, 3, 8, 32, 0), run.source, ToneMap::kBadInput},
        {"source smaller than its size claims", lvtest::dims_record(12, 600000, 3, 8, 8, 0),
         run.source, ToneMap::kBadInput},
    };
    // Each case uses a new default object, so no earlier record leaks in; "short source" is one
    // byte under 12*6*4 = 288 bytes, and 12x600000 claims far more than the 288 bytes given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneMap tm;
        tm.setImageDimsFrom(c.dims);
        EXPECT_TRUE(tm.compressorToneMap(false, c.source).isNull());
        EXPECT_EQ(tm.lastResult(), c.code);
    }
    // Statistics that cannot be measured leave nothing to render from.
    ScopedWorkAllocFailure fail(1);
    EXPECT_TRUE(run.compress(8, 0).isNull());
}

/// Log lines of the "tonemap" category while it lives.
class LogLines {
  public:
    // Installs a sink that keeps only "tonemap" lines and remembers the sink it replaced, which
    // the destructor puts back, so instances must nest like scopes.
    LogLines() {
        m_previous = platform::setLogSink([this](const QString& category, const QString& text) {
            if (category == "tonemap") m_lines << text;
        });
    }
    ~LogLines() { platform::setLogSink(m_previous); }
    // Hands back the lines gathered since the last take and empties the list, so each check sees
    // only its own step's lines.
    QStringList take() { return std::exchange(m_lines, {}); }

  private:
    QStringList m_lines;
    platform::LogSink m_previous;
};

// Each method: a band thread that cannot start leaves the work to the caller's thread (the
// clean bytes); memory that cannot be had, or a refusal, gives null, the code in lastResult()
// and one log line naming the method and the code; never an exception or an alert.
TEST(ToneMap, EveryMethodFallsBackToTheCallerOrSaysWhyItFailed) {
    const int w = 40, h = 30;
    const QByteArray source = lvtest::qbytes(lvtest::make_scene_rgbe(w, h));
    auto record = [](int method) {
        MethodSettings s{};
        def_param(method, &s);
        return lvtest::record_bytes(s);
    };
    struct Case {
        const char* name;
        QByteArray (*run)(ToneMap&, const QByteArray&);
    } cases[] = {
        {"Details Enhancer",
         [](ToneMap& t, const QByteArray& src) { return t.enhancerToneMap(true, src); }},
        {"Tone Compressor",
         [](ToneMap& t, const QByteArray& src) { return t.compressorToneMap(true, src); }},
        {"Contrast Optimizer",
         [](ToneMap& t, const QByteArray& src) {
             // The Contrast Optimizer is run as a preview with no caller work buffer, unlike the
             // other three, which render at full size.
             return t.optimizerToneMap(false, false, src, {});
         }},
        {"Tone Balancer",
         [](ToneMap& t, const QByteArray& src) { return t.balancerTonemapped(true, src); }},
    };
    int alerts = 0;
    // Counts every alert request and answers 0, so the last check proves no method raised an
    // alert.
    platform::Alerts::ScopedHandler handler(
        [&](const platform::AlertRequest&) { return ++alerts, 0; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToneMap tm(count_of(4));
        tm.setImageDimsFrom(lvtest::dims_record(w, h, 3, 32, 16, 0));
        tm.setTMParam1(record(kMethodDetailsEnhancer));
        tm.setTMParam3(record(kMethodContrastOptimizer));
        tm.setTMParam4(record(kMethodToneBalancer));
        // clean is the reference render; a positive lastResult marks success.
        const QByteArray clean = c.run(tm, source);
        ASSERT_FALSE(clean.isNull());
        EXPECT_GT(tm.lastResult(), 0);

        LogLines log;
        {
            // The first band-thread start fails; the work must then run on the calling thread and
            // give the same bytes.
            ScopedThreadStartFailure fail(1);
            EXPECT_EQ(c.run(tm, source), clean);
        }
        EXPECT_GT(tm.lastResult(), 0);
        // Lines from the fallback run are dropped; only the failure steps below check the log.
        log.take();

        // failed keeps its %2 placeholder, filled at each check with the code lastResult()
        // reports.
        const QString failed = QString("%1 failed with %2").arg(c.name);
        {
            // The first QByteArray allocation fails, so the result cannot be had: null,
            // kErrNoMemory and exactly one log line.
            ScopedByteArrayFailure fail(1);
            // r starts non-null, so a null after the call shows the method itself returned null.
            QByteArray r("not run");
            EXPECT_NO_THROW(r = c.run(tm, source));
            EXPECT_TRUE(r.isNull());
        }
        EXPECT_EQ(tm.lastResult(), kErrNoMemory);
        EXPECT_EQ(log.take(), QStringList{failed.arg(kErrNoMemory)});

        int nulls = 0;
        // Fails the k-th work allocation for k from 1 to 12; a k past the method's last allocation
        // renders normally, any other must give null, a negative code and one line naming it, and
        // at least one k must fail.
        for (int k = 1; k <= 12; ++k) {
            QByteArray r;
            {
                ScopedWorkAllocFailure fail(k);
                EXPECT_NO_THROW(r = c.run(tm, source)) << k;
            }
            const QStringList lines = log.take();
            if (r.isNull()) {
                ++nulls;
                EXPECT_LT(tm.lastResult(), 0) << k;
                EXPECT_EQ(lines, QStringList{failed.arg(tm.lastResult())}) << k;
            } else {
                EXPECT_EQ(r.size(), clean.size()) << k;
            }
        }
        EXPECT_GT(nulls, 0);

        // A null source is refused before any work, with kBadInput and a log line that spells the
        // code as -2 and the reason "no source".
        EXPECT_TRUE(c.run(tm, QByteArray()).isNull());
        EXPECT_EQ(tm.lastResult(), ToneMap::kBadInput);
        EXPECT_EQ(log.take(),
                  QStringList{QString("%1 refused with %2: no source").arg(c.name).arg(-2)});
    }
    EXPECT_EQ(alerts, 0);
}

TEST(ToneMap, ProgressReachesAGuiObserverInOrderAndAPostingObserverOnTheCaller) {
    QApplication& app = lvtest::guiApplication();
    struct Seen {
        float status;
        QString text, description;
        bool onGui;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Seen> gui, posting;
    // Each observer appends under the mutex, since the posting-thread observer runs on the worker
    // and the GUI one on the application thread.
    auto record = [&](std::vector<Seen>& into) {
        return [&, into = &into](const Notification& n) {
            std::lock_guard<std::mutex> lock(mutex);
            into->push_back({n.userInfo.value(kProgressStatusKey).toFloat(),
                             n.userInfo.value(kProgressTextKey).toString(),
                             n.userInfo.value(kProgressDescriptionKey).toString(),
                             QThread::currentThread() == app.thread(), std::this_thread::get_id()});
            EXPECT_EQ(n.object, nullptr);
            EXPECT_EQ(n.userInfo.size(), 3);
        };
    };
    auto& center = NotificationCenter::defaultCenter();
    // Two observers of the same name with different delivery: GuiThread queues to the application
    // thread, PostingThread calls on the thread that posts.
    const auto t1 = center.addObserver(kProgressReportUpdated, nullptr,
                                       platform::Delivery::GuiThread, record(gui));
    const auto t2 = center.addObserver(kProgressReportUpdated, nullptr,
                                       platform::Delivery::PostingThread, record(posting));

    // stop is passed as the callback's first argument and must still be 7 afterwards, so the
    // callback does not write it.
    int32_t stop = 7;
    std::thread::id worker;
    const ProgressCallback callback = ToneMap::UpdateProgressToneMappingProc;  // a plain callback
    std::thread t([&] {
        worker = std::this_thread::get_id();
        for (float f : {0.1f, 0.5f, 1.0f})
            callback(&stop, f);
    });
    t.join();
    // GUI deliveries arrive only while the event loop runs, so events are processed until all
    // three are in.
    ASSERT_TRUE(lvtest::processEventsUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return gui.size() == 3;
    }));
    center.removeObserver(t1);
    center.removeObserver(t2);

    EXPECT_EQ(stop, 7);
    ASSERT_EQ(posting.size(), 3u);
    // The fractions 0.1, 0.5 and 1.0 reach observers as percentages 10, 50 and 100.
    const float expected[] = {10.0f, 50.0f, 100.0f};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(gui[i].onGui);
        EXPECT_FLOAT_EQ(gui[i].status, expected[i]);
        EXPECT_EQ(gui[i].text, "Tone mapping...");
        EXPECT_TRUE(gui[i].description.startsWith(
            "Tone Mapping compresses the tonal range of the image.  This has the effect"));
        EXPECT_TRUE(
            gui[i].description.endsWith("on the low dynamic range of monitors and prints."));
        // Posting-thread deliveries ran on the worker itself, so all three were in before join
        // returned.
        EXPECT_EQ(posting[i].thread, worker);
        EXPECT_FALSE(posting[i].onGui);
        EXPECT_FLOAT_EQ(posting[i].status, expected[i]);
    }
}

}  // namespace
