// The step-2 preview through its window: sizes per zoom level, the render requests, the
// "Contrast Optimizer" pyramid cache, the preview switch, the zoom buttons, failures of the
// window's own buffers, real renders of every method and the layout on resize. Most tests render
// through a recording fake, which is what lets a 3872 x 2592 job stay cheap.
#include "adjust/step2_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QCoreApplication>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "imaging/fileio/metadata.h"
#include "objects/app/merge_settings.h"
#include "objects/image_dims.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/display_image.h"
#include "tests/platform/gui_application.h"
#include "tests/support/real_bracket.h"
#include "tests/support/scene.h"
#include "tests/support/sharpness.h"
#include "tests/support/step2_job.h"
#include "tests/support/temp_dir.h"

namespace {

QByteArray defaultsOf(int method) {
    MethodSettings s{};
    def_param(method, &s);
    return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

QByteArray withSlot(QByteArray record, int slot, float value) {
    std::memcpy(record.data() + slot * sizeof(float), &value, sizeof value);
    return record;
}

ImageDimsRecord dimsOf(const QByteArray& data) {
    return image_dims_from_data(data).value_or(ImageDimsRecord{});
}

// Records every request and answers with bytes of the requested size (or what `answer` says).
struct FakeRenderer {
    struct Seen {
        int method;
        int width, height, rowLength;
        bool sameCore;
        float tm3DR;
        bool hadWork;
    };
    std::vector<Seen> seen;
    int lengthChange = 0;  // added to the answer's length
    float measuredRange = 5.0f;

    adjust::PreviewRenderResult operator()(const adjust::PreviewRenderRequest& r) {
        const ImageDimsRecord d = dimsOf(r.dims);
        seen.push_back({r.method, d.width, d.height, d.resolutionOrRowLength, r.sameCore, r.tm3DR,
                        !r.tm3Work.isNull()});
        adjust::PreviewRenderResult result;
        const qsizetype n = qsizetype(d.width) * d.height * d.samplesPerPixel + lengthChange;
        result.bytes = QByteArray(n, char(90 + seen.size() % 100));
        if (r.method == 3 && !r.sameCore) {
            result.tm3WorkPreview = r.tm3Work;
            result.tm3DR = measuredRange;
        }
        return result;
    }
};

// A renderer for the render thread that holds each render until the test lets it end: the
// worker is then busy while the test makes its next changes, as when renders take longer than
// the hand's steps. answer gives each request's result.
struct GatedRenderer {
    std::mutex mutex;
    std::condition_variable wake;
    int tickets = 0;    // renders allowed to end
    bool open = false;  // every render ends at once
    std::vector<adjust::PreviewRenderRequest> taken;
    std::function<adjust::PreviewRenderResult(const adjust::PreviewRenderRequest&)> answer;

    adjust::PreviewRenderResult operator()(const adjust::PreviewRenderRequest& r) {
        std::unique_lock<std::mutex> lock(mutex);
        taken.push_back(r);
        wake.wait(lock, [&] { return open || tickets > 0; });
        if (!open) --tickets;
        return answer(r);
    }
    void allow(int renders) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tickets += renders;
        }
        wake.notify_all();
    }
    void setOpen(bool value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = value;
        }
        wake.notify_all();
    }
    std::vector<adjust::PreviewRenderRequest> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }
    // Runs the GUI thread's events until the worker has taken `count` requests in all, so that
    // every render before them has been handed to the GUI thread and shown or dropped.
    bool waitTaken(size_t count) {
        auto takenAll = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return taken.size() >= count;
        };
        const bool done = lvtest::processEventsUntil(takenAll);
        // The delivery of the render before was posted before the worker took the next.
        QCoreApplication::processEvents();
        return done;
    }
};

// A rendering of the requested size whose every sample is value.
adjust::PreviewRenderResult filledPicture(const adjust::PreviewRenderRequest& r, int value) {
    const ImageDimsRecord d = dimsOf(r.dims);
    adjust::PreviewRenderResult result;
    result.bytes = QByteArray(qsizetype(d.width) * d.height * 3, char(value));
    return result;
}

float slotOf(const QByteArray& record, int slot) {
    float value = 0;
    std::memcpy(&value, record.constData() + slot * sizeof(float), sizeof value);
    return value;
}

class Step2PreviewTest : public lvtest::TempDirTest {
  protected:
    static void SetUpTestSuite() {
        lvtest::guiApplication();
        lvtest::Step2JobOptions options;
        options.photoSize = QSize(1200, 800);
        options.movingSquare = true;
        s_small = new lvtest::Step2Job(lvtest::make_step2_job(options));
    }
    static void TearDownTestSuite() {
        delete s_small;
        delete s_large;
        s_large = nullptr;
    }
    // 3872 x 2592 photos: buffers of 1936 x 1296, made on first use.
    static const lvtest::Step2Job& large() {
        if (!s_large) {
            s_large = new lvtest::Step2Job(lvtest::make_step2_job());
        }
        return *s_large;
    }
    void SetUp() override {
        TempDirTest::SetUp();
        defaults = std::make_unique<platform::Defaults>(QString::fromStdString(path("d.ini")));
    }
    void TearDown() override {
        if (controller) controller->waitForPreview(120000);
        controller.reset();
        TempDirTest::TearDown();
    }

    // The window on job at level, with method's defaults as the last choice; renders through
    // the fake unless real is set, on the GUI thread unless threaded is set.
    AdjustmentWindow& open(const lvtest::Step2Job& job, int method, std::optional<int> level = {},
                           bool real = false, bool threaded = false) {
        defaults->setInteger("LastSettingsMethod", method);
        defaults->setData(QStringLiteral("LastSettingsParamForMethod%1").arg(method),
                          defaultsOf(method));
        if (controller) controller->waitForPreview(120000);
        controller =
            std::make_unique<ImageAdjustmentController>(*defaults, centre, [] { return 2LL; });
        controller->setRenderOnThread(threaded);
        if (!real) {
            controller->setPreviewRenderer(
                [this](const adjust::PreviewRenderRequest& r) { return fake(r); });
            // The preset pictures' batch runs beside the test; with the fake it renders none.
            controller->setThumbProcessor([](auto&&...) { return -1; });
        }
        lvtest::Step2Job& edited = const_cast<lvtest::Step2Job&>(job);
        const QByteArray kept = edited.imageDims;
        if (level) {
            ImageDimsRecord d = dimsOf(kept);
            d.previewSizeLevel = *level;
            edited.imageDims = image_dims_to_data(d);
        }
        lvtest::setup_step2_controller(*controller, job);
        edited.imageDims = kept;
        return *controller->window();
    }
    template <typename T>
    T* child(const char* name) {
        T* w = controller->window()->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // A stored change of method 3's record, as the controls make it.
    void changeTm3(int slot, float value) {
        controller->updateSettingValuesDicoMethod(
            3, withSlot(controller->recordForMethod(3), slot, value));
        controller->window()->refreshFromControlChange(false);
        EXPECT_TRUE(controller->waitForPreview(60000));
    }

    // The window on the small job at level, rendering on the render thread; once its first
    // picture is shown, through a GatedRenderer, whose answer the test sets before changing
    // anything. continuous: with "RefreshContinuously" on.
    std::shared_ptr<GatedRenderer> openGated(int method, std::optional<int> level,
                                             bool continuous) {
        if (continuous) defaults->setInteger("RefreshContinuously", 1);
        open(*s_small, method, level, false, true);
        EXPECT_TRUE(controller->waitForPreview(60000));
        auto gate = std::make_shared<GatedRenderer>();
        controller->setPreviewRenderer(
            [gate](const adjust::PreviewRenderRequest& r) { return (*gate)(r); });
        return gate;
    }

    static inline lvtest::Step2Job* s_small = nullptr;
    static inline lvtest::Step2Job* s_large = nullptr;
    platform::NotificationCenter centre;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<ImageAdjustmentController> controller;
    FakeRenderer fake;
};

TEST_F(Step2PreviewTest, SizesFollowTheZoomLevel) {
    const lvtest::Step2Job& job = large();
    // The buffers are at the photos' own halving that the largest level's preview fits in.
    ASSERT_EQ(job.previewSize, QSize(1936, 1296));
    const struct Case {
        const char* name;
        int method, level;
        QSize rendered, draft, shown;  // at rest, while a slider moves, in the view
        bool downsized;
    } cases[] = {
        {"level 0", 1, 0, {880, 589}, {880, 589}, {880, 589}, true},
        {"level -3, the floor", 2, -3, {545, 364}, {545, 364}, {545, 364}, true},
        // The optimizer renders at one of the photos' halvings: at rest the one above the
        // preview (1936 x 1296 for 1056 x 706), reduced for the view; while a slider moves the
        // nearer one, here below it (968 x 648), shown enlarged.
        {"optimizer at level 1", 3, 1, {1936, 1296}, {968, 648}, {1056, 706}, true},
        {"the largest level", 4, 4, {1824, 1221}, {1824, 1221}, {1824, 1221}, true},
        {"a level beyond the largest", 2, 9, {1824, 1221}, {1824, 1221}, {1824, 1221}, true},
        // Fusion renders where the optimizer does: its pyramid's levels then blend the photos
        // over the parts of the scene that the full-size fusion's levels do.
        {"fusion at level 0", 10, 0, {968, 648}, {968, 648}, {880, 589}, true},
        {"fusion at level 1", 15, 1, {1936, 1296}, {968, 648}, {1056, 706}, true},
        {"fusion at the largest level", 10, 4, {1936, 1296}, {1936, 1296}, {1824, 1221}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.seen.clear();
        AdjustmentWindow& window = open(job, c.method, c.level);
        ASSERT_EQ(fake.seen.size(), 1u);
        EXPECT_EQ(QSize(fake.seen[0].width, fake.seen[0].height), c.rendered);
        EXPECT_EQ(controller->renderedPreviewSize(true), c.draft);
        EXPECT_EQ(fake.seen[0].method, c.method);
        EXPECT_EQ(window.previewPicture().size(), c.shown);
        const ImageDimsRecord d = dimsOf(controller->imageDimsData());
        EXPECT_EQ(QSize(d.width, d.height), c.shown);
        EXPECT_EQ(defaults->integerForKey("PreviewDefaultSize").value_or(-99),
                  controller->previewSizeLevel());
        EXPECT_EQ(!controller->downsizedHdrImageBuf().isNull(), c.downsized);
        EXPECT_EQ(!controller->downsizedAlignedPhotosBuf().isNull(), c.downsized);
        if (c.downsized) {
            EXPECT_EQ(controller->downsizedAlignedPhotosBuf().size(),
                      qsizetype(3) * job.imageCount * c.shown.width() * c.shown.height());
        }
    }
}

// A rendering larger than the preview is reduced by the area each shown pixel covers: a
// one-pixel checkerboard turns into grey at any factor (an exact halving into even grey),
// where interpolating between the nearest pixels keeps black and white ones and aliases them
// into coarser patterns.
TEST(ScaledForPreview, AveragesTheAreaEachShownPixelCovers) {
    QImage board(60, 40, QImage::Format_RGB888);
    for (int y = 0; y < board.height(); ++y)
        for (int x = 0; x < board.width(); ++x)
            board.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
    for (const QSize shown : {QSize(30, 20), QSize(40, 26), QSize(47, 31)}) {
        SCOPED_TRACE(testing::Message() << shown.width() << " x " << shown.height());
        const QImage reduced = adjust::scaledForPreview(board, shown);
        ASSERT_EQ(reduced.size(), shown);
        for (int y = 1; y + 1 < shown.height(); ++y)
            for (int x = 1; x + 1 < shown.width(); ++x)
                ASSERT_NEAR(qGray(reduced.pixel(x, y)), 128, 48) << x << ", " << y;
    }
    EXPECT_EQ(adjust::scaledForPreview(board, board.size()), board);
}

// Fine detail under a smooth tone (one-pixel lines every five pixels over an 8 EV ramp), at the
// level whose preview (733 x 488) lies just above the photos' halving 600 x 400: at rest
// "Contrast Optimizer" and the fusion methods render at the halving above, the photos' own
// 1200 x 800, and show at least 0.8 of the detail the saved picture holds at the preview's
// size (reduced the way the view reduces a rendering); the draft that follows a moving slider,
// rendered at the halving below and enlarged, shows less. Both have the saved picture's tone.
TEST_F(Step2PreviewTest, PreviewAtRestKeepsTheDetailOfTheSavedPicture) {
    lvtest::Step2JobOptions options;
    options.photoSize = QSize(1200, 800);
    options.fineGrid = true;
    const lvtest::Step2Job job = lvtest::make_step2_job(options);
    ASSERT_EQ(job.previewSize, job.origSize);  // the document holds the photos at full size
    const int w = job.origSize.width(), h = job.origSize.height();
    auto meanLuma = [](const QImage& picture) {
        double sum = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                sum += qGray(picture.pixel(x, y));
        return sum / (double(picture.width()) * picture.height());
    };
    for (int method : {3, 10, 15}) {
        SCOPED_TRACE(method);
        // The saved picture: the full-size rendering of the same photos, as the view shows it.
        QByteArray full;
        if (method == 3) {
            const std::vector<uint8_t> px =
                lvtest::render_full_size(3, job.document->getMergedHdrForPreview(), w, h);
            full = QByteArray(reinterpret_cast<const char*>(px.data()), qsizetype(px.size()));
        } else {
            Fusion fusion;
            fusion.setParam(defaultsOf(method));
            ImageDimsRecord d = dimsOf(job.imageDims);
            d.width = w;
            d.height = h;
            d.resolutionOrRowLength = 3 * w;
            fusion.setImageDimsFrom(image_dims_to_data(d));
            fusion.setImageCount(job.imageCount);
            full = fusion.processFusion(job.document->getAlignedPhotosForPreview(), {}, method);
        }
        ASSERT_EQ(full.size(), qsizetype(3) * w * h);
        const QImage saved = platform::imageForDisplay(reinterpret_cast<const uchar*>(full.data()),
                                                       w, h, 3, 3 * w, job.profile);

        AdjustmentWindow& window = open(job, method, -1, true);
        const QImage atRest = window.previewPicture();
        ASSERT_EQ(atRest.size(), QSize(733, 488));
        ASSERT_EQ(controller->renderedPreviewSize(true), QSize(600, 400));
        const QImage draft = controller->refreshPreview(true);
        ASSERT_EQ(draft.size(), atRest.size());
        const double restRatio = lvtest::sharpness_against(atRest, saved);
        const double draftRatio = lvtest::sharpness_against(draft, saved);
        EXPECT_GE(restRatio, 0.8);
        EXPECT_LT(draftRatio, 0.8);
        const double savedMean = meanLuma(adjust::scaledForPreview(saved, atRest.size()));
        EXPECT_NEAR(meanLuma(atRest), savedMean, 3.0);
        EXPECT_NEAR(meanLuma(draft), savedMean, 3.0);
        controller.reset();
    }
}

TEST_F(Step2PreviewTest, GhostMaskIsReducedOnlyWithGhostRemovalOn) {
    for (const bool ghostRemoval : {false, true}) {
        SCOPED_TRACE(ghostRemoval);
        defaults->setDictionary(
            QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey),
            {{QString::fromLatin1(lv_objects::kNeedGhostRemovalKey), ghostRemoval ? 1 : 0}});
        open(*s_small, 15, -1);
        const QSize p = controller->previewSize();
        EXPECT_LT(p.width(), s_small->previewSize.width());
        EXPECT_EQ(controller->downsizedGhostMaskBuf().size(),
                  ghostRemoval ? qsizetype((p.width() * p.height() >> 3) + 1) : 0);
    }
}

TEST_F(Step2PreviewTest, FusionFillsMovingAreasFromTheReferencePhotoOfTheSavedPicture) {
    // The square stands at x 0.25 in photos 0 and 2 and at 0.5 in photo 1. The full-size
    // worker hands the fusion the photos' EXIF records, here without exposure times as from
    // TIFFs without EXIF, which make the middle photo the reference: the saved picture shows
    // the square at 0.5, and so must the preview. Without records the reference is photo 0.
    defaults->setDictionary(QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey),
                            {{QString::fromLatin1(lv_objects::kNeedGhostRemovalKey), 1}});
    const QVariantList noExposures(3, QByteArray(sizeof(ExifBuf), '\0'));
    struct Case {
        const char* name;
        int method;
        QVariantList records;
        double shownAt, goneAt;  // the square's place in the reference photo, and the other
    };
    const Case cases[] = {
        {"Natural, records", 10, noExposures, 0.5, 0.25},
        {"Interior, records", 15, noExposures, 0.5, 0.25},
        {"Interior, none", 15, {}, 0.25, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(*s_small, c.method, std::nullopt, true);
        controller->setSelectedMetadata(c.records);
        controller->refreshPreview();
        const QSize size = controller->renderedPreviewSize();
        const QByteArray picture = controller->tonemappedImageData();
        ASSERT_EQ(picture.size(), qsizetype(3) * size.width() * size.height());
        const double shown = lvtest::blueness(picture, size, c.shownAt, 0.65);
        const double gone = lvtest::blueness(picture, size, c.goneAt, 0.65);
        EXPECT_GT(shown - gone, 40.0) << shown << " " << gone;
    }
}

TEST_F(Step2PreviewTest, FusionKeepsTheDocumentsPhotosAndRowsOfThePreviewWidth) {
    // Word 5 holds a resolution larger than the preview's row (fault 1).
    lvtest::Step2JobOptions options;
    options.photoSize = QSize(240, 160);
    options.resolution = 3000;
    const lvtest::Step2Job job = lvtest::make_step2_job(options);
    const QByteArray before(job.document->getAlignedPhotosForPreview().constData(),
                            job.document->getAlignedPhotosForPreview().size());
    std::vector<int> rowOuts;
    auto driver = [&](ProgressCallback, MethodSettings*, const uint8_t*, int32_t count, int32_t,
                      int32_t, OptimParams, DimParams dim, int32_t, void*, uint8_t*,
                      uint8_t* photos, const int32_t*, const void*, uint64_t, void* out) {
        // As the Interior rendering does: work in the photos.
        std::memset(photos, 7, size_t(count) * dim.width * dim.height * dim.spp);
        std::memset(out, 200, size_t(dim.rowOut) * dim.height);
        rowOuts.push_back(dim.rowOut);
        return 1;
    };
    controller = std::make_unique<ImageAdjustmentController>(*defaults, centre, [] { return 2LL; });
    controller->setRenderOnThread(false);
    controller->setPreviewRenderer([&](const adjust::PreviewRenderRequest& r) {
        return adjust::renderPreviewRequest(r, driver);
    });
    defaults->setInteger("LastSettingsMethod", 15);
    defaults->setData("LastSettingsParamForMethod15", defaultsOf(15));
    lvtest::setup_step2_controller(*controller, job);
    AdjustmentWindow& window = *controller->window();
    const QSize p = controller->previewSize();
    ASSERT_EQ(rowOuts.size(), 1u);
    EXPECT_EQ(rowOuts[0], 3 * p.width());
    EXPECT_EQ(window.previewPicture().size(), p);
    EXPECT_EQ(window.previewPicture().pixelColor(1, 1), QColor(200, 200, 200));
    EXPECT_EQ(job.document->getAlignedPhotosForPreview(), before);
    // The reduced photos kept by the window too.
    const QByteArray reduced(controller->downsizedAlignedPhotosBuf().constData(),
                             controller->downsizedAlignedPhotosBuf().size());
    window.refreshFromControlChange(false);
    EXPECT_EQ(controller->downsizedAlignedPhotosBuf(), reduced);
}

TEST_F(Step2PreviewTest, OptimizerKeepsItsPyramidWhileItsInputsStayTheSame) {
    // The pyramid computed once serves every render while its source and core settings stay
    // the same; a core change or a new HDR image computes it again.
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "render thread" : "GUI thread");
        fake.seen.clear();
        open(*s_small, 3, {}, false, threaded);
        ASSERT_TRUE(controller->waitForPreview(60000));
        ASSERT_EQ(fake.seen.size(), 1u);
        EXPECT_FALSE(fake.seen.back().sameCore);
        EXPECT_TRUE(fake.seen.back().hadWork);

        struct Step {
            const char* name;
            int slot;
            float value;
            bool reuses;
        } steps[] = {
            {"core change computes", 0, 60, false},
            {"same-core change reuses", 13, 10, true},
            {"the next same-core change reuses as well", 13, 20, true},
            {"and the one after", 8, 1, true},
            {"a change of slot 0 computes", 0, 40, false},
            {"and the pyramid it made serves the next", 13, 21, true},
        };
        float computedRange = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            fake.measuredRange = 5.0f + s.value;
            const QByteArray keptBefore = controller->tm3WorkPreview();
            changeTm3(s.slot, s.value);
            EXPECT_EQ(fake.seen.back().sameCore, s.reuses);
            if (!s.reuses) computedRange = fake.measuredRange;
            // a reuse renders with the range measured when the pyramid was computed
            EXPECT_EQ(fake.seen.back().tm3DR, s.reuses ? computedRange : 0.0f);
            ASSERT_FALSE(controller->tm3WorkPreview().isNull());
            if (s.reuses) {
                EXPECT_TRUE(controller->tm3WorkPreview().isSharedWith(keptBefore));
            }
        }
        // A same-core change over a new HDR image computes (fault 3).
        LVHdrImageDocument replaced;
        replaced.setMergedHdrForPreview(
            QByteArray(s_small->document->getMergedHdrForPreview().size(), 'x'));
        controller->pointToLVDocInfo(&replaced);
        changeTm3(13, 32);
        EXPECT_FALSE(fake.seen.back().sameCore);
        changeTm3(13, 33);
        EXPECT_TRUE(fake.seen.back().sameCore);
    }
}

TEST_F(Step2PreviewTest, AResultOfAnotherLengthLeavesThePicture) {
    AdjustmentWindow& window = open(*s_small, 2);
    const QImage before = window.previewPicture();
    ASSERT_FALSE(before.isNull());
    const QByteArray kept = controller->tonemappedImageData();
    for (int change : {-1, 1, -int(kept.size())}) {
        SCOPED_TRACE(change);
        fake.lengthChange = change;
        window.refreshFromControlChange(false);
        EXPECT_EQ(window.previewPicture(), before);
        EXPECT_EQ(controller->tonemappedImageData(), kept);
    }
}

TEST_F(Step2PreviewTest, PreviewSwitchShowsTheBasePhotoAndTheKeptRendering) {
    AdjustmentWindow& window = open(*s_small, 1, 0);
    auto* box = child<QCheckBox>("chkPreview");
    const size_t renders = fake.seen.size();
    const QImage rendering = window.previewPicture();

    box->click();  // off
    EXPECT_FALSE(child<QPushButton>("btxPreview")->isChecked());
    const QSize p = controller->previewSize();
    const QImage base = window.previewPicture();
    ASSERT_EQ(base.size(), p);
    const qsizetype photo = qsizetype(3) * p.width() * p.height();
    const char* expected =
        controller->downsizedAlignedPhotosBuf().constData() + photo * (s_small->imageCount / 2);
    for (int y = 0; y < p.height(); ++y)
        ASSERT_EQ(std::memcmp(base.constScanLine(y), expected + qsizetype(y) * 3 * p.width(),
                              size_t(3) * p.width()),
                  0)
            << y;
    for (const char* name : {"sldEnhancerStrength", "mtrPreset", "cmbPreset", "btnZoomMinus",
                             "btnZoomPlus", "btnProcess"})
        EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;

    child<QPushButton>("btxPreview")->click();  // on, through the twin
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(fake.seen.size(), renders);
    EXPECT_EQ(window.previewPicture(), rendering);
    EXPECT_TRUE(child<QWidget>("btnZoomMinus")->isEnabled());
    EXPECT_TRUE(child<QWidget>("btnZoomPlus")->isEnabled());

    // A zoom while off leaves a kept rendering of another size: on renders anew (fault 4).
    box->click();
    window.clickZoomMinus();
    EXPECT_EQ(fake.seen.size(), renders);
    box->click();
    ASSERT_EQ(fake.seen.size(), renders + 1);
    EXPECT_EQ(QSize(fake.seen.back().width, fake.seen.back().height), controller->previewSize());
    EXPECT_EQ(window.previewPicture().size(), controller->previewSize());
}

TEST_F(Step2PreviewTest, ZoomButtonsAtTheLimitsShowOffAndRenderAgain) {
    const struct Case {
        const char* name;
        bool minus;
    } cases[] = {{"smallest level", true}, {"largest level", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.seen.clear();
        AdjustmentWindow& window = open(*s_small, 2, c.minus ? -10 : 10);
        auto* atLimit = child<QPushButton>(c.minus ? "btnZoomMinus" : "btnZoomPlus");
        auto* other = child<QPushButton>(c.minus ? "btnZoomPlus" : "btnZoomMinus");
        EXPECT_EQ(controller->previewSizeLevel(),
                  c.minus ? controller->sizeMinLevel() : controller->sizeMaxLevel());
        EXPECT_FALSE(atLimit->isEnabled());
        EXPECT_EQ(atLimit->property("imageName").toString(),
                  c.minus ? "ZoomMinusOff" : "ZoomPlusOff");
        EXPECT_TRUE(other->isEnabled());
        EXPECT_EQ(other->property("imageName").toString(), c.minus ? "ZoomPlusOn" : "ZoomMinusOn");
        EXPECT_FALSE(atLimit->icon().isNull());
        const int level = controller->previewSizeLevel();
        c.minus ? window.clickZoomMinus() : window.clickZoomPlus();
        EXPECT_EQ(controller->previewSizeLevel(), level);
        ASSERT_EQ(fake.seen.size(), 2u);
        EXPECT_EQ(fake.seen[1].width, fake.seen[0].width);
    }
}

TEST_F(Step2PreviewTest, RefusedBuffersKeepThePreviousOnesWhole) {
    defaults->setDictionary(QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey),
                            {{QString::fromLatin1(lv_objects::kNeedGhostRemovalKey), 1}});
    // What level -2 reduces to when nothing fails.
    AdjustmentWindow& reference = open(*s_small, 15, -2);
    const QByteArray hdr = controller->downsizedHdrImageBuf();
    const QByteArray photos = controller->downsizedAlignedPhotosBuf();
    const QByteArray mask = controller->downsizedGhostMaskBuf();
    const QByteArray fusionPhotos = controller->fusionPhotosBuf();
    const QByteArray fusionMask = controller->fusionGhostMaskBuf();
    const QSize rendered = controller->renderedPreviewSize();
    (void)reference;
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        AdjustmentWindow& window = open(*s_small, 15, -1);
        // The failure counts the allocations of every thread: the batch of preset pictures
        // must not take it.
        ASSERT_TRUE(controller->waitForThumbnails(120000));
        const QByteArray before[] = {
            controller->downsizedHdrImageBuf(), controller->downsizedAlignedPhotosBuf(),
            controller->downsizedGhostMaskBuf(), controller->fusionPhotosBuf(),
            controller->fusionGhostMaskBuf()};
        const size_t renders = fake.seen.size();
        {
            ScopedWorkAllocFailure fail(k);
            window.clickZoomMinus();
        }
        const QByteArray after[] = {
            controller->downsizedHdrImageBuf(), controller->downsizedAlignedPhotosBuf(),
            controller->downsizedGhostMaskBuf(), controller->fusionPhotosBuf(),
            controller->fusionGhostMaskBuf()};
        const QByteArray* made[] = {&hdr, &photos, &mask, &fusionPhotos, &fusionMask};
        for (int b = 0; b < 5; ++b)
            EXPECT_TRUE(after[b].isSharedWith(before[b]) || after[b] == *made[b]) << b;
        // A render from photos of the previous level would read the wrong rows: none. The
        // fusion renders from the document's buffers, the preview's or its own.
        ASSERT_EQ(controller->renderedPreviewSize(), rendered);
        const bool fusable = rendered.width() >= s_small->previewSize.width() ? true
                             : rendered == controller->previewSize()
                                 ? after[1] == photos && after[2] == mask
                                 : after[3] == fusionPhotos && after[4] == fusionMask;
        EXPECT_EQ(fake.seen.size(), renders + (fusable ? 1 : 0));
    }
    // The pyramid of "Contrast Optimizer": no render when it cannot be had.
    AdjustmentWindow& window = open(*s_small, 3, -1);
    LVHdrImageDocument replaced;
    const QByteArray& docHdr = s_small->document->getMergedHdrForPreview();
    replaced.setMergedHdrForPreview(QByteArray(docHdr.constData(), docHdr.size()));
    controller->pointToLVDocInfo(&replaced);  // drops the kept pyramid
    ASSERT_TRUE(controller->waitForThumbnails(120000));
    const size_t renders = fake.seen.size();
    const QImage shown = window.previewPicture();
    {
        ScopedWorkAllocFailure fail(1);
        changeTm3(13, 5);
    }
    EXPECT_EQ(fake.seen.size(), renders);
    EXPECT_EQ(window.previewPicture(), shown);
    changeTm3(13, 6);
    EXPECT_EQ(fake.seen.size(), renders + 1);
}

TEST_F(Step2PreviewTest, EveryMethodRendersTheInteriorAtTheSmallestLevel) {
    const lvtest::SceneLayout& layout = lvtest::scene_layout();
    for (int method : {1, 2, 3, 4, 10, 15}) {
        SCOPED_TRACE(method);
        AdjustmentWindow& window = open(*s_small, method, -3, true);
        const QImage picture = window.previewPicture();
        ASSERT_EQ(picture.size(), QSize(545, 363));
        auto mean = [&](const lvtest::Box& box) {
            const lvtest::PixelRect r = lvtest::pixel_rect(box, picture.width(), picture.height());
            double sum = 0;
            int count = 0;
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x, ++count)
                    sum += qGray(picture.pixel(x, y));
            return count ? sum / count : -1.0;
        };
        EXPECT_LT(mean(layout.windowGlass), 255.0);
        EXPECT_GT(mean(layout.floor), 0.0);

        // The render thread shows the same pixels.
        AdjustmentWindow& threaded = open(*s_small, method, -3, true, true);
        EXPECT_TRUE(controller->renderPending());
        ASSERT_TRUE(controller->waitForPreview(120000));
        EXPECT_FALSE(child<QLabel>("txtRefresh")->isVisible());
        EXPECT_EQ(threaded.previewPicture(), picture);
    }
}

TEST_F(Step2PreviewTest, RenderThreadShowsOnlyTheNewestRequest) {
    // The first render waits until released; two changes meanwhile: the first of them is
    // replaced by the second before the worker takes it. Changes at rest show only the newest
    // request's picture: the first render, overtaken, is not shown.
    const std::shared_ptr<GatedRenderer> gate = openGated(2, {}, false);
    gate->answer = [](const adjust::PreviewRenderRequest& r) {
        return filledPicture(r, 10 * int(slotOf(r.record, 13)));
    };
    AdjustmentWindow& window = *controller->window();
    std::vector<QColor> shown;
    QObject::connect(controller.get(), &ImageAdjustmentController::previewRendered,
                     [&](const QImage& picture) { shown.push_back(picture.pixelColor(0, 0)); });
    window.show();
    for (int value : {1, 2, 3}) {
        controller->updateSettingValuesDicoMethod(
            2, withSlot(controller->recordForMethod(2), 13, float(value)));
        window.refreshFromControlChange(false);
        EXPECT_TRUE(child<QLabel>("txtRefresh")->isVisible());
        EXPECT_TRUE(controller->renderPending()) << value;
        // The worker takes the first request before the next two come.
        if (value == 1) {
            ASSERT_TRUE(gate->waitTaken(1));
        }
    }
    gate->setOpen(true);
    ASSERT_TRUE(controller->waitForPreview(60000));
    EXPECT_FALSE(child<QLabel>("txtRefresh")->isVisible());
    std::vector<int> values;
    for (const adjust::PreviewRenderRequest& r : gate->seen())
        values.push_back(int(slotOf(r.record, 13)));
    EXPECT_EQ(values, (std::vector<int>{1, 3}));
    EXPECT_EQ(shown, (std::vector<QColor>{QColor(30, 30, 30)}));
    EXPECT_EQ(window.previewPicture().pixelColor(0, 0), QColor(30, 30, 30));
    window.hide();
}

// With "RefreshContinuously" on, every position of a slider held down renders on the render
// thread without the refresh indicator, also while the renders wait, at the draft size; its
// release renders the picture at rest, and that is the picture that stays, whatever the drafts'
// renders do meanwhile. A stored change of another kind shows the indicator until its picture
// comes.
TEST_F(Step2PreviewTest, AContinuousRefreshFollowsTheSliderAndEndsOnThePictureAtRest) {
    // At level -1 the photos' halving nearest the 733 x 488 preview is 600 x 400, below it;
    // the rendering at rest is the one above, the document's 1200 x 800.
    const std::shared_ptr<GatedRenderer> gate = openGated(10, -1, true);
    AdjustmentWindow& window = *controller->window();
    const QSize rest = controller->renderedPreviewSize();
    const QSize draft = controller->renderedPreviewSize(true);
    ASSERT_EQ(rest, QSize(1200, 800));
    ASSERT_EQ(draft, QSize(600, 400));
    gate->answer = [rest](const adjust::PreviewRenderRequest& r) {
        const ImageDimsRecord d = dimsOf(r.dims);
        return filledPicture(r, QSize(d.width, d.height) == rest ? 99 : 77);
    };
    window.show();
    QLabel* indicator = child<QLabel>("txtRefresh");
    LVSlider* accentuation = window.controlsFor(10, 0)->slider;
    ASSERT_NE(accentuation, nullptr);
    accentuation->setSliderDown(true);
    for (int step = 1; step <= 4; ++step) {
        accentuation->setValue(accentuation->value() + 5);
        QCoreApplication::processEvents();
        EXPECT_TRUE(controller->renderPending()) << step;
        EXPECT_FALSE(indicator->isVisible()) << step;
        EXPECT_FALSE(controller->refreshIndicated()) << step;
    }
    // The worker holds the first draft; the release's request replaces the ones that wait.
    accentuation->setSliderDown(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(indicator->isVisible());
    gate->setOpen(true);
    ASSERT_TRUE(controller->waitForPreview(60000));
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_EQ(window.previewPicture().size(), controller->previewSize());
    EXPECT_EQ(window.previewPicture().pixelColor(0, 0), QColor(99, 99, 99));
    EXPECT_EQ(controller->tonemappedImageData().size(),
              qsizetype(3) * rest.width() * rest.height());
    const std::vector<adjust::PreviewRenderRequest> seen = gate->seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(dimsOf(seen.front().dims).width, draft.width());
    EXPECT_EQ(dimsOf(seen.back().dims).width, rest.width());

    // A change that is not a moving slider shows the indicator while its picture is on its way.
    gate->setOpen(false);
    controller->updateSettingValuesDicoMethod(10,
                                              withSlot(controller->recordForMethod(10), 3, 3.0f));
    window.refreshFromControlChange(false);
    EXPECT_TRUE(indicator->isVisible());
    gate->setOpen(true);
    ASSERT_TRUE(controller->waitForPreview(60000));
    EXPECT_FALSE(indicator->isVisible());
    window.hide();
}

// A slider held down and moved faster than renders end: every render that ends while it is
// held is shown (the newest position waits for the worker meanwhile), and after the release
// the drafts still under way are dropped, so that the sharp picture at rest is the last shown.
TEST_F(Step2PreviewTest, ADragShowsEachRenderThatEndsWhileTheSliderIsHeld) {
    const std::shared_ptr<GatedRenderer> gate = openGated(10, -1, true);
    AdjustmentWindow& window = *controller->window();
    const QSize rest = controller->renderedPreviewSize();
    gate->answer = [rest](const adjust::PreviewRenderRequest& r) {
        const ImageDimsRecord d = dimsOf(r.dims);
        return filledPicture(r, QSize(d.width, d.height) == rest ? 99 : 77);
    };
    std::vector<int> shown;  // the grey of each picture shown
    QObject::connect(
        controller.get(), &ImageAdjustmentController::previewRendered,
        [&](const QImage& picture) { shown.push_back(picture.pixelColor(0, 0).red()); });
    window.show();
    LVSlider* slider = window.controlsFor(10, 0)->slider;
    ASSERT_NE(slider, nullptr);
    slider->setSliderDown(true);
    auto move = [&] {
        slider->setValue(slider->value() + 3);
        QCoreApplication::processEvents();
    };
    // Each render ends only after the next position came: every render is overtaken.
    move();
    ASSERT_TRUE(gate->waitTaken(1));
    for (size_t render = 1; render <= 3; ++render) {
        SCOPED_TRACE(render);
        move();
        gate->allow(1);
        ASSERT_TRUE(gate->waitTaken(render + 1));
        EXPECT_EQ(shown.size(), render) << "a render that ended while the slider was held";
    }
    // Released while the fourth draft renders and the fifth waits: the release replaces the
    // fifth, and the fourth, overtaken at rest, is not shown.
    move();
    slider->setSliderDown(false);
    QCoreApplication::processEvents();
    gate->setOpen(true);
    ASSERT_TRUE(controller->waitForPreview(60000));
    EXPECT_EQ(shown, (std::vector<int>{77, 77, 77, 99}));
    EXPECT_EQ(window.previewPicture().pixelColor(0, 0), QColor(99, 99, 99));
    window.hide();
}

// The draft's "Contrast Optimizer" pyramid is kept by the render that computed it, also when
// a newer position overtook that render: a colour slider's next position reuses it.
TEST_F(Step2PreviewTest, AnOvertakenOptimizerDraftKeepsItsPyramid) {
    const std::shared_ptr<GatedRenderer> gate = openGated(3, -1, true);
    AdjustmentWindow& window = *controller->window();
    ASSERT_NE(controller->renderedPreviewSize(true), controller->renderedPreviewSize());
    gate->answer = [](const adjust::PreviewRenderRequest& r) {
        adjust::PreviewRenderResult result = filledPicture(r, 50);
        if (!r.sameCore) {
            result.tm3WorkPreview = r.tm3Work;
            result.tm3DR = 7.0f;
        }
        return result;
    };
    window.show();
    LVSlider* saturation = window.controlsFor(3, 13)->slider;
    ASSERT_NE(saturation, nullptr);
    saturation->setSliderDown(true);
    auto move = [&] {
        saturation->setValue(saturation->value() + 2);
        QCoreApplication::processEvents();
    };
    move();  // taken at once: computes the pyramid
    ASSERT_TRUE(gate->waitTaken(1));
    move();  // waits, made before any pyramid was kept: computes one too
    gate->allow(1);
    ASSERT_TRUE(gate->waitTaken(2));  // the first ended, overtaken by the second
    move();                           // made after the first ended
    gate->setOpen(true);
    ASSERT_TRUE(gate->waitTaken(3));
    saturation->setSliderDown(false);
    QCoreApplication::processEvents();
    ASSERT_TRUE(controller->waitForPreview(60000));
    const std::vector<adjust::PreviewRenderRequest> seen = gate->seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_FALSE(seen[0].sameCore);
    EXPECT_FALSE(seen[1].sameCore);
    EXPECT_TRUE(seen[2].sameCore) << "the third position computed the pyramid again";
    EXPECT_EQ(seen[2].tm3DR, 7.0f);
    EXPECT_TRUE(seen[2].tm3Work.isSharedWith(seen[0].tm3Work));
    window.hide();
}

TEST_F(Step2PreviewTest, DestroyingTheWindowWhileARenderWaitsOnAnAlertReturns) {
    struct Flags {
        std::mutex mutex;
        std::condition_variable changed;
        bool inAlert = false;
        std::atomic<bool> done{false};
    };
    auto flags = std::make_shared<Flags>();
    std::atomic<int> alerts{0};
    platform::Alerts::ScopedHandler handler([&](const platform::AlertRequest&) {
        ++alerts;
        return 0;
    });
    controller = std::make_unique<ImageAdjustmentController>(*defaults, centre, [] { return 2LL; });
    controller->setPreviewRenderer([flags](const adjust::PreviewRenderRequest&) {
        {
            std::lock_guard<std::mutex> lock(flags->mutex);
            flags->inAlert = true;
        }
        flags->changed.notify_all();
        platform::Alerts::run(QStringLiteral("Error"),
                              QStringLiteral("Error with exposure fusion"));
        flags->done = true;
        return adjust::PreviewRenderResult{};
    });
    defaults->setInteger("LastSettingsMethod", 15);
    defaults->setData("LastSettingsParamForMethod15", defaultsOf(15));
    lvtest::setup_step2_controller(*controller, *s_small);
    controller->window();
    {
        std::unique_lock<std::mutex> lock(flags->mutex);
        flags->changed.wait(lock, [&] { return flags->inAlert; });
    }
    // The worker waits for the GUI thread, which answers its alert while it waits for the
    // worker to end.
    controller.reset();
    EXPECT_TRUE(flags->done);
    EXPECT_EQ(alerts, 1);
}

TEST_F(Step2PreviewTest, SmallPictureStaysCentredAndALargeOneGrowsWithTheWindow) {
    AdjustmentWindow& window = open(*s_small, 2, -3);
    window.show();
    auto* scroll = child<QScrollArea>("scrollPreview");
    auto* area = child<QWidget>("previewArea");
    auto* plus = child<QPushButton>("btnZoomPlus");
    auto* minus = child<QPushButton>("btnZoomMinus");
    const QSize small = controller->previewSize();
    EXPECT_EQ(scroll->size(), small);
    const int plusX = plus->x(), minusX = minus->x();
    window.resize(window.width() + 200, window.height() + 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->size(), small);
    EXPECT_NEAR(scroll->geometry().center().x(), area->width() / 2, 1);
    EXPECT_NEAR(scroll->geometry().center().y(), area->height() / 2, 1);
    EXPECT_NEAR(plus->x() - plusX, 100, 1);
    EXPECT_NEAR(minus->x() - minusX, 100, 1);

    while (controller->zoomPlusEnabled())
        window.clickZoomPlus();
    const QSize large = controller->previewSize();
    ASSERT_GT(large.width(), 880 + 200);
    EXPECT_EQ(scroll->size(), QSize(880 + 200, 685 + 100));
    window.hide();
}

}  // namespace
