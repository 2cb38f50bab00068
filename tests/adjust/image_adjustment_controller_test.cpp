/*
 * Tests the adjustment window's controller against a Defaults store kept in a per-test temporary
 * file. Each test writes keys, builds a controller through make, and checks what it restores,
 * keeps, clamps or emits. Settings travel as raw MethodSettings bytes, so small helpers read and
 * write single float slots by index to build and inspect records. Each restore test calls
 * buildInitialSettingValuesDico before restoreLastChoice. Window placement and preset titles are
 * checked on their own, as free functions that need no controller.
 */
#include "adjust/image_adjustment_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include <QSignalSpy>

#include "imaging/core/core.h"
#include "objects/image_dims.h"
#include "platform/defaults.h"
#include "tests/support/temp_dir.h"

namespace {

// Copies the struct's sizeof bytes as they lie in memory; records below are compared byte for byte
// in this form.
QByteArray recordBytes(const MethodSettings& s) {
    return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

// Starts from a zero-initialised record and lets def_param fill in the method's default values.
QByteArray defaultsOf(int method) {
    MethodSettings s{};
    def_param(method, &s);
    return recordBytes(s);
}

// Takes the record by value and overwrites one float at byte offset slot × sizeof(float), so with
// 4-byte floats slot 13 covers bytes 52 to 55; the caller's array is left unchanged, and slot must
// lie inside the record.
QByteArray withSlot(QByteArray record, int slot, float value) {
    std::memcpy(record.data() + slot * sizeof(float), &value, sizeof value);
    return record;
}

// memcpy reads the float from the byte buffer without an aligned or typed access; the record must
// hold at least slot + 1 floats.
float slotOf(const QByteArray& record, int slot) {
    float v;
    std::memcpy(&v, record.constData() + slot * sizeof(float), sizeof v);
    return v;
}

// Each test gets its own temporary directory, so keys written by one test never reach another.
class ImageAdjustmentControllerTest : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The store's file sits in the temporary directory, so the base SetUp runs first.
        defaults = std::make_unique<platform::Defaults>(QString::fromStdString(path("d.ini")));
    }
    // The processor-count query defaults to 4. A photo count of 0 comes back as 1 (see
    // SetUpValuesAreCheckedAndBroughtIntoRange).
    std::unique_ptr<ImageAdjustmentController> make(
        int photos, ToneMap::ProcessorCountQuery query = [] { return 4LL; }) {
        auto c = std::make_unique<ImageAdjustmentController>(*defaults, centre, query);
        c->setImageCount(photos);
        return c;
    }

    platform::NotificationCenter centre;
    // Created in SetUp and handed to every controller by dereference.
    std::unique_ptr<platform::Defaults> defaults;
};

// windowDidLoad's restore: the store from the three read-only keys, then the last choice.
TEST_F(ImageAdjustmentControllerTest, RestoresTheLastChoiceFromStoredKeys) {
    // Each stored record differs from its method's defaults in one slot: method 1 slot 1 is 55,
    // method 2 slot 0 is 3.5, method 4 slot 0 is 80. Checking that slot shows whether the stored
    // bytes or the defaults won.
    const QByteArray stored1 = withSlot(defaultsOf(1), 1, 55.0f);
    const QByteArray stored2 = withSlot(defaultsOf(2), 0, 3.5f);
    const QByteArray stored4 = withSlot(defaultsOf(4), 0, 80.0f);
    struct Case {
        const char* name;
        int photos;
        std::function<void(platform::Defaults&)> store;
        int method;
        const char* preset;  // nullptr: none
        // Names the method record and float slot read back after restoring, and the value expected
        // there.
        int checkMethod, checkSlot;
        float checkValue;
    } cases[] = {
        {"method 15 with one photo takes the stored method-1 record", 1,
         [&](platform::Defaults& d) {
             // With one photo, a stored method 15 ends as method 1, which then picks up its stored
             // record.
             d.setInteger("LastSettingsMethod", 15);
             d.setData("LastSettingsParamForMethod1", stored1);
         },
         1, nullptr, 1, 1, 55.0f},
        {"method 15 with one photo and nothing stored: Detailed", 1,
         [](platform::Defaults& d) { d.setInteger("LastSettingsMethod", 15); }, 1, "Detailed", 1, 1,
         70.0f},
        {"a restored method without a record, three photos: Interior", 3,
         [](platform::Defaults& d) { d.setInteger("LastSettingsMethod", 4); }, 15, "Interior", 15,
         8, 2.0f},
        {"NoPreset gives no preset", 3,
         [&](platform::Defaults& d) {
             d.setInteger("LastSettingsMethod", 4);
             d.setData("LastSettingsParamForMethod4", stored4);
             d.setString("LastSettingsPresetName", "NoPreset");
         },
         4, nullptr, 4, 0, 80.0f},
        {"a stored preset name is kept", 3,
         [&](platform::Defaults& d) {
             d.setInteger("LastSettingsMethod", 4);
             d.setData("LastSettingsParamForMethod4", stored4);
             d.setString("LastSettingsPresetName", "Vibrant");
         },
         4, "Vibrant", 4, 0, 80.0f},
        {"LastUsedMethod 2 fills method 2 from LastSettingsMethod2", 3,
         [&](platform::Defaults& d) {
             // LastUsedMethod and LastSettingsMethod2 only fill method 2's record. The choice
             // itself still falls back to method 15 with the Interior preset.
             d.setInteger("LastUsedMethod", 2);
             d.setData("LastSettingsMethod2", stored2);
         },
         15, "Interior", 2, 0, 3.5f},
        {"ToneMappingInitSettings 0 gives the defaults", 3,
         [&](platform::Defaults& d) {
             // With ToneMappingInitSettings 0 the stored method-2 record is passed over, and slot
             // 0 keeps its default of 0.
             d.setInteger("ToneMappingInitSettings", 0);
             d.setInteger("LastUsedMethod", 2);
             d.setData("LastSettingsMethod2", stored2);
         },
         15, "Interior", 2, 0, 0.0f},
        {"a 239-byte LastSettingsMethod2 counts as absent", 3,
         [&](platform::Defaults& d) {
             d.setInteger("LastUsedMethod", 2);
             // A record must be exactly 240 bytes; 239 here, and 241 below, are treated as nothing
             // stored.
             d.setData("LastSettingsMethod2", stored2.left(239));
         },
         15, "Interior", 2, 0, 0.0f},
        {"a 239-byte record of the last method counts as absent", 3,
         [&](platform::Defaults& d) {
             d.setInteger("LastSettingsMethod", 4);
             d.setData("LastSettingsParamForMethod4", stored4.left(239));
         },
         15, "Interior", 15, 8, 2.0f},
        {"a 241-byte record of the last method counts as absent", 1,
         [&](platform::Defaults& d) {
             d.setInteger("LastSettingsMethod", 1);
             d.setData("LastSettingsParamForMethod1", stored1 + QByteArray(1, '\0'));
         },
         1, "Detailed", 1, 1, 70.0f},
        {"a fraction is cut to its integer", 3,
         [&](platform::Defaults& d) {
             // 4.7 is cut to method 4, whose stored record is then used with no preset.
             d.setDouble("LastSettingsMethod", 4.7);
             d.setData("LastSettingsParamForMethod4", stored4);
         },
         4, nullptr, 4, 0, 80.0f},
        {"1e30 is no method", 3,
         [&](platform::Defaults& d) {
             // 1e30 here, a string and the unoffered method 5 below all fall to method 1. It takes
             // its stored record with no preset, even with three photos.
             d.setDouble("LastSettingsMethod", 1e30);
             d.setData("LastSettingsParamForMethod1", stored1);
         },
         1, nullptr, 1, 1, 55.0f},
        {"a string is no method", 3,
         [&](platform::Defaults& d) {
             d.setString("LastSettingsMethod", "Tone Balancer");
             d.setData("LastSettingsParamForMethod1", stored1);
         },
         1, nullptr, 1, 1, 55.0f},
        {"method 5 is not offered", 3,
         [&](platform::Defaults& d) {
             d.setInteger("LastSettingsMethod", 5);
             d.setData("LastSettingsParamForMethod1", stored1);
         },
         1, nullptr, 1, 1, 55.0f},
    };
    // One store serves every case, so each case first removes the seven keys the table uses.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"LastSettingsMethod", "LastSettingsPresetName",
                                "LastSettingsParamForMethod1", "LastSettingsParamForMethod4",
                                "LastUsedMethod", "LastSettingsMethod2", "ToneMappingInitSettings"})
            defaults->remove(key);
        c.store(*defaults);
        auto controller = make(c.photos);
        controller->buildInitialSettingValuesDico();
        // restoreLastChoice returns the method it settles on and makes it current.
        EXPECT_EQ(controller->restoreLastChoice(), c.method);
        EXPECT_EQ(controller->curMethod(), c.method);
        // No preset shows as a null name; a stored NoPreset reads back the same way.
        if (c.preset)
            EXPECT_EQ(controller->curPresetName().toStdString(), c.preset);
        else
            EXPECT_TRUE(controller->curPresetName().isNull());
        // Whatever path the restore takes, each offered method 1, 2, 3, 4, 10 and 15 ends with a
        // full 240-byte record.
        for (int method : {1, 2, 3, 4, 10, 15})
            EXPECT_EQ(controller->recordForMethod(method).size(), 240) << method;
        EXPECT_EQ(slotOf(controller->recordForMethod(c.checkMethod), c.checkSlot), c.checkValue);
        // getParamData gives the current method's entry from the dictionary.
        EXPECT_EQ(controller->getParamData(), controller->recordForMethod(c.method));
    }
}

// NaN in slot 1 and 1e30 in slot 2 come back unchanged, because a correctly sized record is
// neither clamped nor rejected. The check compares bytes, since NaN never compares equal as a
// float.
TEST_F(ImageAdjustmentControllerTest, StoredRecordsKeepHostileValues) {
    const QByteArray hostile = withSlot(withSlot(defaultsOf(1), 1, std::nanf("")), 2, 1e30f);
    defaults->setInteger("LastSettingsMethod", 1);
    defaults->setData("LastSettingsParamForMethod1", hostile);
    auto controller = make(3);
    controller->buildInitialSettingValuesDico();
    controller->restoreLastChoice();
    EXPECT_EQ(controller->getParamData(), hostile);
}

// updateSettingValuesDicoMethod puts a new record into a new map rather than editing the old one.
// A map copied before the change still shows 50 in method 3's slot 0.
TEST_F(ImageAdjustmentControllerTest, AChangeReplacesTheDictionary) {
    auto controller = make(3);
    controller->buildInitialSettingValuesDico();
    const QVariantMap before = controller->settingValuesDico();
    QByteArray change = withSlot(defaultsOf(3), 0, 61.0f);
    controller->updateSettingValuesDicoMethod(3, change);
    change[0] = 'x';  // the store kept its own copy
    EXPECT_EQ(slotOf(before.value("Method3").toByteArray(), 0), 50.0f);
    EXPECT_EQ(slotOf(controller->recordForMethod(3), 0), 61.0f);
    // The change also makes method 3 the previously selected method.
    EXPECT_EQ(controller->prevSelectedMethod(), 3);

    controller->setCurMethod(3);
    const QByteArray stored = controller->settingValuesDico().value("Method3").toByteArray();
    // Equal data pointers show the current data shares the dictionary's buffer through Qt's
    // implicit sharing, rather than holding a copy.
    EXPECT_EQ(controller->getParamData().constData(), stored.constData());  // the object itself
    // getDefaultParam gives def_param's record for the current method, not the changed record.
    EXPECT_EQ(controller->getDefaultParam(), defaultsOf(3));
}

// isSameCoreHdrParam reports whether a change altered only slots outside the core ones: slot 13
// alone counts as same, while slot 0, a null record, or a method-3 change after a method-1 change
// do not.
TEST_F(ImageAdjustmentControllerTest, SameCoreFlagOfContrastOptimizerChanges) {
    auto controller = make(3);
    controller->buildInitialSettingValuesDico();
    const QByteArray base = withSlot(defaultsOf(3), 0, 60.0f);
    const struct {
        const char* name;
        int method;
        QByteArray record;
        bool same;
    } steps[] = {
        {"first change of method 3", 3, base, false},
        {"only saturation (slot 13) changes", 3, withSlot(base, 13, 4.0f), true},
        {"strength (slot 0) changes", 3, withSlot(base, 0, 20.0f), false},
        {"a method-1 change", 1, defaultsOf(1), false},
        {"method 3 again after method 1", 3, withSlot(base, 0, 20.0f), false},
        {"a null record", 3, QByteArray(), false},
    };
    // The steps run in order on one controller, so each compares against the record the step
    // before left.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        controller->updateSettingValuesDicoMethod(s.method, s.record);
        EXPECT_EQ(controller->isSameCoreHdrParam(), s.same);
    }
    // A null or 239-byte record is never the same, and method 7, with nothing stored for it, gives
    // false.
    EXPECT_FALSE(controller->checkSameCoreHdrParam(3, QByteArray()));
    EXPECT_FALSE(controller->checkSameCoreHdrParam(3, QByteArray(239, '\0')));
    EXPECT_FALSE(controller->checkSameCoreHdrParam(7, defaultsOf(7)));  // nothing stored
}

TEST_F(ImageAdjustmentControllerTest, SetUpValuesAreCheckedAndBroughtIntoRange) {
    // The processor count is kept to 0..32: a query of 64 gives 32, while -3 or an empty answer
    // gives 0.
    EXPECT_EQ(make(3, [] { return std::optional<long long>(64); })->nbProc(), 32);
    EXPECT_EQ(make(3, [] { return std::optional<long long>(-3); })->nbProc(), 0);
    EXPECT_EQ(make(3, [] { return std::optional<long long>(); })->nbProc(), 0);

    // A photo count of 0 is read back as 1. A fresh controller starts on method 1 with dimThumb
    // 120.
    auto controller = make(0);
    EXPECT_EQ(controller->imageCount(), 1);
    EXPECT_EQ(controller->curMethod(), 1);
    EXPECT_EQ(controller->dimThumb(), 120.0f);
    // Preview limits are truncated toward zero, so -3.7 becomes -3 and 2.9 becomes 2. NaN becomes
    // 0, and 1e300 is capped at 1000.
    controller->setMinMaxPreviewSize(QPointF(-3.7, 2.9));
    EXPECT_EQ(controller->sizeMinLevel(), -3);
    EXPECT_EQ(controller->sizeMaxLevel(), 2);
    controller->setMinMaxPreviewSize(QPointF(std::nan(""), 1e300));
    EXPECT_EQ(controller->sizeMinLevel(), 0);
    EXPECT_EQ(controller->sizeMaxLevel(), 1000);
    // Puts the limits back to -3..2, which the level clamping below relies on.
    controller->setMinMaxPreviewSize(QPointF(-3, 2));

    ImageDimsRecord dims;
    dims.width = 600;
    dims.height = 800;  // portrait
    dims.previewSizeLevel = 9;
    controller->setImageDimsData(image_dims_to_data(dims));
    // A 40-byte blob is shorter than an encoded record, so the previous dimensions stay.
    controller->setImageDimsData(QByteArray(40, '\x7f'));  // too short: ignored
    EXPECT_EQ(controller->imageDimsData(), image_dims_to_data(dims));
    controller->takeLayoutFromImageDims();
    // Level 9 is brought down to the maximum of 2. For this 600 × 800 portrait image, spacingThumb
    // comes out at 10.
    EXPECT_EQ(controller->previewSizeLevel(), 2);
    EXPECT_EQ(controller->spacingThumb(), 10.0f);
    dims.previewSizeLevel = -7;
    controller->setImageDimsData(image_dims_to_data(dims));
    controller->takeLayoutFromImageDims();
    // Level -7 is raised to the minimum of -3.
    EXPECT_EQ(controller->previewSizeLevel(), -3);
}

TEST_F(ImageAdjustmentControllerTest, CloseIsRefusedWhileThumbnailsAreComputed) {
    auto controller = make(3);
    QSignalSpy ended(controller.get(), &ImageAdjustmentController::modalEnded);
    // While a thumbnail refresh counts as in progress, the close is refused but remembered in
    // needToClose. Nothing about the window is saved and modalEnded stays silent.
    controller->setThumbRefreshingInProgress(1);
    EXPECT_FALSE(controller->windowShouldClose(QRectF(10, 20, 1200, 700)));
    EXPECT_TRUE(controller->needToClose());
    EXPECT_FALSE(defaults->contains("WindowTopLeftImageAdjustment"));
    EXPECT_EQ(ended.count(), 0);

    controller->setThumbRefreshingInProgress(0);
    // With the count back at 0 the close goes through: modalEnded(0) fires once, and the corner
    // and size are stored as two-number arrays.
    EXPECT_TRUE(controller->windowShouldClose(QRectF(10.5, 20, 1200, 700)));
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).toInt(), 0);
    const QVariantList topLeft = defaults->arrayForKey("WindowTopLeftImageAdjustment").value();
    const QVariantList size = defaults->arrayForKey("WindowSizeImageAdjustment").value();
    ASSERT_EQ(topLeft.size(), 2);
    // The numbers are stored as Float, not Double, so 10.5 has to survive the float conversion
    // exactly.
    EXPECT_EQ(topLeft[0].typeId(), QMetaType::Float);
    EXPECT_EQ(topLeft[0].toFloat(), 10.5f);
    EXPECT_EQ(topLeft[1].toFloat(), 20.0f);
    EXPECT_EQ(size, (QVariantList{QVariant(1200.0f), QVariant(700.0f)}));

    // clickProcess ends the modal with code 1, apart from the close's 0.
    controller->clickProcess();
    ASSERT_EQ(ended.count(), 2);
    EXPECT_EQ(ended.at(1).at(0).toInt(), 1);
}

TEST(ImageAdjustmentPlacement, PullsTheWindowOntoTheVisibleFrame) {
    const QRectF visible(0, 30, 1280, 770);  // a panel at the top
    const QRectF loaded(100, 100, 1000, 700);
    const QSizeF minimum(900, 600);
    const double nan = std::nan("");
    using List = QVariantList;
    // Worked numbers, with the visible frame covering x 0..1280 and y 30..800. A stored x of 1200
    // with width 1000 ends at 2200 and is pulled back to 280. A y of 700 with height 700 ends at
    // 1400 and is lifted to 100. A 900-high window cannot fit in 770 and sits at the top, 30. A
    // stored 1100 × 720 at y 100 ends at 820 and moves up to 80. A 10 × 10 size is raised to the
    // 900 × 600 minimum.
    const struct {
        const char* name;
        // The step-1 window's corner, used only when no corner is stored.
        std::optional<QPointF> step1;
        // Stored arrays are used only as two finite, sensible numbers; ints and doubles both
        // count. Three entries, numeric strings, NaN, infinity, 1e30 or a map leave the loaded
        // value.
        std::optional<List> topLeft, size;
        QRectF frame;
    } cases[] = {
        {"nothing stored: as loaded", {}, {}, {}, QRectF(100, 100, 1000, 700)},
        {"the step-1 window's corner", QPointF(50, 60), {}, {}, QRectF(50, 60, 1000, 700)},
        {"stored corner before step 1's",
         QPointF(50, 60),
         List{200.0f, 40.0f},
         {},
         QRectF(200, 40, 1000, 700)},
        {"off the right edge", {}, List{1200.0f, 100.0f}, {}, QRectF(280, 100, 1000, 700)},
        {"off the left edge", {}, List{-500.0f, 100.0f}, {}, QRectF(0, 100, 1000, 700)},
        {"above the screen", {}, List{100.0f, -50.0f}, {}, QRectF(100, 30, 1000, 700)},
        {"too low", {}, List{100.0f, 700.0f}, {}, QRectF(100, 100, 1000, 700)},
        {"taller than the screen sits at the top",
         {},
         List{100.0f, 300.0f},
         List{1000.0f, 900.0f},
         QRectF(100, 30, 1000, 900)},
        {"a stored size below the minimum is raised",
         {},
         {},
         List{10.0f, 10.0f},
         QRectF(100, 100, 900, 600)},
        {"a stored size", {}, {}, List{1100, 720.0}, QRectF(100, 80, 1100, 720)},
        {"three entries", {}, List{1.0f, 2.0f, 3.0f}, List{1.0f}, QRectF(100, 100, 1000, 700)},
        {"strings", {}, List{"a", "b"}, List{"1000", "700"}, QRectF(100, 100, 1000, 700)},
        {"not finite",
         {},
         List{nan, 5.0},
         List{std::numeric_limits<double>::infinity(), 700.0},
         QRectF(100, 100, 1000, 700)},
        {"absurd", {}, List{1e30, 5.0}, List{1e30, 1e30}, QRectF(100, 100, 1000, 700)},
        {"a dictionary inside", {}, List{QVariantMap{}, 5.0}, {}, QRectF(100, 100, 1000, 700)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            adjust::placeAdjustmentWindow(loaded, minimum, c.step1, c.topLeft, c.size, visible),
            c.frame);
    }
}

// With three photos the list holds Interior, Natural and Interior 2. With one photo these give way
// to Painterly, Enhanced and Photographic, and the five shared titles keep their relative order.
TEST(ImageAdjustmentPresets, TitlesByPhotoCount) {
    EXPECT_EQ(adjust::presetTitlesForPhotoCount(3),
              (QStringList{"Interior", "Realistic", "Natural", "Detailed", "Interior 2",
                           "Architecture", "Balanced", "Vibrant"}));
    EXPECT_EQ(adjust::presetTitlesForPhotoCount(1),
              (QStringList{"Realistic", "Detailed", "Painterly", "Enhanced", "Architecture",
                           "Balanced", "Vibrant", "Photographic"}));
}

}  // namespace
