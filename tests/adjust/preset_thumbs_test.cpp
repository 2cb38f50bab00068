// The preset pictures computed in the background: the computation size, the buffers and
// arguments each method gets, the batch's order and threads (with a fake dispatcher that
// records its calls and can hold the batch on a latch), a close and a destruction during the
// batch, sources that cannot be had, showing and hiding the column, and the real batch on the
// small synthetic job while previews render on the GUI thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QScrollArea>
#include <QSignalSpy>

#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumb_view.h"
#include "adjust/preset_thumbs.h"
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "imaging/fileio/metadata.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/app/merge_settings.h"
#include "objects/image_dims.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "tests/adjust/small_step2_jobs.h"
#include "tests/platform/gui_application.h"
#include "tests/support/step2_job.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kWait = 600000;

// Builds a method's default settings record as raw bytes through def_param. The struct is
// value-initialised first, so any bytes def_param leaves alone are zero and two calls compare
// equal byte for byte.
QByteArray recordOf(int method) {
    MethodSettings s{};
    def_param(method, &s);
    return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

// A dispatcher that records each call, fills what its method's table says it may write (so
// that a short buffer shows under AddressSanitizer), scribbles over the record it gets, and
// can hold its first call until the latch opens.
class FakeDispatcher {
  public:
    // One dispatcher call as recorded: each scalar argument, the settings record copied before the
    // fake overwrites it, whether a cache buffer came, the fixed-exposure list, the source bytes
    // read, and whether the call ran on the thread that built the fake.
    struct Call {
        int method = 0, threads = 0, count = 0, w = 0, h = 0, spp = 0, rowOut = 0, bitsIn = 0,
            bitsOut = 0;
        QByteArray record;  // as given
        bool cache = false;
        std::vector<int32_t> fixedExpo;
        std::vector<uint8_t> source;
        bool onGuiThread = false;
    };

    // The default 0 matches none of the methods the tests pass, so every call succeeds unless a
    // test names one.
    int failMethod = 0;  // this method answers 0
    // When set, the first call blocks inside the dispatcher until open() is called, so a test can
    // act while the batch is parked mid-render.
    bool holdFirst = false;

    // The closure captures this, so the fake must outlive every batch holding it; each test resets
    // the controller before its fake leaves scope.
    adjust::HdrProcessFn fn() {
        return [this](int32_t threads, int32_t count, int32_t w, int32_t h, int32_t spp,
                      int32_t rowOut, int32_t bitsIn, int32_t bitsOut, int32_t method,
                      float* settings, uint8_t*, LogLumStats*, int32_t, int32_t, int32_t, int32_t,
                      uint8_t* cache, int32_t* fixedExpo, uint8_t*, uint8_t* source,
                      void* destination) {
            Call c;
            c.method = method;
            c.threads = threads;
            c.count = count;
            c.w = w;
            c.h = h;
            c.spp = spp;
            c.rowOut = rowOut;
            c.bitsIn = bitsIn;
            c.bitsOut = bitsOut;
            // Copied before the scribble below, so the copy shows exactly what the caller passed.
            c.record = QByteArray(reinterpret_cast<const char*>(settings), sizeof(MethodSettings));
            c.cache = cache != nullptr;
            if (fixedExpo) c.fixedExpo.assign(fixedExpo, fixedExpo + count);
            // m_gui is taken when the fake is built, which every test does on its main thread, so
            // this tells whether the batch ran off it.
            c.onGuiThread = std::this_thread::get_id() == m_gui;
            // px is the pixel count; pyr is the pyramid length pyram_len2 gives for these sides,
            // used to size fusion outputs and method 3's cache.
            const size_t px = size_t(w) * h, pyr = size_t(pyram_len2(w, h));
            // Fusion reads every photo's spp-sample plane, count * px * spp bytes; tone mapping
            // reads 4 bytes per pixel. For 7 x 5 with 3 photos of 3 samples that is 315 bytes
            // against 140.
            const bool fusion = method == 10 || method == 15;
            // Read the whole source: a freed one shows.
            const size_t sourceBytes = fusion ? px * spp * count : px * 4;
            // Touching every source byte makes a short or freed source an AddressSanitizer report
            // rather than a silent pass; the sum itself is discarded.
            unsigned sum = 0;
            for (size_t i = 0; i < sourceBytes; ++i)
                sum += source[i];
            (void)sum;
            c.source.assign(source, source + sourceBytes);
            // Byte counts each method may write, defaulting to px * spp output. Method 1's cache
            // is 6 * px rounded down to a multiple of 4: for 7 x 5, 210 becomes 208.
            size_t cacheBytes = 0, outBytes = px * spp;
            if (method == 1) cacheBytes = (6 * px) & ~size_t(3);
            if (method == 3) cacheBytes = pyr * 4, outBytes = px * 4;
            if (fusion) outBytes = pyr * spp * 2;
            if (method == 15) cacheBytes = px * spp * 2;
            // Writing the full extent makes an undersized buffer overrun visibly; the output byte
            // 100 + method lets a test tell which method made a picture.
            if (cache) std::memset(cache, 0x5a, cacheBytes);
            std::memset(destination, 100 + method, outBytes);
            // Overwrites the whole record, so a test can see whether the caller passed a copy or
            // its own record.
            for (int i = 0; i < kMethodSettingsSlots; ++i)
                settings[i] = 999.0f;
            {
                // Recording and notifying under the mutex keeps waitForFirstCall from missing the
                // first call. The hold is decided before the push, so only the very first call
                // waits and later ones pass straight through.
                std::unique_lock<std::mutex> lock(m_mutex);
                const bool hold = holdFirst && m_calls.empty();
                m_calls.push_back(std::move(c));
                m_changed.notify_all();
                // If open() already ran, the predicate is true and the call does not wait at all.
                if (hold) m_changed.wait(lock, [this] { return m_open; });
            }
            return method == failMethod ? 0 : 1;
        };
    }

    // Returns a copy taken under the lock, so it can be read while the batch is still calling.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Returns once at least one call is recorded; with holdFirst the batch is then parked inside
    // that call.
    void waitForFirstCall() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_calls.empty(); });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    // The default initialiser runs on the constructing thread, which is what onGuiThread compares
    // against.
    std::thread::id m_gui = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    bool m_open = false;
};

}  // namespace

// Cases traced from the table: 1056 x 704 halves twice to 264 x 176, sum 440; 587 halves to 294,
// so odd sides round up; 7 x 5 is kept whole, and a side of 3 stops any halving.
TEST(PresetThumbnails, CalculSizeHalvesUntilTheSidesSumToAbout400) {
    const struct Case {
        const char* name;
        int w0, h0, w, h;
    } cases[] = {
        {"880 x 587", 880, 587, 440, 294},
        {"1056 x 704", 1056, 704, 264, 176},
        {"1824 x 1221", 1824, 1221, 456, 306},
        {"halving to a sum of 400 is kept", 400, 400, 200, 200},
        {"halving to a sum of 401 is kept", 402, 400, 201, 200},
        {"halving to a sum of 402 goes on", 804, 804, 201, 201},
        {"7 x 5 keeps its size", 7, 5, 7, 5},
        {"a side below 4 stops the halving", 3, 1000, 3, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adjust::presetThumbCalculSize(c.w0, c.h0), QSize(c.w, c.h));
    }
}

// Each method is run once on a 7 x 5 picture of 3 samples, 3 photos and 5 threads; the table gives
// the input depth and whether a cache and a fixed-exposure list must arrive.
TEST(PresetThumbnails, EachMethodGetsTheBuffersAndArgumentsOfItsTable) {
    const int w = 7, h = 5, s = 3, p = 3;
    const struct Case {
        int method, bitsIn;
        bool cache, list;
    } cases[] = {{1, 32, true, false},  {2, 32, false, false}, {3, 32, true, false},
                 {4, 32, false, false}, {10, 8, false, true},  {15, 8, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        FakeDispatcher fake;
        // In this table only the fusion methods 10 and 15 take 8-bit input, so bitsIn doubles as
        // the fusion flag.
        const bool fusion = c.bitsIn == 8;
        // Fusion sources hold every photo, 3 * 7 * 5 * 3 = 315 bytes; tone mapping gets 7 * 5 * 4
        // = 140, all bytes 7.
        std::vector<uint8_t> source(fusion ? size_t(p) * w * h * s : size_t(w) * h * 4, 7);
        const QByteArray record = recordOf(c.method);
        const QByteArray picture = adjust::hdrProcessedImageForMethod(
            c.method, record, source.data(), source.size(), w, h, s, p, 5, fake.fn());
        // The picture is w * h * s = 105 bytes for every method, even those whose output buffer is
        // longer.
        ASSERT_EQ(picture.size(), w * h * s);
        EXPECT_EQ(picture, QByteArray(w * h * s, char(100 + c.method)));
        // The fake wrote 999 over the record it got, so equality here shows the function handed
        // over a copy.
        EXPECT_EQ(record, recordOf(c.method)) << "the caller's record is unchanged";
        const std::vector<FakeDispatcher::Call> calls = fake.calls();
        ASSERT_EQ(calls.size(), 1u);
        const FakeDispatcher::Call& call = calls[0];
        EXPECT_EQ(call.threads, 5);
        EXPECT_EQ(call.count, p);
        EXPECT_EQ(QSize(call.w, call.h), QSize(w, h));
        EXPECT_EQ(call.spp, s);
        EXPECT_EQ(call.rowOut, w * s);
        EXPECT_EQ(call.bitsIn, c.bitsIn);
        EXPECT_EQ(call.bitsOut, 8);
        EXPECT_EQ(call.cache, c.cache);
        // Fusion methods receive p entries of -1; the others get a null list, recorded as empty.
        EXPECT_EQ(call.fixedExpo, c.list ? std::vector<int32_t>(p, -1) : std::vector<int32_t>());
        QByteArray expected = recordOf(c.method);
        // Method 15's record reaches the dispatcher with float slot 14 zeroed; every other byte
        // passes through unchanged.
        if (c.method == 15) reinterpret_cast<float*>(expected.data())[14] = 0;
        EXPECT_EQ(call.record, expected);
    }
    // A dispatcher answering 0 and method 5, which the table gives no pictures, both yield a null
    // array; only method 2's call reaches the fake.
    FakeDispatcher fake;
    std::vector<uint8_t> source(size_t(w) * h * 4);
    fake.failMethod = 2;
    EXPECT_TRUE(adjust::hdrProcessedImageForMethod(2, recordOf(2), source.data(), source.size(), w,
                                                   h, s, p, 0, fake.fn())
                    .isNull());
    EXPECT_TRUE(adjust::hdrProcessedImageForMethod(5, recordOf(5), source.data(), source.size(), w,
                                                   h, s, p, 0, fake.fn())
                    .isNull());
    EXPECT_EQ(fake.calls().size(), 1u) << "no call for a method without pictures";
}

// One byte short in the HDR image stops every render, one byte short in the photos stops only the
// fusion preset, and a 4-pixel side renders nothing.
TEST(PresetThumbnails, SourceShortOrTooSmallEndsItsPassBeforeAnyRender) {
    // 8 x 8 pictures (no halving reaches a sum of 400) of one tone-mapping and one fusion
    // preset, two photos.
    const struct Case {
        const char* name;
        int w0, h0;
        int hdrShort, photosShort;  // bytes missing
        std::vector<int> methods;   // rendered
    } cases[] = {
        {"whole sources", 8, 8, 0, 0, {2, 10}},
        {"HDR image one byte short", 8, 8, 1, 0, {}},
        {"photos one byte short", 8, 8, 0, 1, {2}},
        {"a side below 5", 4, 8, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adjust::PresetThumbJob job;
        job.presets = {{"tone", 2, recordOf(2)}, {"fusion", 10, recordOf(10)}};
        job.w0 = c.w0;
        job.h0 = c.h0;
        job.spp = 3;
        job.photoCount = 2;
        // The HDR image takes 4 bytes per pixel: 8 * 8 * 4 = 256 bytes when whole.
        job.hdrImage = QByteArray(c.w0 * c.h0 * 4 - c.hdrShort, char(60));
        // The photos take photoCount planes of 3 samples: 2 * 8 * 8 * 3 = 384 bytes when whole.
        job.photos = QByteArray(2 * c.w0 * c.h0 * 3 - c.photosShort, char(90));
        FakeDispatcher fake;
        std::vector<size_t> delivered;
        // The stop flag is never raised; delivered is read right after the call, relying on every
        // delivery having been made by then.
        const std::atomic<bool> stop{false};
        adjust::calculateThumbImages(
            job, stop, [&](adjust::PresetThumbPicture p) { delivered.push_back(p.index); },
            fake.fn());
        std::vector<int> methods;
        for (const FakeDispatcher::Call& call : fake.calls())
            methods.push_back(call.method);
        EXPECT_EQ(methods, c.methods);
        // Exactly one delivery per render that reached the dispatcher.
        EXPECT_EQ(delivered.size(), c.methods.size());
    }
}

// The document holds the photos at the largest preview size however large it is: each fusion
// source slot is its own photo (a read at a halved size would fill the second slot with the
// first photo's rows).
TEST(PresetThumbnails, FusionSourceTakesEachPhotoAtTheLargestPreviewSize) {
    const int w0 = 2800, h0 = 40;  // a longer side that the read target would halve
    adjust::PresetThumbJob job;
    job.presets = {{"fusion", 10, recordOf(10)}};
    job.w0 = w0;
    job.h0 = h0;
    job.spp = 3;
    job.photoCount = 2;
    job.hdrImage = QByteArray(w0 * h0 * 4, char(60));
    // Two photos of distinct fill, 50 and 200, so any row of one in the other's slot changes the
    // counts below.
    job.photos = QByteArray(w0 * h0 * 3, char(50)) + QByteArray(w0 * h0 * 3, char(200));
    FakeDispatcher fake;
    const std::atomic<bool> stop{false};
    adjust::calculateThumbImages(
        job, stop, [](adjust::PresetThumbPicture) {}, fake.fn());
    const std::vector<FakeDispatcher::Call> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<uint8_t>& source = calls[0].source;
    // The source holds two photo slots of equal size; the first half must be all 50 and the second
    // all 200.
    const auto half = source.begin() + std::ptrdiff_t(source.size() / 2);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(std::count(source.begin(), half, uint8_t(50)), half - source.begin());
    EXPECT_EQ(std::count(half, source.end(), uint8_t(200)), source.end() - half);
}

class PresetThumbnailsWindow : public lvtest::SmallStep2JobsTest {
  protected:
    // The controller of job on method 2's defaults, previews answered with nothing on the GUI
    // thread, pictures from process; the window is made (and its batch started) by open().
    void make(const lvtest::Step2Job& job, adjust::HdrProcessFn process) {
        // Stored defaults make method 2 the last used, with its default record, so each controller
        // starts from the same state.
        defaults->setInteger("LastSettingsMethod", 2);
        defaults->setData("LastSettingsParamForMethod2", recordOf(2));
        controller = std::make_unique<ImageAdjustmentController>(
            *defaults, platform::NotificationCenter::defaultCenter(), [] { return 2LL; });
        controller->setRenderOnThread(false);
        controller->setPreviewRenderer(
            [](const adjust::PreviewRenderRequest&) { return adjust::PreviewRenderResult{}; });
        // An empty process leaves the controller's own processor in place, which the real-batch
        // tests depend on.
        if (process) controller->setThumbProcessor(std::move(process));
        lvtest::setup_step2_controller(*controller, job);
    }
    AdjustmentWindow& open() {
        AdjustmentWindow& w = *controller->window();
        w.show();
        QCoreApplication::processEvents();
        return w;
    }
    // Views in the order the window lists them, which is the column's order.
    std::vector<const LVPresetThumbView*> views() {
        std::vector<const LVPresetThumbView*> v;
        for (const AdjustmentWindow::FactoryViewRecord& r : controller->window()->factoryViewArr())
            v.push_back(r.view);
        return v;
    }
};

TEST_F(PresetThumbnailsWindow, BatchRendersToneMappingFirstOffTheGuiThreadAndLeavesRecordsAlone) {
    const struct Case {
        const char* name;
        const lvtest::Step2Job* job;
    } cases[] = {{"three photos", s_bracket}, {"one photo", s_single}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDispatcher fake;
        // Method 4's renders answer 0, so its views must stay empty while all others get pictures.
        fake.failMethod = 4;
        make(*c.job, fake.fn());
        open();
        // Fails the test if the batch does not end within kWait.
        ASSERT_TRUE(controller->waitForThumbnails(kWait));
        EXPECT_EQ(controller->isThumbRefreshingInProgress(), 0);

        // Every tone-mapping preset in the column's order, then every fusion preset.
        std::vector<const LVPresetThumbView*> expected;
        for (const LVPresetThumbView* v : views())
            if (v->presetMethod() <= 9) expected.push_back(v);
        for (const LVPresetThumbView* v : views())
            if (v->presetMethod() > 9) expected.push_back(v);
        const std::vector<FakeDispatcher::Call> calls = fake.calls();
        ASSERT_EQ(calls.size(), expected.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(expected[i]->presetLabel().toStdString());
            EXPECT_EQ(calls[i].method, expected[i]->presetMethod());
            QByteArray record = expected[i]->presetParam();
            // The same slot 14 zeroing that the per-method test shows for method 15.
            if (calls[i].method == 15) reinterpret_cast<float*>(record.data())[14] = 0;
            // The optimizer's pictures light their levels as the photos' full size does.
            const QSize full = controller->origImageDim().toSize();
            // For method 3 the controller writes co_level_count of the photos' full size into slot
            // kFullSizeLevels; the rest of the record must equal the view's own.
            if (calls[i].method == 3)
                reinterpret_cast<float*>(record.data())[co_slot::kFullSizeLevels] =
                    float(co_level_count(full.width(), full.height()));
            EXPECT_EQ(calls[i].record, record);
            EXPECT_FALSE(calls[i].onGuiThread);
            EXPECT_EQ(calls[i].count, c.job->imageCount);
            // The batch calls the dispatcher with two threads whatever the job.
            EXPECT_EQ(calls[i].threads, 2);
        }
        // The controller's calcul size is presetThumbCalculSize applied to the job's preview size.
        const QSize calcul =
            adjust::presetThumbCalculSize(c.job->previewSize.width(), c.job->previewSize.height());
        EXPECT_EQ(QSize(controller->wCalcul(), controller->hCalcul()), calcul);
        // The fake wrote over every record it got; the views' records are the presets' own.
        for (const LVPresetThumbView* v : views()) {
            SCOPED_TRACE(v->presetLabel().toStdString());
            // Slot 0 differing from 999 shows the views kept their own records, not the ones the
            // fake overwrote.
            EXPECT_NE(reinterpret_cast<const float*>(v->presetParam().constData())[0], 999.0f);
            // A picture reaches its view only on the GUI thread (the setter refuses others);
            // a render that failed leaves it empty.
            EXPECT_EQ(v->picture().isNull(), v->presetMethod() == 4);
            if (!v->picture().isNull()) {
                EXPECT_EQ(v->picture().size(), calcul);
            }
        }
        // The setter itself refuses another thread.
        LVPresetThumbView* view = controller->window()->factoryViewArr().front().view;
        const QImage before = view->picture();
        bool set = true;
        // The join orders the worker's write of set before the reads below; setPicture from that
        // thread must return false and leave the picture as it was.
        std::thread([&] { set = view->setPicture(QImage(4, 4, QImage::Format_RGB888)); }).join();
        EXPECT_FALSE(set);
        EXPECT_EQ(view->picture(), before);
        // Reset while this case's fake still exists, since the controller holds a closure
        // capturing it.
        controller.reset();
    }
}

TEST_F(PresetThumbnailsWindow, CloseDuringTheBatchWaitsForItsEndAndRendersNoFurtherPreset) {
    FakeDispatcher fake;
    fake.holdFirst = true;
    make(*s_bracket, fake.fn());
    QSignalSpy ended(controller.get(), &ImageAdjustmentController::modalEnded);
    AdjustmentWindow& w = open();
    // The first render is now parked inside the fake, so the batch is surely running.
    fake.waitForFirstCall();

    // While busy, close is refused: no modalEnded is sent and the window's position is not yet
    // stored.
    EXPECT_FALSE(w.close()) << "refused while the batch runs";
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_FALSE(defaults->contains("WindowTopLeftImageAdjustment"));

    // Releasing the hold lets the batch finish; the refused close then takes effect, after exactly
    // one render, sending modalEnded with 0 and storing position and size.
    fake.open();
    ASSERT_TRUE(controller->waitForThumbnails(kWait));
    EXPECT_EQ(fake.calls().size(), 1u);
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].toInt(), 0);
    EXPECT_TRUE(defaults->contains("WindowTopLeftImageAdjustment"));
    EXPECT_TRUE(defaults->contains("WindowSizeImageAdjustment"));
}

TEST_F(PresetThumbnailsWindow, DestructionDuringTheBatchDeliversNothingAndOutlivesTheDocument) {
    lvtest::Step2JobOptions options;
    options.photoSize = QSize(240, 160);
    lvtest::Step2Job job = lvtest::make_step2_job(options);
    FakeDispatcher fake;
    fake.holdFirst = true;
    make(job, fake.fn());
    open();
    fake.waitForFirstCall();
    // The job ends under the batch: its document goes, and the controller with it.
    job.document.reset();
    // The hold is released before the reset so the batch's thread is not left blocked inside the
    // fake.
    fake.open();
    controller.reset();
    // Whatever the batch posted before it stopped goes nowhere.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Only a lower bound holds, as how many renders follow the release depends on timing.
    EXPECT_GE(fake.calls().size(), 1u);
}

TEST_F(PresetThumbnailsWindow, SourceThatCannotBeHadEndsTheBatchAtOnce) {
    const struct Case {
        const char* name;
        int failing;       // the k-th work allocation from the batch's start
        bool toneMapping;  // the tone-mapping pictures are made
    } cases[] = {{"tone-mapping source", 1, false}, {"fusion source", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDispatcher fake;
        make(*s_bracket, fake.fn());
        {
            // While in scope, the k-th work allocation fails: the first is the tone-mapping
            // source, the second the fusion source.
            ScopedWorkAllocFailure failure(c.failing);
            open();
            ASSERT_TRUE(controller->waitForThumbnails(kWait));
        }
        EXPECT_EQ(controller->isThumbRefreshingInProgress(), 0);
        // In neither case does a fusion render reach the dispatcher.
        for (const FakeDispatcher::Call& call : fake.calls())
            EXPECT_LE(call.method, 9);
        EXPECT_EQ(fake.calls().empty(), !c.toneMapping);
        for (const LVPresetThumbView* v : views())
            EXPECT_EQ(v->picture().isNull(), !c.toneMapping || v->presetMethod() > 9)
                << v->presetLabel().toStdString();
        // The window closes again at once.
        EXPECT_TRUE(controller->window()->close());
        controller.reset();
    }
}

TEST_F(PresetThumbnailsWindow, HidingTheColumnNarrowsTheWindowAroundAFixedPreview) {
    FakeDispatcher fake;
    make(*s_bracket, fake.fn());
    AdjustmentWindow& w = open();
    ASSERT_TRUE(controller->waitForThumbnails(kWait));
    auto* column = w.findChild<QScrollArea*>(QStringLiteral("scrollThumbnails"));
    auto* box = w.findChild<QCheckBox*>(QStringLiteral("chkShowThumbnails"));
    auto* preview = w.findChild<QScrollArea*>(QStringLiteral("scrollPreview"));
    auto* zoom = w.findChild<QWidget*>(QStringLiteral("btnZoomPlus"));
    // Measured with the column shown: window width, preview frame and zoom button in window
    // coordinates, and column width.
    const int shownWidth = w.width();
    const QRect previewFrame(preview->mapTo(&w, QPoint()), preview->size());
    const QPoint zoomAt = zoom->mapTo(&w, QPoint());
    const int columnWidth = column->width();

    // Unchecking hides the column; the window must shrink by exactly its width, store 0, and keep
    // preview and zoom button where they were.
    box->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(column->isVisible());
    EXPECT_EQ(w.width(), shownWidth - columnWidth);
    EXPECT_EQ(defaults->integerForKey("ShowPresetThumbnails"), 0);
    EXPECT_EQ(QRect(preview->mapTo(&w, QPoint()), preview->size()), previewFrame);
    EXPECT_EQ(zoom->mapTo(&w, QPoint()), zoomAt);

    // Clicking this second control shows the column again and checks the box as well.
    w.findChild<QAbstractButton*>(QStringLiteral("btxShowThumbnails"))->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(box->isChecked()) << "the twin mirrors the check box";
    EXPECT_TRUE(column->isVisible());
    EXPECT_EQ(w.width(), shownWidth);
    EXPECT_EQ(defaults->integerForKey("ShowPresetThumbnails"), 1);
    EXPECT_EQ(QRect(preview->mapTo(&w, QPoint()), preview->size()), previewFrame);

    // A window opened with 0 stored starts without the column, as narrow.
    box->click();
    // The unchecked state is already stored as 0, so the next window reads it at startup.
    controller.reset();
    make(*s_bracket, fake.fn());
    AdjustmentWindow& again = open();
    EXPECT_FALSE(again.findChild<QScrollArea*>(QStringLiteral("scrollThumbnails"))->isVisible());
    EXPECT_FALSE(again.findChild<QCheckBox*>(QStringLiteral("chkShowThumbnails"))->isChecked());
    EXPECT_EQ(again.width(), shownWidth - columnWidth);
    // Waits for the new window's batch so it ends before the fixture tears down.
    ASSERT_TRUE(controller->waitForThumbnails(kWait));
}

// The pictures of the real dispatcher, made here from the sources the way the table gives.
QByteArray expectedPicture(const lvtest::Step2Job& job, int method, const QByteArray& record) {
    // w0 x h0 is the preview size the document's buffers hold; w x h is the smaller calcul size
    // pictures are made at.
    const int w0 = job.previewSize.width(), h0 = job.previewSize.height();
    const QSize c = adjust::presetThumbCalculSize(w0, h0);
    const int w = c.width(), h = c.height(), s = 3, p = job.imageCount;
    const size_t px = size_t(w) * h;
    std::vector<uint8_t> source;
    if (method <= 9) {
        source.assign(px * 4, 0);
        // Tone mapping gets the 32-bit merged HDR preview reduced to 4 bytes per pixel at the
        // calcul size.
        extract_basepreview(32, w0, h0, s, s * w0, w, h, 0,
                            job.document->getMergedHdrForPreview().constData(), nullptr,
                            source.data());
    } else {
        source.assign(px * s * p, 0);
        const auto* photos = reinterpret_cast<const uint8_t*>(
            job.document->getAlignedPhotosForPreview().constData());
        // Photo k starts at k * w0 * h0 * s in the aligned photos buffer and lands in its own slot
        // at k * px * s.
        for (int k = 0; k < p; ++k)
            extract_basepreview(8, w0, h0, s, s * w0, w, h, 1, photos + size_t(k) * w0 * h0 * s,
                                nullptr, source.data() + size_t(k) * px * s);
    }
    MethodSettings settings;
    std::memcpy(&settings, record.constData(), sizeof settings);
    // Buffer sizes and slot 14 zeroing match the ones FakeDispatcher writes and the per-method
    // test checks.
    const size_t pyr = size_t(pyram_len2(w, h));
    std::vector<uint8_t> cache, out(px * s);
    std::vector<int32_t> list;
    if (method == 1) cache.assign((6 * px) & ~size_t(3), 0);
    if (method == 3) cache.assign(pyr * 4, 0), out.assign(px * 4, 0);
    if (method >= 10) out.assign(pyr * s * 2, 0), list.assign(size_t(p), -1);
    if (method == 15) cache.assign(px * s * 2, 0), settings[14] = 0;
    LogLumStats stats{};
    // Two threads, matching what the batch was seen to pass; input is 32-bit for tone mapping and
    // 8-bit for fusion.
    const int r =
        hdr_process(2, p, w, h, s, w * s, method <= 9 ? 32 : 8, 8, method, &settings[0], nullptr,
                    &stats, 0, 0, 0, 0, cache.empty() ? nullptr : cache.data(),
                    list.empty() ? nullptr : list.data(), nullptr, source.data(), out.data());
    // A failed render gives a null array, which the caller asserts against.
    if (r <= 0) return {};
    // Only the first px * s bytes form the picture, even when out is a longer pyramid buffer.
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(px * s));
}

TEST_F(PresetThumbnailsWindow, RealBatchMatchesTheDispatcherWhilePreviewsRender) {
    // No processor is passed, so the controller's real one renders the pictures.
    make(*s_bracket, {});
    // Previews rendered for real on the GUI thread while the batch runs.
    controller->setPreviewRenderer({});
    open();
    int previews = 0;
    // Each round renders a preview on this thread and processes events so finished pictures reach
    // their views; the loop ends once no refresh is in progress.
    while (controller->isThumbRefreshingInProgress() > 0) {
        controller->refreshPreview();
        ++previews;
        QCoreApplication::processEvents();
    }
    EXPECT_GT(previews, 0);
    const std::vector<const LVPresetThumbView*> all = views();
    // The column holds 42 presets for this job.
    ASSERT_EQ(all.size(), 42u);
    for (const LVPresetThumbView* v : all) {
        SCOPED_TRACE(v->presetLabel().toStdString());
        const QByteArray expected =
            expectedPicture(*s_bracket, v->presetMethod(), v->presetParam());
        ASSERT_FALSE(expected.isNull());
        // Copying width * 3 bytes per scanline drops Qt's line padding, giving the packed layout
        // hdr_process writes.
        const QImage shown = v->picture().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(shown.size(), QSize(controller->wCalcul(), controller->hCalcul()));
        QByteArray got;
        for (int y = 0; y < shown.height(); ++y)
            got.append(reinterpret_cast<const char*>(shown.constScanLine(y)), shown.width() * 3);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(PresetThumbnailsWindow,
       FusionPicturesFillMovingAreasFromTheReferencePhotoOfTheSavedPicture) {
    // The square stands at x 0.25 in photos 0 and 2 and at 0.5 in photo 1; the photos' records
    // without exposure times make photo 1 the full size's reference, and with ghost removal on
    // the preset pictures show the square where the saved picture does, not a blend of both.
    lvtest::Step2JobOptions options;
    options.photoSize = QSize(480, 320);
    options.movingSquare = true;
    const lvtest::Step2Job job = lvtest::make_step2_job(options);
    defaults->setDictionary(QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey),
                            {{QString::fromLatin1(lv_objects::kNeedGhostRemovalKey), 1}});
    make(job, {});
    // Three zeroed ExifBuf records, one per photo, carrying no exposure times.
    controller->setSelectedMetadata(QVariantList(3, QByteArray(sizeof(ExifBuf), '\0')));
    // Builds the batch job straight from the controller for one preset of each fusion method,
    // without running it.
    const adjust::PresetThumbJob batch =
        controller->presetThumbJob({{"Natural", 10, recordOf(10)}, {"Interior", 15, recordOf(15)}});
    // Ghost removal is switched on in the stored settings, so the job must carry a mask.
    ASSERT_FALSE(batch.ghostMask.isNull());
    EXPECT_EQ(batch.referencePhoto, 1);
    std::vector<adjust::PresetThumbPicture> pictures;
    const std::atomic<bool> stop{false};
    // Runs the real hdr_process on this thread; the stop flag is never raised.
    adjust::calculateThumbImages(
        batch, stop, [&](adjust::PresetThumbPicture p) { pictures.push_back(std::move(p)); },
        hdr_process);
    ASSERT_EQ(pictures.size(), 2u);
    for (const adjust::PresetThumbPicture& p : pictures) {
        SCOPED_TRACE(p.index);
        const QSize size(p.width, p.height);
        // Blueness at x 0.5, where photo 1 has the square, must exceed that at x 0.25 by more than
        // 40.
        const double shown = lvtest::blueness(p.pixels, size, 0.5, 0.65);
        const double gone = lvtest::blueness(p.pixels, size, 0.25, 0.65);
        EXPECT_GT(shown - gone, 40.0) << shown << " " << gone;
    }
}
