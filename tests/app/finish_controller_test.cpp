// The step-3 controller on a document made here, with recording seams in front of the contrast
// curve, get_hsl and post_adj (which run for real unless a case forces a result), and a few
// cases on the window itself under the offscreen platform.
#include "app/finish_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QLineEdit>
#include <QScrollArea>

#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"
#include "app/finish_window.h"
#include "imaging/core/test_hooks.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "tests/app/gui_defaults_fixture.h"

namespace lvtest_app {
namespace {

struct AdjustCall {
    int width, height, spp, rowLength, bits;
    bool identity;
    std::array<float, 3> sharpening;
    bool withMap;
};

/// An interleaved image of samples f(x, y, c), 8 or 16 bits, rows of row samples (the padding
/// filled with 0x5A).
QByteArray makeImage(int w, int h, int spp, int bits, int row,
                     const std::function<int(int x, int y, int c)>& f) {
    const int bytes = bits / 8;
    QByteArray out(qsizetype(h) * row * bytes, char(0x5A));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                const qsizetype i = (qsizetype(y) * row + qsizetype(x) * spp + c) * bytes;
                const int v = f(x, y, c);
                if (bits == 8) {
                    out[i] = char(v);
                } else {
                    const uint16_t s = uint16_t(v);
                    std::memcpy(out.data() + i, &s, 2);
                }
            }
    return out;
}

class FinishControllerTest : public GuiDefaultsTest {
  public:
    void SetUp() override {
        GuiDefaultsTest::SetUp();
        previousSink = platform::setLogSink(
            [this](const QString&, const QString& message) { log << message; });
        document = std::make_unique<LVHdrImageDocument>();
    }
    void TearDown() override {
        controller.reset();
        platform::setLogSink(previousSink);
        GuiDefaultsTest::TearDown();
    }

    void setImage(int w, int h, int spp, int bits, int row, const QByteArray& image) {
        document->setLVImageInfosFrom({{"WidthFullRes", w},
                                       {"HeightFullRes", h},
                                       {"SamplesPerPixel", spp},
                                       {"BitsPerSampleFinal", bits},
                                       {"RowFullRes", row}});
        document->setFinalImageFullRes(image);
    }
    /// A 16-bit RGB picture whose samples depend on position and channel.
    void setPicture16(int w, int h) {
        setImage(w, h, 3, 16, w * 3, makeImage(w, h, 3, 16, w * 3, [](int x, int y, int c) {
                     return (x * 2111 + y * 977 + c * 5003) % 65536;
                 }));
    }

    /// The layout of a small window: content 300 x 120, the scroll view at (150, 10) 100 x 80.
    static FinishController::Layout smallLayout() {
        FinishController::Layout l;
        l.content = QSizeF(300, 120);
        l.scrollFrame = QRectF(150, 10, 100, 80);
        l.imageView = QSizeF(100, 80);
        l.boxToolsTop = 400;
        l.boxToolsHeight = 168;
        l.contrastBoxBottom = 388;
        l.zoomSliderMaximum = 100;
        return l;
    }

    FinishController& open(const FinishController::Layout& layout = smallLayout()) {
        controller = std::make_unique<FinishController>(
            *defaults, centre, []() -> std::optional<long long> { return 2; });
        controller->setPointerToLVDoc(document.get());
        FinishController::ImagingCalls calls;
        calls.contrastCurve = [this](const QVariantList& values) {
            curves.push_back(values);
            return VexoMiscUtils::getContrastCurveLUT(values);
        };
        calls.getHsl = [this](int n, int w, int h, int spp, int bf, int row, int bits,
                              const void* image, uint8_t* hsl) {
            ++hslCalls;
            return get_hsl(n, w, h, spp, bf, row, bits, image, hsl);
        };
        calls.postAdj = [this](int n, int w, int h, int spp, int bf, int row, int bits,
                               const uint16_t* lut, const float* sharpening, const uint8_t* hsl,
                               void* image) {
            bool identity = true;
            for (int i = 0; i < 65536 && identity; ++i)
                identity = lut[i] == i;
            adjusted.push_back({w,
                                h,
                                spp,
                                row,
                                bits,
                                identity,
                                {sharpening[0], sharpening[1], sharpening[2]},
                                hsl != nullptr});
            if (forcedResult) return *forcedResult;
            return post_adj(n, w, h, spp, bf, row, bits, lut, sharpening, hsl, image);
        };
        controller->setImagingCalls(calls);
        controller->setOutlets({&sliders[0], &sliders[1], &sliders[2], &sliders[3]},
                               {&fields[0], &fields[1], &fields[2], &fields[3]}, &zoomSlider);
        controller->awakeFromNib(layout);
        return *controller;
    }

    /// A hand-made change of param: the drag, then the release.
    void drag(int param, float value) {
        controller->sliderAction(param, value);
        controller->sliderReleasedFor(param);
    }
    QStringList contrastTitles() const {
        QStringList out;
        for (const finish::MenuEntry& e : controller->contrastMenu())
            out << (e.isSeparator() ? QStringLiteral("-") : e.title);
        return out;
    }

    platform::NotificationCenter centre;
    std::unique_ptr<LVHdrImageDocument> document;
    std::unique_ptr<FinishController> controller;
    std::array<QObject, 4> sliders, fields;
    QObject zoomSlider;
    std::vector<QVariantList> curves;
    std::vector<AdjustCall> adjusted;
    int hslCalls = 0;
    std::optional<int> forcedResult;
    QStringList log;
    platform::LogSink previousSink;
};

const QStringList kContrastMenu = {
    "None", "-", "Mild Contrast", "Medium Contrast", "Strong Contrast", "Extreme Contrast"};

// ----- The step-3 image

TEST_F(FinishControllerTest, StepThreeImageIsTheFinishedImageIn8Bits) {
    // 16 bits: the high byte of every sample, rows of width x samples.
    const QByteArray wide = makeImage(5, 3, 3, 16, 15, [](int x, int y, int c) {
        return (x << 12) | (y << 9) | (c << 6) | 0x3F;
    });
    setImage(5, 3, 3, 16, 15, wide);
    FinishController& c = open();
    ASSERT_EQ(c.inputImageForProcess().size(), 5 * 3 * 3);
    for (int i = 0; i < 45; ++i)
        ASSERT_EQ(uint8_t(c.inputImageForProcess()[i]), uint8_t(wide[2 * i + 1])) << i;
    EXPECT_EQ(c.rowStride(), 15);
    EXPECT_EQ(c.bpsOrig(), 16);

    // 8 bits with rows longer than the pixels: the rows are kept as they are.
    const QByteArray padded =
        makeImage(5, 3, 3, 8, 20, [](int x, int y, int c) { return x * 40 + y * 3 + c; });
    setImage(5, 3, 3, 8, 20, padded);
    ASSERT_TRUE(c.updateInputImageForProcess(true));
    EXPECT_EQ(c.rowStride(), 20);
    EXPECT_EQ(c.inputImageForProcess(), padded);
}

TEST_F(FinishControllerTest, AnUnusableImageOpensTheWindowWithoutAPicture) {
    struct Case {
        const char* name;
        std::function<void(FinishControllerTest&)> arrange;
        QString logged;
    } cases[] = {
        {"short",
         [](FinishControllerTest& t) { t.setImage(10, 10, 3, 16, 30, QByteArray(599, '\x10')); },
         "finalImageData is  599 / 2   vs  300"},
        {"8-bit rows shorter than the pixels",
         [](FinishControllerTest& t) { t.setImage(10, 10, 3, 8, 20, QByteArray(300, 'a')); },
         {}},
        {"no row length",
         [](FinishControllerTest& t) {
             t.document->setLVImageInfosFrom(
                 {{"WidthFullRes", 4}, {"HeightFullRes", 4}, {"BitsPerSampleFinal", 16}});
             t.document->setFinalImageFullRes(QByteArray(96, 'a'));
         },
         {}},
        {"no image", [](FinishControllerTest& t) { t.setImage(4, 4, 3, 16, 12, {}); }, {}},
        {"12 bits",
         [](FinishControllerTest& t) { t.setImage(4, 4, 3, 12, 12, QByteArray(96, 'a')); },
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        document = std::make_unique<LVHdrImageDocument>();
        log.clear();
        k.arrange(*this);
        FinishController& c = open();
        EXPECT_TRUE(c.inputImageForProcess().isNull());
        EXPECT_TRUE(c.shownPicture().isNull());
        EXPECT_EQ(c.zoom(), 1.0f);  // no fit
        EXPECT_FALSE(c.observesWindowResize());
        if (!k.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(k.logged)) << log.join('\n').toStdString();
        }
        // A refresh finds nothing to work on and touches nothing.
        drag(0, -30);
        EXPECT_TRUE(adjusted.empty());
        controller.reset();
    }
}

// ----- Refresh

TEST_F(FinishControllerTest, SharpeningPresetsHandTheirValuesAndZeroSlidersTheIdentity) {
    setPicture16(8, 6);
    FinishController& c = open();
    struct Case {
        int index;
        std::array<float, 3> expected;
    } cases[] = {
        {4, {2.5f, 3, 2}},  // Strong Sharpening
        {2, {1.5f, 1, 5}},  // Mild Sharpening
        {3, {2.0f, 2, 5}},  // Medium Sharpening
        {0, {1.0f, 0, 0}},  // None: amount 1, radius 0, threshold 0
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.index);
        adjusted.clear();
        c.chooseSharpenPreset(k.index);
        ASSERT_EQ(adjusted.size(), 1u);
        EXPECT_EQ(adjusted[0].sharpening, k.expected);
        EXPECT_TRUE(adjusted[0].identity);
        // The preview works on the whole 8-bit image at full pixel size.
        EXPECT_EQ(adjusted[0].bits, 8);
        EXPECT_EQ(adjusted[0].width, 8);
        EXPECT_EQ(adjusted[0].rowLength, 24);
        EXPECT_TRUE(adjusted[0].withMap);
    }
    EXPECT_TRUE(curves.empty());
    // The map was made once and serves every refresh.
    EXPECT_EQ(hslCalls, 1);
    // The separator changes nothing.
    adjusted.clear();
    c.chooseSharpenPreset(1);
    EXPECT_TRUE(adjusted.empty());
}

TEST_F(FinishControllerTest, SlidersReachTheCurveScaledAndTheCurveIsRebuiltEachTime) {
    setPicture16(8, 6);
    FinishController& c = open();
    drag(0, -50);
    drag(1, 10);
    drag(2, 20);
    drag(3, 30);
    ASSERT_EQ(curves.size(), 4u);
    const QVariantList last = curves.back();
    ASSERT_EQ(last.size(), 4);
    EXPECT_FLOAT_EQ(last[0].toFloat(), 0.5f);
    EXPECT_FLOAT_EQ(last[1].toFloat(), -0.1f);
    EXPECT_FLOAT_EQ(last[2].toFloat(), 0.2f);
    EXPECT_FLOAT_EQ(last[3].toFloat(), 0.3f);
    EXPECT_FALSE(adjusted.back().identity);
    // A value whose integer part is 0 counts as 0: the identity again, without a curve.
    curves.clear();
    c.resetContrast();
    drag(2, 0.4f);
    EXPECT_TRUE(curves.empty());
    EXPECT_TRUE(adjusted.back().identity);
}

TEST_F(FinishControllerTest, CustomEntryComesWithHandChangesAndGoesWithPresets) {
    setPicture16(8, 6);
    FinishController& c = open();
    EXPECT_EQ(contrastTitles(), kContrastMenu);
    EXPECT_FALSE(c.hasUsedSharpenOrContrast());

    drag(0, -20);
    drag(3, 15);
    EXPECT_EQ(contrastTitles(), kContrastMenu + QStringList{"Custom"});
    EXPECT_EQ(c.contrastMenuSelected(), 6);
    EXPECT_FALSE(c.contrastMenu().back().enabled);
    EXPECT_TRUE(c.hasUsedSharpenOrContrast());

    // Choosing "Custom" itself changes nothing.
    adjusted.clear();
    c.chooseContrastPreset(6);
    EXPECT_TRUE(adjusted.empty());
    EXPECT_EQ(c.contrastSliderValue(0), -20.0f);

    // A contrast preset sets the four sliders, refreshes once and removes "Custom".
    c.chooseContrastPreset(3);
    EXPECT_EQ(contrastTitles(), kContrastMenu);
    EXPECT_EQ(c.contrastMenuSelected(), 3);
    EXPECT_EQ(adjusted.size(), 1u);
    const float medium[] = {-50, 0, 0, 25};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.contrastSliderValue(i), medium[i]);
        EXPECT_EQ(c.contrastFieldText(i), QString::number(medium[i]));
    }

    // After another hand change, a sharpening preset removes it too.
    drag(1, 30);
    EXPECT_EQ(contrastTitles().size(), 7);
    c.chooseSharpenPreset(2);
    EXPECT_EQ(contrastTitles(), kContrastMenu);

    // "None" sets the four sliders to 0 and refreshes with the identity.
    adjusted.clear();
    c.chooseContrastPreset(0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.contrastSliderValue(i), 0.0f);
    ASSERT_EQ(adjusted.size(), 1u);
    EXPECT_TRUE(adjusted[0].identity);
}

TEST_F(FinishControllerTest, FailedPreviewRefreshKeepsThePicture) {
    setPicture16(8, 6);
    FinishController& c = open();
    c.chooseContrastPreset(4);
    const QByteArray before = c.previewImageData();
    ASSERT_FALSE(before.isEmpty());
    const QImage picture = c.shownPicture();
    forcedResult = -4;
    drag(0, 40);
    EXPECT_EQ(c.previewImageData(), before);
    EXPECT_EQ(c.shownPicture(), picture);
    EXPECT_EQ(contrastTitles(), kContrastMenu);  // no "Custom" for a refresh that failed
}

TEST_F(FinishControllerTest, FullSizeRefreshReplacesTheImageOnlyWhenAdjusted) {
    setPicture16(12, 10);
    const QByteArray original = document->getFinalImageFullRes();
    FinishController& c = open();

    // Nothing changed by the user: the full-size image stays as the worker left it.
    EXPECT_TRUE(c.refreshImage(true));
    EXPECT_EQ(document->getFinalImageFullRes(), original);
    EXPECT_TRUE(adjusted.empty());

    c.chooseContrastPreset(4);
    c.chooseSharpenPreset(3);
    ASSERT_EQ(document->getHslMap().size(), 12 * 10 * 3);
    const int hslBefore = hslCalls;

    // Post-adjustment failing (its work memory refused): a band may have written into the
    // copy, which goes; the finished image stays and the caller hears of it.
    {
        ScopedWorkAllocFailure refuse(1);
        EXPECT_FALSE(c.refreshImage(true));
    }
    EXPECT_EQ(document->getFinalImageFullRes(), original);
    EXPECT_EQ(document->getHslMap().size(), 12 * 10 * 3);

    adjusted.clear();
    EXPECT_TRUE(c.refreshImage(true));
    ASSERT_EQ(adjusted.size(), 1u);
    EXPECT_EQ(adjusted[0].bits, 16);
    EXPECT_EQ(adjusted[0].sharpening, (std::array<float, 3>{2.0f, 2, 5}));
    EXPECT_TRUE(adjusted[0].withMap);
    // The map of the 8-bit step-3 image served the full size too; then it was dropped.
    EXPECT_EQ(hslCalls, hslBefore);
    EXPECT_TRUE(document->getHslMap().isNull());
    // The stored image is the adjusted copy: what post_adj makes of the original.
    QByteArray expected = original;
    const QByteArray lut = VexoMiscUtils::getContrastCurveLUT({0.75f, 0.0f, 0.0f, 0.25f});
    QByteArray map(12 * 10 * 3, Qt::Uninitialized);
    ASSERT_GT(get_hsl(1, 12, 10, 3, 0, 36, 8, c.inputImageForProcess().constData(),
                      reinterpret_cast<uint8_t*>(map.data())),
              0);
    const float sharpening[] = {2.0f, 2, 5};
    ASSERT_GT(
        post_adj(1, 12, 10, 3, 0, 36, 16, reinterpret_cast<const uint16_t*>(lut.constData()),
                 sharpening, reinterpret_cast<const uint8_t*>(map.constData()), expected.data()),
        0);
    EXPECT_EQ(document->getFinalImageFullRes(), expected);
    EXPECT_NE(expected, original);
}

TEST_F(FinishControllerTest, ReleasingTheControllerDropsTheMap) {
    setPicture16(8, 6);
    open().chooseSharpenPreset(2);
    ASSERT_FALSE(document->getHslMap().isNull());
    controller.reset();
    EXPECT_TRUE(document->getHslMap().isNull());
}

// ----- Controls

TEST_F(FinishControllerTest, DraggingUpdatesTheFieldAndTheReleaseRefreshesOnce) {
    setPicture16(8, 6);
    FinishController& c = open();
    for (float v : {-5.0f, -20.0f, -35.0f})
        c.setContrastShadows(v);
    EXPECT_TRUE(adjusted.empty());
    EXPECT_EQ(c.contrastFieldText(0), "-35");
    EXPECT_EQ(c.contrastSliderValue(0), -35.0f);
    c.sliderReleasedFor(0);
    EXPECT_EQ(adjusted.size(), 1u);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_FLOAT_EQ(curves[0][0].toFloat(), 0.35f);
    // A second release without a move sends nothing.
    c.sliderReleasedFor(0);
    EXPECT_EQ(adjusted.size(), 1u);
}

TEST_F(FinishControllerTest, TypedValuesAreClampedToTheSliders) {
    setPicture16(8, 6);
    FinishController& c = open();
    struct Case {
        const char* text;
        float expected;
        bool refreshed;
    } cases[] = {
        {"1e9", 100, true},    {"-250", -100, true}, {"12.5", 12.5f, true},
        {"abc", 12.5f, false}, {"", 12.5f, false},   {"1e39", 100, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        adjusted.clear();
        c.typeContrastDarks(QString::fromLatin1(k.text));
        EXPECT_EQ(c.contrastSliderValue(1), k.expected);
        EXPECT_EQ(c.contrastFieldText(1), QString::number(k.expected));
        EXPECT_EQ(adjusted.size(), k.refreshed ? 1u : 0u);
    }
}

TEST_F(FinishControllerTest, DoubleClicksResetTheContrastSliderAndTheZoom) {
    setPicture16(200, 80);
    FinishController& c = open();
    drag(2, 40);
    adjusted.clear();
    centre.post(
        "SliderDoubleClicked", &sliders[2],
        {{"sliderDefaultValue", 0.0f}, {"LVSliderID", QVariant::fromValue<QObject*>(&sliders[2])}});
    EXPECT_EQ(c.contrastSliderValue(2), 0.0f);
    EXPECT_EQ(c.contrastFieldText(2), "0");
    EXPECT_EQ(adjusted.size(), 1u);

    // A slider of another window is none of step 3's business.
    QObject stranger;
    adjusted.clear();
    centre.post(
        "SliderDoubleClicked", &stranger,
        {{"sliderDefaultValue", 7.0f}, {"LVSliderID", QVariant::fromValue<QObject*>(&stranger)}});
    EXPECT_TRUE(adjusted.empty());

    // The zoom slider returns to the fit.
    c.setZoom(80);
    ASSERT_FLOAT_EQ(c.zoom(), 0.8f);
    centre.post("SliderDoubleClicked", &zoomSlider,
                {{"sliderDefaultValue", c.zoomSliderDefault()},
                 {"LVSliderID", QVariant::fromValue<QObject*>(&zoomSlider)}});
    EXPECT_EQ(c.zoom(), 0.5f);
    EXPECT_EQ(c.zoomText(), "50%");
    EXPECT_EQ(c.imageViewSize(), QSize(100, 40));
}

// ----- Zoom and the scroll view

TEST_F(FinishControllerTest, FitsTheScrollViewAndCentresItInFreeRoom) {
    struct Case {
        const char* name;
        int w, h;
        float zoom;
        QSize shown;
        QRectF frame;
    } cases[] = {
        // Wider than the view: the width fits; room above and below.
        {"wide", 200, 80, 0.5f, QSize(100, 40), QRectF(150, 30, 100, 40)},
        // Narrower: the height fits; room left and right.
        {"narrow", 80, 320, 0.25f, QSize(20, 80), QRectF(190, 10, 20, 80)},
        // Smaller than the view: it would fit at 500 %, and shows at 100 %, its zoom.
        {"small", 20, 8, 1.0f, QSize(20, 8), QRectF(190, 46, 20, 8)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        setPicture16(k.w, k.h);
        FinishController& c = open();
        EXPECT_FLOAT_EQ(c.zoom(), k.zoom);
        EXPECT_FLOAT_EQ(c.initialZoom(), k.zoom);
        EXPECT_EQ(c.imageViewSize(), k.shown);
        EXPECT_EQ(c.scrollFrame(), k.frame);
        EXPECT_EQ(c.shownPicture().size(), k.shown);
        EXPECT_EQ(c.zoomText(), QString("%1%").arg(int(k.zoom * 100)));
        EXPECT_FLOAT_EQ(c.zoomSliderDefault(), k.zoom * 100);
        EXPECT_FLOAT_EQ(c.zoomSliderMinimum(), k.zoom * 75);
        EXPECT_FLOAT_EQ(c.zoomSliderMaximum(), 100.0f);
        EXPECT_TRUE(c.observesWindowResize());
    }
}

// A picture smaller than the view is drawn at 100 % at most: the field and the slider say the
// scale it is drawn at, and stop at 100 %.
TEST_F(FinishControllerTest, ZoomAtASmallPictureStatesTheDrawnScale) {
    setPicture16(42, 30);  // would fit the 100 x 80 view at 238 %
    FinishController& c = open();
    EXPECT_EQ(c.zoomText(), "100%");
    EXPECT_EQ(c.zoomSliderValue(), 100);
    EXPECT_EQ(c.imageViewSize(), QSize(42, 30));
    EXPECT_FLOAT_EQ(c.zoomSliderMinimum(), 75.0f);
    EXPECT_FLOAT_EQ(c.zoomSliderMaximum(), 100.0f);
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* text;
        QSize shown;
    };
    const Step steps[] = {
        {"slider at 80", [&] { c.setZoom(80); }, "80%", QSize(33, 23)},
        {"typed beyond the drawing", [&] { c.typeZoom("139"); }, "100%", QSize(42, 30)},
        {"typed below the slider", [&] { c.typeZoom("10"); }, "75%", QSize(31, 22)},
        {"slider double-clicked",
         [&] {
             centre.post("SliderDoubleClicked", &zoomSlider,
                         {{"sliderDefaultValue", c.zoomSliderDefault()},
                          {"LVSliderID", QVariant::fromValue<QObject*>(&zoomSlider)}});
         },
         "100%", QSize(42, 30)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(c.zoomText(), QString::fromLatin1(s.text));
        EXPECT_EQ(c.imageViewSize(), s.shown);
        EXPECT_EQ(c.shownPicture().size(), s.shown);
    }
}

TEST_F(FinishControllerTest, TypedZoomIsClampedAndNeverShowsMoreThanThePixels) {
    setPicture16(200, 80);
    FinishController& c = open();
    c.typeZoom("500");
    EXPECT_EQ(c.zoomText(), "100%");
    EXPECT_EQ(c.zoomSliderValue(), 100);
    EXPECT_EQ(c.imageViewSize(), QSize(200, 80));
    // Larger than the room: the scroll view fills the room between the margins.
    EXPECT_EQ(c.scrollFrame(), QRectF(150, 10, 100, 80));
    c.typeZoom("1");
    EXPECT_EQ(c.zoomText(), "37%");  // the minimum, 75 % of the fit
    c.typeZoom("nonsense");
    EXPECT_EQ(c.zoomText(), "37%");
    // The window grows: the scroll view stays centred in the new room.
    c.typeZoom("50");
    c.userResizedWindow(QSizeF(400, 220));
    EXPECT_EQ(c.scrollFrame(), QRectF(200, 80, 100, 40));
}

TEST_F(FinishControllerTest, ContrastOptionsFollowTheDefaultsAndMoveTheToolsBox) {
    setPicture16(8, 6);
    EXPECT_FALSE(open().contrastOptionsShown());
    defaults->setInteger("ShowContrastOptions", 1);
    FinishController& c = open();
    EXPECT_TRUE(c.contrastOptionsShown());
    EXPECT_EQ(c.boxToolsTop(), 400);
    c.clickContrastOptions(false);
    // Up by half the distance between the two boxes' bottom edges (568 and 388).
    EXPECT_EQ(c.boxToolsTop(), 310);
}

// ----- The window

class FinishWindowTest : public FinishControllerTest {
  protected:
    /// The mean grey of the picture view's pixels in columns [x0, x1) of rows [y0, y1).
    static double meanGrey(const QImage& image, int x0, int x1, int y0, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                sum += qGray(image.pixel(x, y));
        return sum / double((x1 - x0) * (y1 - y0));
    }
    QImage shown() { return controller->window()->imvFinalImage()->grab().toImage(); }
};

TEST_F(FinishWindowTest, ContrastAndSharpeningShowInThePicture) {
    // A grey ramp over the upper half, a sharp edge from 0x5000 to 0xB000 in the lower half.
    setImage(600, 400, 3, 16, 1800, makeImage(600, 400, 3, 16, 1800, [](int x, int y, int) {
                 if (y < 200) return x * 65535 / 599;
                 return x < 300 ? 0x5000 : 0xB000;
             }));
    FinishController& c = open();
    FinishWindow* w = c.window();
    ASSERT_EQ(c.imageViewSize(), QSize(600, 400));
    const QImage none = shown();
    ASSERT_EQ(none.size(), QSize(600, 400));

    w->cmbContrastPreset()->setCurrentIndex(3);
    emit w->cmbContrastPreset()->activated(3);
    const QImage medium = shown();
    EXPECT_LT(meanGrey(medium, 10, 140, 20, 180), meanGrey(none, 10, 140, 20, 180) - 2);
    EXPECT_GT(meanGrey(medium, 460, 590, 20, 180), meanGrey(none, 460, 590, 20, 180) + 2);
    EXPECT_EQ(w->cmbContrastPreset()->currentText(), "Medium Contrast");
    EXPECT_EQ(w->contrastField(0)->text(), "-50");
    EXPECT_EQ(w->contrastSlider(0)->value(), -50);

    c.chooseContrastPreset(0);
    const QImage flat = shown();
    emit w->cmbSharpenPreset()->activated(4);
    const QImage sharp = shown();
    auto step = [](const QImage& image) {
        return qGray(image.pixel(302, 300)) - qGray(image.pixel(297, 300));
    };
    EXPECT_GT(step(sharp), step(flat));
}

// A 627 x 418 picture fits the window's view above 100 % and is drawn at 100 %: the zoom field
// and slider say so, and the slider stops there.
TEST_F(FinishWindowTest, ZoomFieldAtASmallPicture) {
    setPicture16(627, 418);
    FinishController& c = open();
    FinishWindow* w = c.window();
    ASSERT_EQ(c.imageViewSize(), QSize(627, 418));
    EXPECT_EQ(w->txtZoom()->text(), "100%");
    EXPECT_EQ(w->sldZoom()->value(), 100);
    EXPECT_EQ(w->sldZoom()->maximum(), 100);
    EXPECT_EQ(w->sldZoom()->minimum(), 75);
    EXPECT_EQ(w->imvFinalImage()->size(), QSize(627, 418));
    w->sldZoom()->setValue(80);
    EXPECT_EQ(w->txtZoom()->text(), "80%");
    EXPECT_EQ(w->imvFinalImage()->size(), QSize(501, 334));
}

TEST_F(FinishWindowTest, BackButtonAndCloseControlEndTheLoopWithZero) {
    setPicture16(40, 30);
    FinishController& c = open();
    FinishWindow* w = c.window();
    QList<int> codes;
    QObject::connect(&c, &FinishController::modalEnded, [&](int code) { codes << code; });
    w->btnBackToStep2()->click();
    w->show();
    w->close();
    w->btnSave()->click();
    EXPECT_EQ(codes, (QList<int>{0, 0, 1}));
}

TEST_F(FinishWindowTest, MovingAContrastSliderRefreshesOnItsRelease) {
    setPicture16(40, 30);
    FinishController& c = open();
    FinishWindow* w = c.window();
    LVSlider* slider = w->contrastSlider(1);
    slider->setSliderDown(true);
    slider->setValue(-30);
    slider->setValue(-45);
    EXPECT_EQ(w->contrastField(1)->text(), "-45");
    EXPECT_TRUE(adjusted.empty());
    slider->setSliderDown(false);
    EXPECT_EQ(adjusted.size(), 1u);
    // A move outside a drag (a key, the wheel) refreshes at once.
    slider->setValue(-40);
    EXPECT_EQ(adjusted.size(), 2u);
    EXPECT_EQ(c.contrastSliderValue(1), -40.0f);
}

}  // namespace
}  // namespace lvtest_app
