/*
 * Tests the Fusion object by swapping its driver for a capture lambda that records what the object
 * hands down and fills the output with a marker byte, so settings copies, the reference photo, row
 * length, bit depth, alerts and failure paths are checked without any real fusing. The later tests
 * run the real driver on made brackets and check that failed thread starts, odd sizes, repeated
 * renders, ghost masks and thread counts give the expected bytes. FusionSetup applies its fields
 * only in configure(), so a test changes w, h, count or the bit depths first and then calls
 * configure() again. Memory and thread-start failures are injected by scoped objects that fail the
 * k-th allocation, byte array or thread start while they live.
 */
#include "objects/fusion/fusion.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <QThread>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/fileio/fileio.h"
#include "imaging/merge/merge.h"
#include "objects/test_hooks.h"
#include "platform/alerts.h"
#include "tests/platform/gui_application.h"
#include "tests/support/bracket.h"
#include "tests/support/qt_records.h"
#include "tests/support/scene.h"

using platform::AlertRequest;
using platform::Alerts;

namespace {

// What the object handed the driver.
struct Captured {
    // The number of driver calls; tests that expect a refusal or an early allocation failure
    // require 0 here, which proves the object stopped before fusing.
    int calls = 0;
    MethodSettings settings{};
    int count = 0;
    DimParams dim{};
    std::vector<int32_t> list;
    bool mask = false;
    int threads = 0;
};

// Returns a lambda with the driver's full signature that keeps the settings by value, the first
// count list entries, whether a mask pointer came, the dimensions and the thread count, then fills
// the output and returns result: 1 by default, or a negative code that plays a failed fusion.
Fusion::Driver capture(Captured* c, int result = 1) {
    return [c, result](ProgressCallback, MethodSettings* s, const uint8_t*, int32_t count, int32_t,
                       int32_t, OptimParams optim, DimParams dim, int32_t, void*, uint8_t*,
                       uint8_t*, const int32_t* list, const void* mask, uint64_t,
                       void* out) -> int {
        ++c->calls;
        // Copied by value: in the method-15 test the driver sees a slot that the object's stored
        // param does not have, so s points to a per-call copy that is gone after the call.
        c->settings = *s;
        c->count = count;
        c->dim = dim;
        // Reads exactly count entries from list; the reference-photo test then checks that the
        // list has that length with -1 after the first entry.
        c->list.assign(list, list + count);
        c->mask = mask != nullptr;
        c->threads = optim.nbProc;
        // A recognisable image: every byte of the result's rows.
        std::memset(out, 0x3C, size_t(dim.height) * size_t(dim.rowOut) * size_t(dim.bpsOut / 8));
        return result;
    };
}

// An ExifBuf with an exposure time of num / den seconds at f/8 and ISO 100.
QByteArray exif(int num, int den) {
    // Value-initialised, so every word that is not set below stays 0.
    ExifBuf e{};
    e.words[0] = num;
    e.words[1] = den;
    e.words[2] = 8;
    e.words[3] = 1;
    e.words[5] = 100;
    // The raw bytes of the struct; setMetadataArr takes one such array a photo inside a
    // QVariantList.
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

// The defaults describe three 16×12 photos with 3 samples and 8 bits in and out; rowOut 0 lets the
// object take the row length from the width.
struct FusionSetup {
    int w = 16, h = 12, count = 3, bpsIn = 8, bpsOut = 8, rowOut = 0;
    Captured captured;
    Fusion f;
    FusionSetup() { configure(); }
    // Resets the settings to their defaults, applies the dimensions and the count, and installs a
    // capture driver that writes into this setup's captured, so each call starts again from the
    // current fields.
    void configure() {
        f.setParamToDefault();
        f.setImageDimsFrom(lvtest::dims_record(w, h, 3, bpsIn, bpsOut, rowOut));
        f.setImageCount(count);
        f.setDriver(capture(&captured));
    }
    // w × h × 3 × count samples of the input width, all 90; for the defaults 16 × 12 × 3 × 3 × 1 =
    // 1728 bytes.
    QByteArray photos() const { return QByteArray(w * h * 3 * count * (bpsIn / 8), char(90)); }
    // One bit a pixel plus one spare byte a layer: for 16×12 that is (192 >> 3) + 1 = 25 bytes;
    // BadInputIsRefusedWithoutCallingTheDriver shows that 24 bytes are refused.
    QByteArray mask(int layers = 1) const { return QByteArray(((w * h) >> 3) + 1 * layers, '\0'); }
};

// Fixes the defaults (3 samples, 8 bits in, 16 out, rowOut 0, a settings record of 240 zero bytes)
// and checks that a dimensions record shorter than 52 bytes leaves the earlier values.
TEST(FusionObject, DefaultsAndSettings) {
    Fusion f;
    EXPECT_EQ(f.width(), 0);
    EXPECT_EQ(f.height(), 0);
    EXPECT_EQ(f.samplesPerPixel(), 3);
    EXPECT_EQ(f.inputBits(), 8);
    EXPECT_EQ(f.outputBits(), 16);
    EXPECT_EQ(f.rowOut(), 0);
    f.setParamToDefault();
    EXPECT_EQ(f.param(), QByteArray(240, '\0'));
    f.setImageDimsFrom(lvtest::dims_record(10, 20, 3, 16, 8, 99));
    EXPECT_EQ(f.width(), 10);
    EXPECT_EQ(f.height(), 20);
    EXPECT_EQ(f.inputBits(), 16);
    EXPECT_EQ(f.outputBits(), 8);
    EXPECT_EQ(f.rowOut(), 99);
    f.setImageDimsFrom(QByteArray(51, '\1'));  // too short: unchanged
    EXPECT_EQ(f.width(), 10);
    EXPECT_EQ(f.rowOut(), 99);
}

// The driver's list holds the reference photo in its first entry and -1 in all others; with no
// mask it is -1, and with a mask it comes from a valid fixed list, else from one EXIF record a
// photo, else 0.
TEST(FusionObject, ReferencePhotoOfTheGhostMask) {
    struct Case {
        const char* name;
        bool mask;
        std::vector<std::pair<int, int>> exposures;  // empty: no EXIF records
        int count;
        QByteArray list;
        int reference;
    };
    // Packs int32 values as raw bytes, four a value, in the form setIndexFixedExpo takes its list.
    auto ints = [](std::vector<int32_t> v) {
        return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size() * 4));
    };
    // The expected values match the photo at position (count - 1) / 2 in order of falling exposure
    // time, ties kept in photo order: for 1, 4, 1/8 and 1/2 s the order is photos 1, 0, 3, 2, and
    // position 1 gives photo 0. A list of the wrong length is ignored and the choice falls back to
    // 0, while a valid-length list whose first entry is past the set gives -1.
    const Case cases[] = {
        {"no mask", false, {{1, 4}, {1, 1}, {4, 1}}, 3, {}, -1},
        {"1/4, 1, 4", true, {{1, 4}, {1, 1}, {4, 1}}, 3, {}, 1},
        {"four different: the second brightest", true, {{1, 1}, {4, 1}, {1, 8}, {1, 2}}, 4, {}, 0},
        {"two: the brighter", true, {{1, 2}, {2, 1}}, 2, {}, 1},
        {"three equal", true, {{1, 60}, {1, 60}, {1, 60}}, 3, {}, 1},
        {"four equal", true, {{1, 60}, {1, 60}, {1, 60}, {1, 60}}, 4, {}, 1},
        {"two equal", true, {{1, 60}, {1, 60}}, 2, {}, 0},
        {"mask without metadata", true, {}, 3, {}, 0},
        {"records for fewer photos count as none", true, {{1, 4}, {1, 1}}, 3, {}, 0},
        {"copied list", true, {}, 3, ints({2, -1, -1}), 2},
        {"list of the wrong length", true, {}, 3, ints({2, -1, -1, -1}), 0},
        {"list entry out of range", true, {}, 3, ints({7, -1, -1}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh setup for each case, with configure() repeated after count changes so the image
        // count and photos() agree.
        FusionSetup s;
        s.count = c.count;
        s.configure();
        QVariantList records;
        for (const auto& [num, den] : c.exposures)
            records.push_back(exif(num, den));
        s.f.setMetadataArr(records);
        // The {} in a case gives a null array, so those cases set no fixed list.
        if (!c.list.isNull()) s.f.setIndexFixedExpo(c.list);
        const QByteArray r = s.f.processFusion(s.photos(), c.mask ? s.mask() : QByteArray(), 10);
        ASSERT_FALSE(r.isNull());
        ASSERT_EQ(s.captured.list.size(), size_t(c.count));
        EXPECT_EQ(s.captured.list[0], c.reference);
        for (size_t j = 1; j < s.captured.list.size(); ++j)
            EXPECT_EQ(s.captured.list[j], -1);
        EXPECT_EQ(s.captured.mask, c.mask);
        // The choice the preview and the preset pictures ask for with the same records.
        if (c.mask && c.list.isNull()) {
            // The static choice has to agree with the one processFusion made, but only where it
            // came from the EXIF records and not from a copied list.
            EXPECT_EQ(Fusion::referencePhoto(records, c.count), c.reference);
        }
    }
}

TEST(FusionObject, ResultRowsAndBits) {
    struct Case {
        int rowOut, bpsOut;
        // R is the larger of rowOut and w × 3 = 48: rowOut 0 and 20 both give 48, and 300 stays
        // 300. The result then holds R × h × bytes per sample, for example 300 × 12 × 2 = 7200
        // bytes at 16 bits.
        int64_t R;
    } cases[] = {{0, 8, 48}, {20, 16, 48}, {300, 8, 300}, {300, 16, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rowOut << " " << c.bpsOut);
        FusionSetup s;
        s.rowOut = c.rowOut;
        s.bpsOut = c.bpsOut;
        s.configure();
        const QByteArray r = s.f.processFusion(s.photos(), QByteArray(), 10);
        EXPECT_EQ(r.size(), c.R * s.h * (c.bpsOut / 8));
        EXPECT_EQ(s.captured.dim.rowOut, c.R);
        EXPECT_EQ(s.captured.dim.bgrOrder, 0);
        EXPECT_EQ(r, QByteArray(r.size(), char(0x3C)));
        EXPECT_GE(s.captured.threads, 1);
        EXPECT_LE(s.captured.threads, 32);
    }
}

// The record puts 2 in slot 8 and leaves slot 9 at 0. With method 15 the driver sees slot 9 at 1,
// but the object's param stays byte for byte what was set, and the next method-10 call sees 0
// again.
TEST(FusionObject, Method15SetsSlot9OnlyInTheCopy) {
    FusionSetup s;
    MethodSettings st{};
    st[8] = 2;
    const QByteArray record(reinterpret_cast<const char*>(&st), sizeof st);
    s.f.setParam(record);
    ASSERT_FALSE(s.f.processFusion(s.photos(), QByteArray(), 15).isNull());
    EXPECT_EQ(s.captured.settings[9], 1.0f);
    EXPECT_EQ(s.captured.settings[8], 2.0f);
    EXPECT_EQ(s.f.param(), record);
    ASSERT_FALSE(s.f.processFusion(s.photos(), QByteArray(), 10).isNull());
    EXPECT_EQ(s.captured.settings[9], 0.0f);
}

// Each driver code gives null, lastResult equal to that code, and exactly one "Error" alert with a
// single OK button; guiApplication() first makes sure an application object exists for the alerts.
TEST(FusionObject, DriverFailuresShowTheirAlert) {
    lvtest::guiApplication();
    struct Case {
        int code;
        const char* message;
    } cases[] = {{-4, "Insufficient memory to fuse images"}, {-2, "Error with exposure fusion"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<AlertRequest> alerts;
        // Records each alert request instead of showing it, for the lifetime of handler, and
        // returns 0.
        Alerts::ScopedHandler handler([&](const AlertRequest& a) {
            alerts.push_back(a);
            return 0;
        });
        FusionSetup s;
        s.f.setDriver(capture(&s.captured, c.code));
        EXPECT_TRUE(s.f.processFusion(s.photos(), QByteArray(), 10).isNull());
        EXPECT_EQ(s.f.lastResult(), c.code);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Error");
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_EQ(alerts[0].buttons, QStringList{"OK"});
    }
}

// The main thread pumps Qt events until the worker finishes; the handler records whether it ran on
// the application's thread, and exactly one alert must have run there.
TEST(FusionObject, FailureOnAWorkerAlertsOnTheGuiThread) {
    QApplication& app = lvtest::guiApplication();
    std::vector<bool> onGuiThread;
    Alerts::ScopedHandler handler([&](const AlertRequest&) {
        onGuiThread.push_back(QThread::currentThread() == app.thread());
        return 0;
    });
    FusionSetup s;
    s.f.setDriver(capture(&s.captured, -4));
    std::atomic<bool> done{false};
    // Starts non-null, so a null result afterwards proves that the worker's call ran and failed.
    QByteArray result("not run");
    std::thread worker([&] {
        result = s.f.processFusion(s.photos(), QByteArray(), 15);
        done = true;
    });
    ASSERT_TRUE(lvtest::processEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(result.isNull());
    ASSERT_EQ(onGuiThread.size(), 1u);
    EXPECT_TRUE(onGuiThread[0]);
}

// Every shortage of memory, the object's own or one thrown from below: null, the code, the
// memory alert once, no exception, and the caller's photos as they were.
TEST(FusionObject, EveryShortageOfMemoryGivesNullTheCodeAndOneAlert) {
    lvtest::guiApplication();
    // Counting one per case: method 10 allocates the settings copy and then the output; method 15
    // also makes a third allocation, a working copy of the photos. A failure before the driver
    // leaves driverCalls at 0, and a failed result array or a thrown bad_alloc comes after one
    // call.
    struct Case {
        const char* name;
        int method;
        int workAlloc;  // k-th work allocation fails (0: none)
        int byteArray;  // k-th byte array of the object fails (0: none)
        bool throws;    // the driver throws std::bad_alloc
        int driverCalls;
    } cases[] = {
        {"settings copy", 10, 1, 0, false, 0},
        {"output", 10, 2, 0, false, 0},
        {"working copy of the shared photos", 15, 3, 0, false, 0},
        {"result: Natural makes no copy of the photos", 10, 0, 1, false, 1},
        {"result after the working copy", 15, 0, 1, false, 1},
        {"thrown inside the driver", 15, 0, 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AlertRequest> alerts;
        Alerts::ScopedHandler handler([&](const AlertRequest& a) {
            alerts.push_back(a);
            return 0;
        });
        FusionSetup s;
        if (c.throws) {
            // A generic lambda that accepts any arguments, counts the call and throws;
            // EXPECT_NO_THROW below requires processFusion to turn the exception into
            // kErrNoMemory.
            s.f.setDriver([&s](auto&&...) -> int {
                ++s.captured.calls;
                throw std::bad_alloc();
            });
        }
        const QByteArray photos = s.photos();
        // Built from a pointer and a size, so it is a deep copy; comparing against it shows any
        // write into the caller's shared photo buffer.
        const QByteArray before(photos.constData(), photos.size());
        QByteArray r("not run");
        {
            ScopedWorkAllocFailure failWork(c.workAlloc);
            ScopedByteArrayFailure failArray(c.byteArray);
            EXPECT_NO_THROW(r = s.f.processFusion(photos, QByteArray(), c.method));
        }
        EXPECT_TRUE(r.isNull());
        EXPECT_EQ(s.f.lastResult(), kErrNoMemory);
        EXPECT_EQ(s.captured.calls, c.driverCalls);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, "Insufficient memory to fuse images");
        EXPECT_EQ(photos, before);
    }
}

// A band thread that cannot start leaves its rows to the caller: both methods render the
// clean picture, with no alert.
TEST(FusionObject, AThreadThatCannotStartGivesTheCleanPicture) {
    const int w = 160, h = 120;
    lvtest::BracketOptions o;
    o.evs = {-2, 0, 2};
    const auto bytes = lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
    const QByteArray photos(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    int alerts = 0;
    Alerts::ScopedHandler handler([&](const AlertRequest&) { return ++alerts, 0; });
    // For each method the picture rendered with every thread starting is compared with renders
    // where thread 1 or thread 2 fails to start; all must be byte-equal with lastResult 1, and no
    // alert may appear.
    for (int method : {kMethodFusionNatural, kMethodFusionInterior}) {
        // Builds a new object each time with the method's default settings and 16-bit output, so
        // the injected failure is the only difference between renders.
        auto render = [&] {
            Fusion f;
            MethodSettings st{};
            def_param(method, &st);
            f.setParam(QByteArray(reinterpret_cast<const char*>(&st), sizeof st));
            f.setImageDimsFrom(lvtest::dims_record(w, h, 3, 8, 16, 0));
            f.setImageCount(3);
            const QByteArray r = f.processFusion(photos, QByteArray(), method);
            EXPECT_EQ(f.lastResult(), 1) << method;
            return r;
        };
        const QByteArray clean = render();
        // 16-bit RGB output: 160 × 120 × 3 × 2 = 115200 bytes.
        ASSERT_EQ(clean.size(), w * h * 3 * 2) << method;
        for (int k : {1, 2}) {
            ScopedThreadStartFailure fail(k);
            EXPECT_EQ(render(), clean) << method << " thread " << k;
        }
    }
    EXPECT_EQ(alerts, 0);
}

// Each case breaks exactly one precondition: photos of at least w × h × 3 × count bytes, a mask of
// at least (w × h >> 3) + 1 bytes, a nonzero width, height and count, and settings of exactly 240
// bytes. All must give null with no driver call and no alert.
TEST(FusionObject, BadInputIsRefusedWithoutCallingTheDriver) {
    int alerts = 0;
    Alerts::ScopedHandler handler([&](const AlertRequest&) { return ++alerts, 0; });
    struct Case {
        const char* name;
        int w, h, count;
        int photoShort;  // bytes missing from the photos
        int maskBytes;   // -1: no mask
        int settingsBytes;
    } cases[] = {
        {"photos one byte short", 16, 12, 3, 1, -1, 240},
        {"mask one byte short", 16, 12, 3, 0, (16 * 12 >> 3), 240},
        {"width 0", 0, 12, 3, 0, -1, 240},
        {"height 0", 16, 0, 3, 0, -1, 240},
        {"no photos", 16, 12, 0, 0, -1, 240},
        {"settings of 239 bytes", 16, 12, 3, 0, -1, 239},
        {"settings of 241 bytes", 16, 12, 3, 0, -1, 241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FusionSetup s;
        s.w = c.w;
        s.h = c.h;
        s.count = c.count;
        s.configure();
        // 240 bytes keep a valid all-zero record, while 239 and 241 show that the size must match
        // exactly.
        s.f.setParam(QByteArray(c.settingsBytes, '\0'));
        QByteArray photos = s.photos();
        // chop(0) leaves the photos whole in the cases that are not about their length.
        photos.chop(c.photoShort);
        const QByteArray mask = c.maskBytes < 0 ? QByteArray() : QByteArray(c.maskBytes, '\0');
        EXPECT_TRUE(s.f.processFusion(photos, mask, 10).isNull());
        EXPECT_EQ(s.captured.calls, 0);
    }
    EXPECT_EQ(alerts, 0);
}

TEST(FusionObject, Method15RendersAgainAndAgainWithoutChangingASharedPhotoArray) {
    const int w = 40, h = 30;
    lvtest::BracketOptions o;
    o.evs = {-2, 0, 2};
    const auto bytes = lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
    const QByteArray photos(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    Fusion f;
    MethodSettings st{};
    def_param(kMethodFusionInterior, &st);
    f.setParam(QByteArray(reinterpret_cast<const char*>(&st), sizeof st));
    f.setImageDimsFrom(lvtest::dims_record(w, h, 3, 8, 16, 0));
    f.setImageCount(3);
    const QByteArray r = f.processFusion(photos, QByteArray(), kMethodFusionInterior);
    ASSERT_EQ(r.size(), w * h * 3 * 2);
    EXPECT_EQ(f.lastResult(), 1);
    // The caller's array is shared with the call's copy: the pair went into a copy of its own.
    EXPECT_EQ(photos,
              QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));

    // The object keeps its working copy and output area for the next render: that render
    // copies the photos again (the kept copy was worked in), and a smaller set in the larger
    // kept blocks renders what a new object renders.
    EXPECT_EQ(f.processFusion(photos, QByteArray(), kMethodFusionInterior), r);
    const int sw = 24, sh = 18;
    const auto smallBytes = lvtest::stacked_photos8(lvtest::make_bracket(sw, sh, o));
    const QByteArray small(reinterpret_cast<const char*>(smallBytes.data()),
                           qsizetype(smallBytes.size()));
    Fusion fresh;
    // The same settings as f, so the two objects differ only in the working blocks f kept from its
    // 40×30 renders.
    fresh.setParam(f.param());
    for (Fusion* g : {&f, &fresh}) {
        g->setImageDimsFrom(lvtest::dims_record(sw, sh, 3, 8, 16, 0));
        g->setImageCount(3);
    }
    const QByteArray expected = fresh.processFusion(small, QByteArray(), kMethodFusionInterior);
    ASSERT_EQ(expected.size(), sw * sh * 3 * 2);
    // The 24×18 set, rendered inside f's larger kept blocks, must give exactly the bytes of a new
    // object.
    EXPECT_EQ(f.processFusion(small, QByteArray(), kMethodFusionInterior), expected);
}

// Odd sizes end the working area 2 bytes off a float (odd pyramid length) and the image on an
// odd byte: both methods fuse through the driver (the sanitizer build stops on a misaligned
// access).
TEST(FusionObject, OddSizesFuseWithBothMethods) {
    // Small and odd sizes run through both methods at 8 and 16 bits; the result must hold w × h ×
    // 3 × bits / 8 bytes, for example 101 × 67 × 3 × 2 = 40602, and lastResult must be 1.
    const struct Size { int w, h; } sizes[] = {{3, 3}, {5, 1}, {101, 67}};
    for (const Size& z : sizes) {
        lvtest::BracketOptions o;
        o.evs = {-2, 0, 2};
        const auto bytes = lvtest::stacked_photos8(lvtest::make_bracket(z.w, z.h, o));
        const QByteArray photos(reinterpret_cast<const char*>(bytes.data()),
                                qsizetype(bytes.size()));
        for (int method : {kMethodFusionNatural, kMethodFusionInterior})
            for (int bits : {8, 16}) {
                SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << ", method " << method
                                                << ", " << bits << " bits");
                Fusion f;
                MethodSettings st{};
                def_param(method, &st);
                f.setParam(QByteArray(reinterpret_cast<const char*>(&st), sizeof st));
                f.setImageDimsFrom(lvtest::dims_record(z.w, z.h, 3, 8, bits, 0));
                f.setImageCount(3);
                const QByteArray r = f.processFusion(photos, QByteArray(), method);
                EXPECT_EQ(r.size(), qsizetype(z.w) * z.h * 3 * (bits / 8));
                EXPECT_EQ(f.lastResult(), 1);
            }
    }
}

// Mean absolute difference of two 16-bit RGB images over a box, in 8-bit codes.
double difference(const QByteArray& a, const QByteArray& b, int w, const lvtest::PixelRect& r) {
    // Both arrays are read as packed w-wide 16-bit RGB with no row padding; sample (x, y, c) sits
    // at (y × w + x) × 3 + c.
    const auto* p = reinterpret_cast<const uint16_t*>(a.constData());
    const auto* q = reinterpret_cast<const uint16_t*>(b.constData());
    double sum = 0;
    int n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x)
            for (int c = 0; c < 3; ++c, ++n) {
                const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c);
                sum += std::abs(double(p[i]) - double(q[i]));
            }
    // The sum over all samples in the box, divided by their count and then by 256 to give 8-bit
    // codes; an empty box gives 0 rather than a division by zero.
    return n ? sum / n / 256.0 : 0;
}

// Three renders a method with the same EXIF records: the moving scene with the detected mask, the
// moving scene without it, and the still scene without it. Both moving renders are measured
// against the still one over the square's box in photo 0.
TEST(FusionObject, GhostMaskLeavesNoFadedCopyOfTheMovingSquare) {
    const int w = 240, h = 160;
    const lvtest::Bracket b = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h));
    const lvtest::Bracket still =
        lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h, false));
    const auto bytes = lvtest::stacked_photos8(b);
    const auto stillBytes = lvtest::stacked_photos8(still);
    auto array = [](const std::vector<uint8_t>& v) {
        return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
    };
    QVariantList records;
    std::vector<float> ev;
    for (const auto& p : b.photos) {
        // Exposure time in microseconds, rounded to nearest: 0.25 s becomes 250000 / 1000000.
        records.push_back(exif(int(p.exposureTime * 1e6 + 0.5), 1000000));
        ev.push_back(float(std::exp2(p.ev)));
    }
    // A zeroed buffer of ghost_mask_bytes(w, h) that lv_ghost_detect fills; the test requires a
    // positive return before the mask is used.
    QByteArray mask(qsizetype(ghost_mask_bytes(w, h)), '\0');
    float params[kDeghostParamCount] = {};
    params[kDeghostStrength] = 70;
    ASSERT_GT(lv_ghost_detect(params, 3, w, h, 3, 8, -1.0f, 0, ev.data(), bytes.data(),
                              reinterpret_cast<uint8_t*>(mask.data())),
              0);
    // Where the outer photos (0 and 2) have the square; the reference photo (1, EV 0) has the
    // wall and the sofa there.
    const auto left = lvtest::pixel_rect(b.photos[0].objectBox, w, h);
    for (int method : {kMethodFusionNatural, kMethodFusionInterior}) {
        SCOPED_TRACE(method);
        auto render = [&](const QByteArray& photos, const QByteArray& m) {
            Fusion f;
            MethodSettings st{};
            def_param(method, &st);
            f.setParam(QByteArray(reinterpret_cast<const char*>(&st), sizeof st));
            f.setImageDimsFrom(lvtest::dims_record(w, h, 3, 8, 16, 0));
            f.setImageCount(3);
            f.setMetadataArr(records);
            return f.processFusion(photos, m, method);
        };
        const QByteArray masked = render(array(bytes), mask);
        const QByteArray plain = render(array(bytes), QByteArray());
        const QByteArray reference = render(array(stillBytes), QByteArray());
        ASSERT_FALSE(masked.isNull());
        ASSERT_FALSE(plain.isNull());
        ASSERT_FALSE(reference.isNull());
        const double ghost = difference(plain, reference, w, left);
        const double kept = difference(masked, reference, w, left);
        // Without the mask a faded copy of the square shows (some 80 codes off); with it only
        // the tone of the reference photo's own sofa and wall remains (some 5 codes).
        EXPECT_GT(ghost, 40.0);
        EXPECT_LT(kept, 8.0) << "without the mask " << ghost;
        // Both bounds must hold, for example a ghost of 80 codes needs kept below 8 and below 8
        // again, while a ghost of 50 needs kept below 5.
        EXPECT_LT(kept, 0.1 * ghost);
    }
}

// Calls lv_fusion5 directly with the ghost mask and reference photo 1, once on 1 thread and once
// on 8; the second output must equal the first byte for byte.
TEST(FusionObject, InteriorWithAGhostMaskGivesTheSameBytesOnAnyThreadCount) {
    const int w = 96, h = 260;
    const lvtest::Bracket b = lvtest::make_bracket(w, h, lvtest::moving_square_demo_options(w, h));
    const auto bytes = lvtest::stacked_photos8(b);
    std::vector<float> ev;
    for (const auto& p : b.photos)
        ev.push_back(float(std::exp2(p.ev)));
    std::vector<uint8_t> mask(ghost_mask_bytes(w, h), 0);
    float params[kDeghostParamCount] = {};
    params[kDeghostStrength] = 70;
    ASSERT_GT(
        lv_ghost_detect(params, 3, w, h, 3, 8, -1.0f, 0, ev.data(), bytes.data(), mask.data()), 0);
    std::vector<uint16_t> first;
    for (int threads : {1, 8}) {
        MethodSettings st{};
        def_param(kMethodFusionInterior, &st);
        // Each pass gets its own copy, because the driver takes a writable pointer and works in
        // the photos it is given.
        std::vector<uint8_t> photos = bytes;
        // Sized at 3 × pyram_len2(w, h) + 1 16-bit words and cut to w × h × 3 after the call, so
        // only the image part is compared.
        std::vector<uint16_t> out(size_t(3 * pyram_len2(w, h)) + 1, 0);
        DimParams d;
        init_dim_param(&d);
        d.width = w;
        d.height = h;
        d.bpsOut = 16;
        // Packed rows, so the first w × h × 3 words hold the whole image.
        d.rowOut = w * 3;
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = threads;
        const int32_t list[3] = {1, -1, -1};
        ASSERT_EQ(lv_fusion5(nullptr, &st, nullptr, 3, 16, 16, o, d, 0, nullptr, nullptr,
                             photos.data(), list, mask.data(), 0, out.data()),
                  1);
        out.resize(size_t(w * h * 3));
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first);
    }
}

}  // namespace
