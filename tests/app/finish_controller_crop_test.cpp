// The step-3 controller's crop and output size, with a document made in the test and a
// recording picture view; and the window's crop controls driven by mouse events offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "adjust/custom_controls.h"
#include "adjust/lva_image_view.h"
#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/test_hooks.h"
#include "platform/alerts.h"
#include "tests/app/gui_defaults_fixture.h"

namespace lvtest_app {
namespace {

QString key(const char* name) {
    return QString::fromLatin1(name);
}

/// The picture view's side of the crop, recorded.
class RecordingCropView : public finish::CropView {
  public:
    void setToolType(int type) override { toolType = type; }
    void setAreaType(int type) override { areaType = type; }
    void setCropRatio(float r) override { ratio = r; }
    void dropCropRectangle() override { ++drops; }
    void resetCursorRects() override { ++cursorResets; }
    void setPointerTracking(bool on) override { tracking = on; }
    const void* notificationSender() const override { return this; }

    int toolType = 0, areaType = 0, drops = 0, cursorResets = 0;
    float ratio = -1;
    bool tracking = false;
};

// Sample s of pixel (x, y): its high byte tells the place (x, y and 7 for the third sample).
uint8_t highByte(int x, int y, int s) {
    return uint8_t(s == 0 ? x : s == 1 ? y : 7);
}

class FinishCropTest : public GuiDefaultsTest {
  protected:
    // A finished picture of width x height, three samples of bits, and its HSL map (x, y, 9).
    void makeDocument(int width, int height, int bits, bool withMap = true) {
        const int spp = 3;
        QByteArray image(width * height * spp * bits / 8, Qt::Uninitialized);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int s = 0; s < spp; ++s) {
                    const size_t at = (size_t(y) * width + x) * spp + s;
                    if (bits == 8)
                        image[qsizetype(at)] = char(highByte(x, y, s));
                    else
                        reinterpret_cast<uint16_t*>(image.data())[at] =
                            uint16_t(highByte(x, y, s) << 8 | 0x55);
                }
        doc.setFinalImageFullRes(image);
        doc.setLVImageInfosFrom({{key(LVHdrImageDocument::kWidthFullRes), width},
                                 {key(LVHdrImageDocument::kHeightFullRes), height},
                                 {key(LVHdrImageDocument::kWidthOrigUncropped), width},
                                 {key(LVHdrImageDocument::kHeightOrigUncropped), height},
                                 {key(LVHdrImageDocument::kSamplesPerPixel), spp},
                                 {key(LVHdrImageDocument::kBitsPerSampleFinal), bits},
                                 {key(LVHdrImageDocument::kRowFullRes), width * spp}});
        if (withMap) {
            QByteArray map(width * height * 3, Qt::Uninitialized);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const qsizetype at = (qsizetype(y) * width + x) * 3;
                    map[at] = char(x), map[at + 1] = char(y), map[at + 2] = char(9);
                }
            doc.setHslMap(map);
        }
    }

    // Step 3 opened on the document with an image view laid out at viewSize.
    void open(QSize viewSize) {
        controller = std::make_unique<FinishController>(
            *defaults, centre, []() -> std::optional<long long> { return 1; });
        controller->setPointerToLVDoc(&doc);
        controller->setCropView(&view);
        FinishController::Layout layout;
        layout.content = QSizeF(viewSize.width() + 400, viewSize.height() + 100);
        layout.scrollFrame = QRectF(300, 50, viewSize.width(), viewSize.height());
        layout.imageView = QSizeF(viewSize);
        controller->awakeFromNib(layout);
    }

    void drawn(const QRectF& rect) {
        centre.post(QStringLiteral("CropRectangleDrawn"), &view,
                    {{QStringLiteral("cropRectPath"), rect}});
    }

    // Expects the step-3 image to be the crop (x, y, w, h) of the document made above.
    void expectStep3Crop(int x, int y, int w, int h) {
        ASSERT_EQ(controller->wOrig(), w);
        ASSERT_EQ(controller->hOrig(), h);
        EXPECT_EQ(controller->rowStride(), w * 3);
        const QByteArray& image = controller->inputImageForProcess();
        ASSERT_EQ(image.size(), w * h * 3);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                for (int s = 0; s < 3; ++s)
                    ASSERT_EQ(uint8_t(image[(j * w + i) * 3 + s]), highByte(x + i, y + j, s))
                        << i << "," << j;
    }

    LVHdrImageDocument doc;
    RecordingCropView view;
    platform::NotificationCenter centre;
    std::unique_ptr<FinishController> controller;
};

// A 200 x 150 picture fits a 100 x 75 view at zoom 0.5. The rectangle (10, 20, 40, 30) of that
// view (y up) is the crop (20, 50, 80, 60).
constexpr QRectF kRect(10, 20, 40, 30);

TEST_F(FinishCropTest, ToolOnAndCancel) {
    makeDocument(200, 150, 16);
    open(QSize(100, 75));
    EXPECT_EQ(view.ratio, FinishController::kCropRatio43) << "the 4:3 box is on at opening";
    EXPECT_EQ(view.ratio, 1.3333334f);
    controller->setZoom(80);
    controller->showContrastOptions(true);

    controller->clickToolCrop();
    EXPECT_TRUE(controller->cropToolOn());
    EXPECT_EQ(view.toolType, 1);
    EXPECT_EQ(controller->toolsTab(), 1);
    EXPECT_FALSE(controller->contrastOptionsShown());
    EXPECT_FLOAT_EQ(controller->zoom(), 0.5f) << "back to the fit zoom";
    EXPECT_FALSE(controller->adjustmentControlsEnabled());
    EXPECT_FALSE(controller->cropToolEnabled());
    EXPECT_FALSE(controller->cropApplyEnabled());

    centre.post(QStringLiteral("CropRectangleDrawn"), &view, {});
    EXPECT_FALSE(controller->cropRectPath()) << "a notification without the rectangle";
    drawn(kRect);
    EXPECT_EQ(controller->cropRectPath(), kRect);
    EXPECT_TRUE(controller->cropApplyEnabled());
    EXPECT_TRUE(view.tracking);

    controller->clickCropCancel();
    EXPECT_FALSE(controller->cropRectPath());
    EXPECT_FALSE(controller->cropToolOn());
    EXPECT_EQ(view.toolType, 0);
    EXPECT_EQ(view.drops, 1);
    EXPECT_FALSE(view.tracking);
    EXPECT_EQ(controller->toolsTab(), 0);
    EXPECT_FALSE(controller->cropApplyEnabled());
    EXPECT_TRUE(controller->adjustmentControlsEnabled());
    EXPECT_TRUE(controller->cropToolEnabled());
    EXPECT_EQ(controller->wOrig(), 200) << "Cancel crops nothing";

    controller->updateCropFixedRatioTo(false);
    EXPECT_EQ(view.ratio, 0.0f);
    EXPECT_FALSE(controller->cropFixedRatio());
}

TEST_F(FinishCropTest, ApplyAndUndo) {
    makeDocument(200, 150, 16);
    open(QSize(100, 75));
    const QByteArray fullSize = doc.getFinalImageFullRes();
    controller->setSaveRatio(1);  // "Half Size"
    controller->clickToolCrop();
    drawn(kRect);
    controller->clickCropApply();

    EXPECT_TRUE(controller->isCropped());
    EXPECT_EQ(controller->rectAppliedCrop(), QRect(20, 50, 80, 60));
    expectStep3Crop(20, 50, 80, 60);
    const QByteArray map = doc.getHslMap();
    ASSERT_EQ(map.size(), 80 * 60 * 3) << "the map is cut with the picture";
    EXPECT_EQ(uint8_t(map[0]), 20);
    EXPECT_EQ(uint8_t(map[1]), 50);
    EXPECT_EQ(uint8_t(map[(59 * 80 + 79) * 3]), 99);
    EXPECT_EQ(uint8_t(map[(59 * 80 + 79) * 3 + 1]), 109);
    EXPECT_EQ(doc.getFinalImageFullRes(), fullSize) << "the full-size image waits for Save";
    EXPECT_TRUE(controller->cropUndoShown());
    EXPECT_FALSE(controller->cropToolEnabled()) << "until Undo";
    EXPECT_TRUE(controller->adjustmentControlsEnabled());
    EXPECT_EQ(controller->toolsTab(), 0);
    EXPECT_EQ(view.toolType, 0);
    // A landscape crop would fill the view's width at 100 / 80, but is drawn at 100 %, and
    // the zoom says so.
    EXPECT_FLOAT_EQ(controller->zoom(), 1.0f);
    EXPECT_EQ(controller->zoomText(), "100%");
    EXPECT_EQ(controller->imageViewSize(), QSize(80, 60));
    EXPECT_FLOAT_EQ(controller->zoomSliderDefault(), 100.0f);
    EXPECT_FLOAT_EQ(controller->zoomSliderMinimum(), 75.0f);
    EXPECT_FLOAT_EQ(controller->zoomSliderMaximum(), 100.0f);
    EXPECT_EQ(controller->saveSizeMenu(),
              QStringList({"Full Size (80 x 60)", "Half Size (40 x 30)"}));
    EXPECT_EQ(controller->saveSizeSelected(), 1) << "still the half size";
    EXPECT_EQ(controller->sizeForSaving().value("WidthForSaving").toInt(), 40);

    controller->clickCropUndo();
    EXPECT_FALSE(controller->isCropped());
    EXPECT_EQ(controller->rectAppliedCrop(), QRect());
    EXPECT_EQ(controller->wOrig(), 200);
    EXPECT_EQ(controller->hOrig(), 150);
    EXPECT_TRUE(doc.getHslMap().isEmpty()) << "the map is dropped";
    EXPECT_FLOAT_EQ(controller->zoom(), 0.5f);
    EXPECT_FLOAT_EQ(controller->zoomSliderDefault(), 50.0f);
    EXPECT_EQ(controller->saveSizeMenu(),
              QStringList({"Full Size (200 x 150)", "Half Size (100 x 75)"}));
    EXPECT_EQ(controller->saveSizeSelected(), 1);
    EXPECT_FALSE(controller->cropUndoShown());
    EXPECT_TRUE(controller->cropToolEnabled());

    controller->clickCropUndo();
    EXPECT_EQ(controller->wOrig(), 200) << "a second Undo does nothing";
}

// A crop refreshes the picture with the adjustments already chosen: the contrast menu keeps
// naming the preset instead of turning to "Custom".
TEST_F(FinishCropTest, CropKeepsTheChosenContrastPreset) {
    makeDocument(200, 150, 16);
    open(QSize(100, 75));
    int medium = -1;
    for (size_t i = 0; i < controller->contrastMenu().size(); ++i)
        if (controller->contrastMenu()[i].title == QStringLiteral("Medium Contrast"))
            medium = int(i);
    ASSERT_GE(medium, 0);
    controller->chooseContrastPreset(medium);
    ASSERT_EQ(controller->contrastMenuSelected(), medium);
    const size_t entries = controller->contrastMenu().size();

    controller->clickToolCrop();
    drawn(kRect);
    controller->clickCropApply();
    ASSERT_TRUE(controller->isCropped());
    EXPECT_EQ(controller->contrastMenuSelected(), medium);
    EXPECT_EQ(controller->contrastMenu().size(), entries) << "no \"Custom\" entry";

    controller->clickCropUndo();
    EXPECT_EQ(controller->contrastMenuSelected(), medium);
    EXPECT_EQ(controller->contrastMenu().size(), entries);
}

TEST_F(FinishCropTest, SaveCropsTheFullSizeImageOnce) {
    makeDocument(200, 150, 16);
    open(QSize(100, 75));
    controller->clickToolCrop();
    drawn(kRect);
    controller->clickCropApply();
    controller->setSaveRatio(1);
    QSignalSpy ended(controller.get(), &FinishController::modalEnded);

    controller->clickSave();
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended[0][0].toInt(), 1);
    EXPECT_FALSE(controller->isCropped());
    const QVariantMap g = doc.getLVImageInfosDico();
    EXPECT_EQ(g.value(key(LVHdrImageDocument::kWidthFullRes)).toInt(), 80);
    EXPECT_EQ(g.value(key(LVHdrImageDocument::kHeightFullRes)).toInt(), 60);
    EXPECT_EQ(g.value(key(LVHdrImageDocument::kRowFullRes)).toInt(), 240);
    EXPECT_EQ(g.value(key(LVHdrImageDocument::kWidthOrigUncropped)).toInt(), 200)
        << "the way back from step 3 reads the uncropped size";
    EXPECT_EQ(g.value(key(LVHdrImageDocument::kHeightOrigUncropped)).toInt(), 150);
    const QByteArray saved = doc.getFinalImageFullRes();
    ASSERT_EQ(saved.size(), 80 * 60 * 3 * 2);
    const auto* samples = reinterpret_cast<const uint16_t*>(saved.constData());
    EXPECT_EQ(samples[0], uint16_t(20 << 8 | 0x55));
    EXPECT_EQ(samples[1], uint16_t(50 << 8 | 0x55));
    EXPECT_EQ(samples[(59 * 80 + 79) * 3], uint16_t(99 << 8 | 0x55));
    const std::optional<QVariantMap> options =
        defaults->dictionaryForKey(QStringLiteral("LastCropAndSavingSizeOptions"));
    ASSERT_TRUE(options);
    EXPECT_EQ(options->value("CropWithRatio43State").toInt(), 1);
    EXPECT_EQ(options->value("SavingSizeType").toInt(), 1) << "the half size";

    // The save panel was cancelled: step 3 runs again with the picture cropped.
    controller->clickCropUndo();
    EXPECT_EQ(controller->wOrig(), 80) << "Undo does nothing after Save cropped";
    EXPECT_TRUE(controller->cropUndoShown());
    EXPECT_FALSE(controller->cropToolEnabled());
    controller->clickSave();
    EXPECT_EQ(ended.count(), 2);
    EXPECT_EQ(doc.getFinalImageFullRes(), saved) << "Save does not crop a second time";
}

TEST_F(FinishCropTest, FailedStep3CropChangesNothing) {
    struct Case {
        const char* name;
        QRectF rect;
        int refusedArray;  // the k-th byte array refused, 0 for none
    };
    const Case cases[] = {
        {"no memory for the crop", kRect, 1},
        {"a rectangle extract_crop refuses (4 x 4 pixels)", {10, 20, 2, 2}, 0},
        {"a rectangle without width or height", {300, 20, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeDocument(200, 150, 16);
        open(QSize(100, 75));
        const QByteArray map = doc.getHslMap();
        controller->clickToolCrop();
        drawn(c.rect);
        {
            std::optional<ScopedByteArrayFailure> refuse;
            if (c.refusedArray) refuse.emplace(c.refusedArray);
            controller->clickCropApply();
        }
        EXPECT_FALSE(controller->isCropped());
        EXPECT_EQ(controller->rectAppliedCrop(), QRect());
        EXPECT_EQ(controller->wOrig(), 200);
        EXPECT_EQ(controller->inputImageForProcess().size(), 200 * 150 * 3);
        EXPECT_EQ(doc.getHslMap(), map);
        EXPECT_FALSE(controller->cropUndoShown());
        EXPECT_TRUE(controller->cropToolEnabled()) << "ended as Cancel ends";
        EXPECT_FALSE(controller->cropToolOn());
        EXPECT_EQ(controller->toolsTab(), 0);

        QSignalSpy ended(controller.get(), &FinishController::modalEnded);
        controller->clickSave();
        EXPECT_EQ(ended.count(), 1);
        EXPECT_EQ(doc.getLVImageInfosDico().value(key(LVHdrImageDocument::kWidthFullRes)), 200)
            << "nothing to crop on Save";
        controller.reset();
    }
}

TEST_F(FinishCropTest, MapThatCannotBeCutIsDropped) {
    makeDocument(200, 150, 16);
    open(QSize(100, 75));
    controller->clickToolCrop();
    drawn(kRect);
    {
        ScopedByteArrayFailure refuseMap(2);  // the picture's cut is the first array
        controller->clickCropApply();
    }
    EXPECT_TRUE(controller->isCropped());
    expectStep3Crop(20, 50, 80, 60);
    EXPECT_TRUE(doc.getHslMap().isEmpty());
}

TEST_F(FinishCropTest, FailedFullSizeCropStopsSave) {
    makeDocument(200, 150, 16);
    open(QSize(100, 75));
    controller->clickToolCrop();
    drawn(kRect);
    controller->clickCropApply();
    const QByteArray fullSize = doc.getFinalImageFullRes();
    std::vector<platform::AlertRequest> alerts;
    platform::Alerts::ScopedHandler recorder([&](const platform::AlertRequest& r) {
        alerts.push_back(r);
        return 0;
    });
    QSignalSpy ended(controller.get(), &FinishController::modalEnded);
    {
        ScopedByteArrayFailure noMemory(1);
        controller->clickSave();
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Error");
    EXPECT_TRUE(alerts[0].message.contains("could not be cropped"));
    EXPECT_EQ(ended.count(), 0) << "step 3 stays";
    EXPECT_TRUE(controller->isCropped()) << "the crop is still to apply";
    EXPECT_EQ(doc.getFinalImageFullRes(), fullSize);
    EXPECT_EQ(doc.getLVImageInfosDico().value(key(LVHdrImageDocument::kWidthFullRes)), 200);
    EXPECT_FALSE(defaults->contains(QStringLiteral("LastCropAndSavingSizeOptions")));

    controller->clickSave();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(doc.getLVImageInfosDico().value(key(LVHdrImageDocument::kWidthFullRes)), 80);
}

TEST_F(FinishCropTest, SmallPictureIsCroppedAtItsShownScale) {
    // A 40 x 30 picture would fit the 100 x 75 view at 250 %, and is shown at 100 %: the view
    // is 40 x 30 and a rectangle on it is in pixels.
    makeDocument(40, 30, 8);
    open(QSize(100, 75));
    EXPECT_EQ(controller->imageViewSize(), QSize(40, 30));
    EXPECT_EQ(controller->zoomText(), "100%");
    controller->clickToolCrop();
    drawn(QRectF(10, 5, 20, 10));
    controller->clickCropApply();
    EXPECT_EQ(controller->rectAppliedCrop(), QRect(10, 15, 20, 10));
    expectStep3Crop(10, 15, 20, 10);
}

TEST_F(FinishCropTest, AreaUnderThePointer) {
    makeDocument(200, 150, 16);
    open(QSize(100, 75));
    controller->clickToolCrop();
    controller->mouseMoved(QPointF(30, 30));
    EXPECT_EQ(view.cursorResets, 1) << "only the tool's own reset without a rectangle";
    drawn(kRect);  // inner x 15..47, y 25..47; band x 6..54, y 16..54
    const struct {
        QPointF point;
        int code;
        int resets;  // cursor resets so far
    } moves[] = {
        {{30, 30}, 20, 2}, {{31, 31}, 20, 2}, {{10, 50}, 11, 3},
        {{52, 35}, 16, 4}, {{80, 70}, 0, 5},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.code);
        controller->mouseMoved(m.point);
        EXPECT_EQ(view.areaType, m.code);
        EXPECT_EQ(controller->prevAreaType(), m.code);
        EXPECT_EQ(view.cursorResets, m.resets) << "the cursor follows a change of code";
    }
}

// The chosen size is kept by its kind through a crop and its undo: a low-resolution size that
// the crop does not reach gives the full size, and comes back with Undo.
TEST_F(FinishCropTest, SizeMenuAfterACropAndItsUndo) {
    // 1280 x 960 at zoom 1: the rectangle (0, 60, 1100, 900) of the view is the crop
    // (0, 0, 1100, 900).
    struct Case {
        int chosen;
        int selectedAfter;
        const char* sizeAfter;
    };
    const Case cases[] = {
        {1, 1, "550x450"}, {2, 0, ""}, {3, 2, "1024x837"}, {4, 3, "800x654"}, {0, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        makeDocument(1280, 960, 8, false);
        open(QSize(1280, 960));
        ASSERT_EQ(controller->saveSizeMenu().size(), 5);
        controller->setSaveRatio(c.chosen);
        controller->clickToolCrop();
        drawn(QRectF(0, 60, 1100, 900));
        controller->clickCropApply();
        EXPECT_EQ(controller->saveSizeMenu(),
                  QStringList({"Full Size (1100 x 900)", "Half Size (550 x 450)",
                               "Low-res (1024 x 837)", "Low-res (800 x 654)"}));
        EXPECT_EQ(controller->saveSizeSelected(), c.selectedAfter);
        const QVariantMap size = controller->sizeForSaving();
        EXPECT_EQ(size.isEmpty() ? QString()
                                 : QStringLiteral("%1x%2")
                                       .arg(size.value("WidthForSaving").toInt())
                                       .arg(size.value("HeightForSaving").toInt()),
                  QString::fromLatin1(c.sizeAfter));
        controller->clickCropUndo();
        EXPECT_EQ(controller->saveSizeSelected(), c.chosen) << "the choice comes back";
        controller.reset();
    }
}

// The size saved last is chosen again on the next picture by its kind, whatever its place in
// that picture's menu; a value stored before the choice was kept by its kind reads as the place
// in the menu of a picture that offers every size.
TEST_F(FinishCropTest, NextPictureOpensOnTheSizeSavedLast) {
    struct Case {
        const char* name;
        int fromWidth, fromHeight, chosen;  // the picture saved last and its chosen entry, or
        int stored;                         // without it, the stored "SavingSizeType"
        int width, height;
        const char* selected;
    };
    const Case cases[] = {
        {"800, the third entry, onto a larger picture", 1000, 750, 2, 0, 1400, 1054,
         "Low-res (800 x 602)"},
        {"1280 onto a picture below it", 1400, 1054, 2, 0, 1000, 750, "Full Size (1000 x 750)"},
        {"1024 onto a portrait", 1400, 1054, 3, 0, 900, 1200, "Low-res (768 x 1024)"},
        {"half", 1400, 1054, 1, 0, 1000, 750, "Half Size (500 x 375)"},
        {"full", 1000, 750, 0, 0, 1400, 1054, "Full Size (1400 x 1054)"},
        {"stored 2: 1280", 0, 0, 0, 2, 1400, 1054, "Low-res (1280 x 963)"},
        {"stored 3: 1024", 0, 0, 0, 3, 1400, 1054, "Low-res (1024 x 770)"},
    };
    const QString optionsKey = QStringLiteral("LastCropAndSavingSizeOptions");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fromWidth > 0) {
            defaults->remove(optionsKey);
            makeDocument(c.fromWidth, c.fromHeight, 8, false);
            open(QSize(200, 150));
            controller->setSaveRatio(c.chosen);
            controller->clickSave();
            controller.reset();
        } else {
            defaults->setDictionary(optionsKey,
                                    {{"CropWithRatio43State", 1}, {"SavingSizeType", c.stored}});
        }
        makeDocument(c.width, c.height, 8, false);
        open(QSize(200, 150));
        EXPECT_EQ(controller->saveSizeMenu().value(controller->saveSizeSelected()),
                  QString::fromLatin1(c.selected));
        controller.reset();
    }
}

TEST_F(FinishCropTest, OpeningRules) {
    // An 800 x 600 picture offers three sizes: full, half and 800 x 600. The stored value is
    // the kind of size: 2 and 3 (1280 and 1024) are beyond this picture, 4 is 800.
    struct Case {
        QVariant stored;
        int selected;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 2}, {9, 0}, {QVariant(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        if (c.stored.isValid())
            defaults->setDictionary(QStringLiteral("LastCropAndSavingSizeOptions"),
                                    {{"CropWithRatio43State", 0}, {"SavingSizeType", c.stored}});
        else
            defaults->remove(QStringLiteral("LastCropAndSavingSizeOptions"));
        makeDocument(800, 600, 8, false);
        view.ratio = -1;
        open(QSize(400, 300));
        EXPECT_EQ(controller->saveSizeMenu().size(), 3);
        EXPECT_EQ(controller->saveSizeSelected(), c.selected);
        EXPECT_TRUE(controller->cropFixedRatio()) << "the 4:3 box is on whatever was stored";
        EXPECT_EQ(view.ratio, FinishController::kCropRatio43);
        EXPECT_TRUE(controller->noteRatioHidden());
        controller.reset();
    }
}

// The window: a rectangle drawn with the mouse on the crop view, applied with the buttons.
// The step-3 window on a 600 x 400 16-bit picture, not yet shown.
class FinishCropWindow : public FinishCropTest {
  protected:
    FinishWindow* openWindow() {
        makeDocument(600, 400, 16);
        controller = std::make_unique<FinishController>(
            *defaults, platform::NotificationCenter::defaultCenter(),
            []() -> std::optional<long long> { return 1; });
        controller->setPointerToLVDoc(&doc);
        return controller->window();
    }
};

void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// A drag from (40, 200) to (240, 100) on the crop view, in five moves after the press.
void dragCrop(QWidget& view) {
    mouse(view, QEvent::MouseButtonPress, {40, 200}, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, {40, 200}, Qt::LeftButton);
    for (int i = 0; i < 5; ++i)
        mouse(view, QEvent::MouseMove, {240, 100}, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, {240, 100}, Qt::NoButton);
}

TEST_F(FinishCropWindow, DrawApplyUndo) {
    FinishWindow* window = openWindow();
    window->show();
    LVAImageView* imageView = window->cropImageView();
    ASSERT_NE(imageView, nullptr);
    EXPECT_EQ(window->imvFinalImage(), imageView);
    EXPECT_TRUE(window->chkCropFixedRatio()->isChecked());
    EXPECT_EQ(window->tabTools()->currentIndex(), 0);
    EXPECT_EQ(window->cmbSaveSize()->count(), 2);
    EXPECT_FALSE(window->btnCropUndo()->isVisible());

    window->btnToolCrop()->click();
    EXPECT_TRUE(window->btnToolCrop()->isChecked());
    EXPECT_FALSE(window->btnToolCrop()->isEnabled());
    EXPECT_FALSE(window->sldZoom()->isEnabled());
    EXPECT_FALSE(window->cmbContrastPreset()->isEnabled());
    EXPECT_EQ(window->tabTools()->currentIndex(), 1);
    EXPECT_FALSE(window->btnCropApply()->isEnabled());
    EXPECT_EQ(imageView->toolType(), 1);

    // A drag from (40, 200) to (240, 100) in Qt's coordinates: 200 across and 100 up, held
    // at 4:3. The 600 x 400 picture is shown at 100 %.
    const int h = imageView->height();
    ASSERT_EQ(h, 400);
    mouse(*imageView, QEvent::MouseButtonPress, {40, 200}, Qt::LeftButton);
    mouse(*imageView, QEvent::MouseMove, {40, 200}, Qt::LeftButton);
    for (int i = 0; i < 5; ++i)
        mouse(*imageView, QEvent::MouseMove, {240, 100}, Qt::LeftButton);
    mouse(*imageView, QEvent::MouseButtonRelease, {240, 100}, Qt::NoButton);
    ASSERT_TRUE(controller->cropRectPath());
    EXPECT_NEAR(controller->cropRectPath()->width(), 200, 1e-3);
    EXPECT_NEAR(controller->cropRectPath()->height(), 150, 1e-3);
    EXPECT_NEAR(controller->cropRectPath()->y(), h - 200, 1e-3);
    EXPECT_TRUE(window->btnCropApply()->isEnabled());
    EXPECT_TRUE(imageView->hasMouseTracking());

    // The pointer over the rectangle's inside: the open hand.
    mouse(*imageView, QEvent::MouseMove, {100, 100}, Qt::NoButton);
    EXPECT_EQ(imageView->areaType(), 20);
    EXPECT_EQ(imageView->cursor().shape(), Qt::OpenHandCursor);

    window->btnCropApply()->click();
    EXPECT_TRUE(controller->isCropped());
    EXPECT_EQ(controller->rectAppliedCrop(), QRect(40, 50, 200, 150));
    EXPECT_EQ(imageView->toolType(), 0);
    EXPECT_FALSE(imageView->cropRectangle());
    EXPECT_TRUE(window->btnCropUndo()->isVisible());
    EXPECT_FALSE(window->btnToolCrop()->isEnabled());
    EXPECT_TRUE(window->sldZoom()->isEnabled());
    EXPECT_EQ(window->tabTools()->currentIndex(), 0);
    EXPECT_EQ(imageView->size(), controller->imageViewSize());
    EXPECT_EQ(
        window->cmbSaveSize()->itemText(0),
        QStringLiteral("Full Size (%1 x %2)").arg(controller->wOrig()).arg(controller->hOrig()));

    window->btnCropUndo()->click();
    EXPECT_FALSE(controller->isCropped());
    EXPECT_EQ(window->cmbSaveSize()->itemText(0), QStringLiteral("Full Size (600 x 400)"));
    EXPECT_TRUE(window->btnToolCrop()->isEnabled());
    EXPECT_FALSE(window->btnCropUndo()->isVisible());

    // The 4:3 box off: the view draws freely.
    window->chkCropFixedRatio()->click();
    EXPECT_EQ(imageView->cropRatio(), 0.0f);
    window->hide();
    controller.reset();
}

// The keys a photographer reaches for: C turns the crop tool on; Return applies the drawn crop
// while the crop tab shows (and neither saves nor applies before a rectangle is drawn), then
// presses Save. The run that Save ends leaves the window on screen, so that the save panel opens
// over it rather than over a window gone from the screen.
TEST_F(FinishCropWindow, KeysCropApplyAndSaveAndSaveLeavesTheWindowShown) {
    FinishWindow* window = openWindow();
    QSignalSpy ended(controller.get(), &FinishController::modalEnded);
    QTimer::singleShot(0, window, [&] {
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, Qt::Key_C);
        EXPECT_TRUE(lvtest::processEventsUntil([&] { return controller->cropToolOn(); }));
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_TRUE(ended.isEmpty()) << "Return saved with the crop tool on";
        LVAImageView* view = window->cropImageView();
        dragCrop(*view);
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_TRUE(controller->isCropped());
        EXPECT_TRUE(ended.isEmpty()) << "Return saved rather than applied the crop";
        QTest::keyClick(window, Qt::Key_Return);
        // A run that never ends would hold the test: the close control ends it with 0.
        if (ended.isEmpty()) window->close();
    });
    EXPECT_EQ(controller->runModal(), 1);
    EXPECT_TRUE(window->isVisible());
    window->hide();
    controller.reset();
}

// Escape with the crop tool on leaves the tool and drops the rectangle not yet applied; with the
// tool off it does nothing: step 3 ends by Save, Back or the close control only.
TEST_F(FinishCropWindow, EscapeLeavesTheCropToolAndNeverStep3) {
    FinishWindow* window = openWindow();
    QSignalSpy ended(controller.get(), &FinishController::modalEnded);
    bool toolOffAfterEscape = false, rectangleDropped = false, shownAfterSecondEscape = false;
    QTimer::singleShot(0, window, [&] {
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, Qt::Key_C);
        EXPECT_TRUE(lvtest::processEventsUntil([&] { return controller->cropToolOn(); }));
        LVAImageView* view = window->cropImageView();
        dragCrop(*view);
        EXPECT_TRUE(controller->cropRectPath());
        QTest::keyClick(window, Qt::Key_Escape);
        toolOffAfterEscape = !controller->cropToolOn();
        rectangleDropped = !controller->cropRectPath() && !view->cropRectangle();
        QTest::keyClick(window, Qt::Key_Escape);
        QCoreApplication::processEvents();
        shownAfterSecondEscape = window->isVisible() && ended.isEmpty();
        window->close();
    });
    EXPECT_EQ(controller->runModal(), 0);
    EXPECT_TRUE(toolOffAfterEscape);
    EXPECT_TRUE(rectangleDropped);
    EXPECT_FALSE(controller->isCropped());
    EXPECT_TRUE(shownAfterSecondEscape);
    window->hide();
    controller.reset();
}

}  // namespace
}  // namespace lvtest_app
