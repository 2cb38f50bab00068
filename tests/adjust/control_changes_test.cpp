/*
 * Drives the step-2 window's controls the way a user does: drags, wheel steps, groove clicks,
 * keys, typing, toggles, level buttons and double clicks. Each test checks what reaches the stored
 * records and how many preview renders are asked for. The fixture stores a method and its record
 * in Defaults, then opens a shown window with renders on the GUI thread. A spy on
 * previewRefreshRequested records each request with its continuous flag as the first argument. The
 * last test checks the parsing, clamping and RefreshContinuously helpers, and
 * settingValueFromControl, without a window.
 */
#include "adjust/control_changes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/setting_controls.h"
#include "imaging/core/core.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "tests/platform/gui_application.h"
#include "tests/support/step2_job.h"
#include "tests/support/temp_dir.h"

namespace {

using adjust::ControlChangeDico;
using adjust::ControlType;

// Returns the bytes of def_param's settings for method; open() stores these when no record is
// passed.
QByteArray defaultsOf(int method) {
    MethodSettings s{};
    def_param(method, &s);
    return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

// Returns a copy of record with the float at index slot replaced; slot must lie inside the record.
QByteArray withSlot(QByteArray record, int slot, float value) {
    std::memcpy(record.data() + slot * sizeof(float), &value, sizeof value);
    return record;
}

// Finds the centre of the handle as the slider's own style draws it. It fills a style option from
// the slider's state, so presses and clicks land on the handle whatever style is in use.
QPoint handleCentre(const QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown = slider->invertedAppearance();
    if (slider->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// The step-2 window on a small three-photo job, shown, with the controller on the default
// centre (where the sliders post their double clicks); renders are counted on the signal that
// asks for them.
class Step2ControlsTest : public lvtest::TempDirTest {
  protected:
    // Made once for the suite; each test only opens windows on it.
    static void SetUpTestSuite() {
        lvtest::guiApplication();
        lvtest::Step2JobOptions options;
        options.photoSize = QSize(240, 160);
        s_job = new lvtest::Step2Job(lvtest::make_step2_job(options));
    }
    static void TearDownTestSuite() { delete s_job; }
    void SetUp() override {
        TempDirTest::SetUp();
        defaults = std::make_unique<platform::Defaults>(QString::fromStdString(path("d.ini")));
    }
    // The spy watches the controller, so it goes first, then the controller, both before the base
    // TearDown.
    void TearDown() override {
        renders.reset();
        controller.reset();
        TempDirTest::TearDown();
    }

    // Opens the window on method with record (its defaults when null).
    AdjustmentWindow& open(int method, QByteArray record = {}) {
        // A default argument is a null QByteArray; an empty but non-null one would be stored as it
        // is.
        if (record.isNull()) record = defaultsOf(method);
        defaults->setInteger("LastSettingsMethod", method);
        defaults->setData(QStringLiteral("LastSettingsParamForMethod%1").arg(method), record);
        // Replaces any earlier controller, and with it the earlier window.
        controller = std::make_unique<ImageAdjustmentController>(
            *defaults, platform::NotificationCenter::defaultCenter(), [] { return 2LL; });
        // Renders on the GUI thread: each request has its picture, and the refresh indicator
        // its final state, when the change that asked for it returns.
        controller->setRenderOnThread(false);
        lvtest::setup_step2_controller(*controller, *s_job);
        AdjustmentWindow& w = *controller->window();
        w.show();
        QCoreApplication::processEvents();
        // Made after the window is shown and pending events have run, so renders asked for while
        // opening are not counted.
        renders = std::make_unique<QSignalSpy>(controller.get(),
                                               &ImageAdjustmentController::previewRefreshRequested);
        return w;
    }
    AdjustmentWindow& window() { return *controller->window(); }
    // Both dereference the entry for method and slot, which must exist.
    LVSlider* slider(int method, int slot) { return window().controlsFor(method, slot)->slider; }
    QLineEdit* field(int method, int slot) { return window().controlsFor(method, slot)->textField; }
    template <typename T>
    T* child(const char* name) {
        T* w = window().findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Reads the float at slot from method's record. A record of any size but 240 bytes (60 floats,
    // slots 0 to 59) fails the test and yields NaN.
    float stored(int method, int slot) {
        const QByteArray r = controller->recordForMethod(method);
        EXPECT_EQ(r.size(), 240);
        float v = NAN;
        if (r.size() == 240) std::memcpy(&v, r.constData() + slot * sizeof(float), sizeof v);
        return v;
    }
    // Writes one slot into the controller's record for method, then redraws that method's controls
    // from it.
    void storeAndShow(int method, int slot, float value) {
        controller->updateSettingValuesDicoMethod(
            method, withSlot(controller->recordForMethod(method), slot, value));
        window().updateAllControlsForMethod(method);
    }
    // Clears the field, types text key by key and presses Return so the field ends its editing.
    // Pending events then run, so any store and render have happened when this returns.
    void type(QLineEdit* f, const QString& text) {
        f->clear();
        QTest::keyClicks(f, text);
        QTest::keyClick(f, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // Every render asked for since the spy was made, as their continuous flags.
    std::vector<bool> renderFlags() const {
        std::vector<bool> flags;
        for (const QList<QVariant>& call : *renders)
            flags.push_back(call.at(0).toBool());
        return flags;
    }

    static inline lvtest::Step2Job* s_job = nullptr;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<ImageAdjustmentController> controller;
    std::unique_ptr<QSignalSpy> renders;
};

// For each way RefreshContinuously can be stored, drags method 2's slot 1 slider in four 9 pixel
// moves. The text field must follow every move; the record and renders follow each move only when
// the setting reads as continuous, and otherwise only on release.
TEST_F(Step2ControlsTest, ADragStoresOnceAfterTheReleaseUnlessRefreshingContinuously) {
    struct Case {
        const char* name;
        void (*store)(platform::Defaults&);
        bool continuous;
    };
    // Only 1 and 2 count as continuous here. 0.5 and the text "yes" do not, while the last test
    // shows that the text "-3" does.
    const Case cases[] = {
        {"absent", [](platform::Defaults&) {}, false},
        {"0", [](platform::Defaults& d) { d.setInteger("RefreshContinuously", 0); }, false},
        {"0.5", [](platform::Defaults& d) { d.setDouble("RefreshContinuously", 0.5); }, false},
        {"a string", [](platform::Defaults& d) { d.setString("RefreshContinuously", "yes"); },
         false},
        {"1", [](platform::Defaults& d) { d.setInteger("RefreshContinuously", 1); }, true},
        {"2", [](platform::Defaults& d) { d.setInteger("RefreshContinuously", 2); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so each case starts with the key absent.
        defaults->remove("RefreshContinuously");
        c.store(*defaults);
        open(2);
        LVSlider* compression = slider(2, 1);
        ASSERT_TRUE(compression->isVisible());
        const QByteArray before = controller->recordForMethod(2);
        // The press must hit the handle, so that moving the mouse drags it.
        QPoint at = handleCentre(compression);
        QTest::mousePress(compression, Qt::LeftButton, {}, at);
        // A press on the handle puts the slider down; a press elsewhere on the groove would not
        // start a drag.
        ASSERT_TRUE(compression->isSliderDown());
        int lastValue = compression->value();
        for (int move = 1; move <= 4; ++move) {
            at += QPoint(9, 0);
            QTest::mouseMove(compression, at);
            QCoreApplication::processEvents();  // the event loop runs during a drag
            ASSERT_NE(compression->value(), lastValue) << "move " << move;
            lastValue = compression->value();
            // The field follows every move, formatted with one decimal.
            EXPECT_EQ(field(2, 1)->text(),
                      adjust::format_setting_value(compression->floatValue(),
                                                   adjust::SettingTextFormat::kOneDecimal));
            if (c.continuous) {
                // Continuous: one render per move, and the record already holds each value.
                EXPECT_EQ(renders->count(), move);
                EXPECT_FLOAT_EQ(stored(2, 1), compression->floatValue());
            } else {
                // Otherwise the record stays as it was, and no render is asked for until release.
                EXPECT_EQ(renders->count(), 0);
                EXPECT_EQ(controller->recordForMethod(2), before);
            }
        }
        QTest::mouseRelease(compression, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        EXPECT_FLOAT_EQ(stored(2, 1), compression->floatValue());
        // Followed while it moved, the slider's release still renders the picture at rest.
        if (c.continuous)
            EXPECT_EQ(renderFlags(), (std::vector<bool>{true, true, true, true, false}));
        else
            EXPECT_EQ(renderFlags(), std::vector<bool>{false});
        EXPECT_TRUE(child<QLabel>("txtRefresh")->isHidden());
        // Reset at the end of each case so the next open() starts with a fresh spy and controller.
        renders.reset();
        controller.reset();
    }
}

// Also with a continuous refresh: a slider that is not held renders its picture at rest.
TEST_F(Step2ControlsTest, AWheelStepAGrooveClickAndAKeyEachStoreOnceAfterTheirEvent) {
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "continuous" : "on release");
        defaults->setInteger("RefreshContinuously", continuous ? 1 : 0);
        open(2);
        LVSlider* contrast = slider(2, 2);
        const QPoint centre = handleCentre(contrast);

        // One wheel notch of 120 upward, sent straight to the slider.
        QWheelEvent wheel(QPointF(centre), QPointF(contrast->mapToGlobal(centre)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(contrast, &wheel);
        EXPECT_EQ(renders->count(), 0) << "the store waits for the event to end";
        // The store happens only once queued events are processed.
        QCoreApplication::processEvents();
        EXPECT_EQ(renders->count(), 1);
        EXPECT_NE(stored(2, 2), 0.0f);
        EXPECT_FLOAT_EQ(stored(2, 2), contrast->floatValue());

        const float beforeClick = contrast->floatValue();
        // Three pixels from the right edge, to the right of the handle: a groove click that raises
        // the value.
        QTest::mouseClick(contrast, Qt::LeftButton, {}, QPoint(contrast->width() - 3, centre.y()));
        QCoreApplication::processEvents();
        EXPECT_EQ(renders->count(), 2);
        EXPECT_GT(contrast->floatValue(), beforeClick);
        EXPECT_FLOAT_EQ(stored(2, 2), contrast->floatValue());

        // Left lowers the value by one step, and the store follows it the same way.
        QTest::keyClick(contrast, Qt::Key_Left);
        QCoreApplication::processEvents();
        EXPECT_EQ(renders->count(), 3);
        EXPECT_FLOAT_EQ(stored(2, 2), contrast->floatValue());
        EXPECT_EQ(renderFlags(), std::vector<bool>(3, false));
        EXPECT_EQ(controller->curMethod(), 2);
        renders.reset();
        controller.reset();
    }
}

TEST_F(Step2ControlsTest, TypedValuesAreClampedToTheSliderAndBadTextStoresNothing) {
    open(2);
    struct Case {
        const char* typed;
        float stored;  // NAN: nothing stored, the earlier value stays
        const char* shown;
        int sliderPosition;
    };
    // This slider runs from -10 to 10 in tenths. Numbers outside the range clamp to its ends. 2.57
    // is stored as typed but shown as 2.6 at position 26. Text that is not a finite float stores
    // nothing and shows 1.5 again.
    const Case cases[] = {
        {"50", 10.0f, "10.0", 100},    {"-50", -10.0f, "-10.0", -100},
        {"1e30", 10.0f, "10.0", 100},  {"-1e30", -10.0f, "-10.0", -100},
        {"1e300", 10.0f, "10.0", 100}, {"2.57", 2.57f, "2.6", 26},
        {" -3 ", -3.0f, "-3.0", -30},  {"abc", NAN, "1.5", 15},
        {"nan", NAN, "1.5", 15},       {"inf", NAN, "1.5", 15},
        {"", NAN, "1.5", 15},          {"1e999", NAN, "1.5", 15},
    };
    LVSlider* compression = slider(2, 1);
    QLineEdit* text = field(2, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from 1.5, stored and shown, with the render count cleared.
        storeAndShow(2, 1, 1.5f);
        renders->clear();
        type(text, QString::fromLatin1(c.typed));
        const bool stores = !std::isnan(c.stored);
        EXPECT_FLOAT_EQ(stored(2, 1), stores ? c.stored : 1.5f);
        EXPECT_EQ(renders->count(), stores ? 1 : 0);
        EXPECT_EQ(text->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(compression->value(), c.sliderPosition);
    }

    // A field that ends its editing while a preset switches the tab changes nothing.
    renders->clear();
    // While this static flag is set, a field ending its editing changes nothing.
    ImageAdjustmentController::setTabViewIsBeingChanged(true);
    type(text, QStringLiteral("4"));
    // Cleared again, because the flag is static and would affect the cases below and later tests.
    ImageAdjustmentController::setTabViewIsBeingChanged(false);
    EXPECT_FLOAT_EQ(stored(2, 1), 1.5f);
    EXPECT_EQ(renders->count(), 0);

    // An integer field stores the typed value as typed too, and clamps to 0..100.
    type(field(1, 1), QStringLiteral("33.25"));
    // The unrounded 33.25 is stored even though the field shows 33.
    EXPECT_FLOAT_EQ(stored(1, 1), 33.25f);
    EXPECT_EQ(field(1, 1)->text(), QStringLiteral("33"));
    type(field(1, 1), QStringLiteral("-7"));
    EXPECT_FLOAT_EQ(stored(1, 1), 0.0f);
    // Typing into method 1's field made method 1 current, although the window opened on method 2.
    EXPECT_EQ(controller->curMethod(), 1);
}

// For every slider row of every step-2 method, checks that the slider and field carry the action
// names of the row's control action. Moving the slider, or typing 3, must change only that
// method's record at that slot and ask for one render.
TEST_F(Step2ControlsTest, EverySliderAndTextFieldReachesItsOwnMethodAndSlot) {
    open(1);
    int slidersSeen = 0;
    for (int method : adjust::kStep2Methods) {
        for (const adjust::SettingControlRow& row : adjust::setting_control_rows(method)) {
            if (row.kind != adjust::SettingControlKind::kSlider) continue;
            SCOPED_TRACE(testing::Message() << "method " << method << " slot " << row.slot);
            ++slidersSeen;
            const adjust::ControlAction* action = adjust::find_control_action(method, row.slot);
            ASSERT_NE(action, nullptr);
            LVSlider* s = slider(method, row.slot);
            QLineEdit* f = field(method, row.slot);
            ASSERT_TRUE(s && f);
            EXPECT_EQ(s->property("action").toString(), action->sliderAction);
            EXPECT_EQ(f->property("action").toString(), action->textFieldAction);

            for (int way = 0; way < 2; ++way) {
                const QVariantMap before = controller->settingValuesDico();
                renders->clear();
                float expected = 0;
                if (way == 0) {
                    // Jumps to the maximum, or to the minimum when already there, so the value
                    // always changes.
                    s->setValue(s->value() == s->maximum() ? s->minimum() : s->maximum());
                    QCoreApplication::processEvents();
                    expected = s->floatValue();
                } else {
                    type(f, QStringLiteral("3"));
                    expected = 3.0f;
                }
                EXPECT_EQ(renders->count(), 1) << (way ? "text field" : "slider");
                const QVariantMap after = controller->settingValuesDico();
                // The same keys before and after, so no record is added or removed.
                ASSERT_EQ(after.keys(), before.keys());
                for (auto it = after.cbegin(); it != after.cend(); ++it) {
                    QByteArray expectedRecord = before.value(it.key()).toByteArray();
                    // Only this method's Method<n> record may differ, and only at row.slot.
                    if (it.key() == QStringLiteral("Method%1").arg(method))
                        expectedRecord = withSlot(expectedRecord, row.slot, expected);
                    EXPECT_EQ(it.value().toByteArray(), expectedRecord) << it.key().toStdString();
                }
            }
        }
    }
    // Each control action must pair with a slider row, so the two counts match.
    EXPECT_EQ(size_t(slidersSeen), adjust::control_actions().size())
        << "a pair without a slider row";
}

// Feeds changes straight to handleSettingControlChangeFor, some for places with no control. Each
// must store 0.75 with one render, or change nothing, and log exactly the line listed.
TEST_F(Step2ControlsTest, ChangesNamingNoControlAreIgnoredOrLogged) {
    open(2);
    QStringList lines;
    // Collects log messages; the earlier sink is put back at the end.
    const platform::LogSink previous = platform::setLogSink(
        [&lines](const QString&, const QString& message) { lines << message; });
    struct Case {
        int method, slot;
        ControlType type;
        const char* line;  // the log line, or nullptr
        bool stores;
    };
    // Method 2 slot 3 has no control: a displayed-text change only logs, while a check-box change
    // logs and still stores. Slot 4 stores with no line. Methods 20 and 0, and slots 60 and -1,
    // are dropped without a line.
    const Case cases[] = {
        {5, 0, ControlType::kDisplayedText, "nothing for key: Method5", false},
        {2, 3, ControlType::kDisplayedText, "nothing for key: Param3", false},
        {2, 3, ControlType::kCheckBox, "nothing for key: Param3", true},
        {2, 4, ControlType::kSliderStopped, nullptr, true},
        {20, 0, ControlType::kSliderStopped, nullptr, false},
        {0, 0, ControlType::kDisplayedText, nullptr, false},
        {2, 60, ControlType::kSliderStopped, nullptr, false},
        {2, -1, ControlType::kSliderStopped, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << ":" << c.slot);
        lines.clear();
        renders->clear();
        const QVariantMap before = controller->settingValuesDico();
        controller->handleSettingControlChangeFor({c.method, c.slot, c.type, nullptr, 0.75f});
        EXPECT_EQ(lines, c.line ? QStringList{QString::fromLatin1(c.line)} : QStringList{});
        EXPECT_EQ(renders->count(), c.stores ? 1 : 0);
        if (c.stores)
            EXPECT_FLOAT_EQ(stored(c.method, c.slot), 0.75f);
        else
            EXPECT_EQ(controller->settingValuesDico(), before);
    }
    platform::setLogSink(previous);
}

// Opens method 1 with the smoothing slider shown and level 1 stored. It then switches
// lighting-effects mode by the check box and by its twin button, picks a level, and writes a level
// back.
TEST_F(Step2ControlsTest, LightingEffectsModeAndLevelButtons) {
    MethodSettings record{};
    def_param(1, &record);
    record[16] = 1.0f;  // the smoothing slider shown
    // Level 1 is stored first, so the click on VL below visibly changes it to 4.
    record[5] = 1.0f;
    open(1, QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    auto* box = child<QCheckBox>("chkSmoothingLightMode");
    auto* twin = child<QPushButton>("btxSmoothingLightMode");
    LVSlider* smoothing = slider(1, 17);
    const char* levelNames[] = {"btnSmoothingVH", "btnSmoothingH", "btnSmoothingM", "btnSmoothingL",
                                "btnSmoothingVL"};
    // True only when all five level buttons are visible.
    auto levelsShown = [&] {
        for (const char* name : levelNames)
            if (!child<LVAButton>(name)->isVisible()) return false;
        return true;
    };
    auto selectedLevels = [&] {
        QStringList selected;
        for (const char* name : levelNames)
            if (child<LVAButton>(name)->isSelectedPreset()) selected << QLatin1String(name);
        return selected;
    };
    ASSERT_FALSE(box->isChecked());
    ASSERT_TRUE(smoothing->isVisible());

    // Checking the box stores 0 in slot 16, the inverse of its state, and asks for one render at
    // rest.
    box->click();
    EXPECT_FLOAT_EQ(stored(1, 16), 0.0f);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(twin->isChecked());
    EXPECT_TRUE(levelsShown());
    EXPECT_FALSE(smoothing->isVisible());
    EXPECT_FALSE(field(1, 17)->isVisible());
    EXPECT_EQ(renderFlags(), std::vector<bool>{false});

    twin->click();  // the twin title switches it too
    EXPECT_FLOAT_EQ(stored(1, 16), 1.0f);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(twin->isChecked());
    EXPECT_FALSE(levelsShown());
    EXPECT_TRUE(smoothing->isVisible());
    // One render for each switch: two so far.
    EXPECT_EQ(renders->count(), 2);

    // Back on, so the level buttons are shown and can be clicked.
    box->click();
    renders->clear();
    auto* veryLow = child<LVAButton>("btnSmoothingVL");
    EXPECT_EQ(veryLow->property("action").toString(), QStringLiteral("setSmoothingVL"));
    QTest::mouseClick(veryLow, Qt::LeftButton);
    // VL is level 4, because the levels run from VH at 0 to VL at 4.
    EXPECT_FLOAT_EQ(stored(1, 5), 4.0f);
    EXPECT_EQ(selectedLevels(), QStringList{QStringLiteral("btnSmoothingVL")});
    EXPECT_EQ(renderFlags(), std::vector<bool>{false});

    // Writing a record back into the controls only marks its level.
    renders->clear();
    controller->updateSettingValuesDicoMethod(1, withSlot(controller->recordForMethod(1), 5, 2));
    const QByteArray written = controller->recordForMethod(1);
    window().updateAllControlsForMethod(1);
    EXPECT_EQ(selectedLevels(), QStringList{QStringLiteral("btnSmoothingM")});
    // The redraw left the record exactly as written and asked for no render.
    EXPECT_EQ(controller->recordForMethod(1), written);
    EXPECT_EQ(renders->count(), 0);
}

// After 30 is typed, a double click on the handle stores the slider's default 70, shows it and
// renders once at rest. A double click on a slider that belongs to no control of this controller
// resets that slider only.
TEST_F(Step2ControlsTest, ADoubleClickStoresTheSlidersDefaultAndOneOfAnotherWindowNothing) {
    open(1);
    LVSlider* strength = slider(1, 1);
    type(field(1, 1), QStringLiteral("30"));
    ASSERT_FLOAT_EQ(stored(1, 1), 30.0f);
    renders->clear();

    const QPoint at = handleCentre(strength);
    // A single click comes first, so the press and release of a real double click are delivered.
    QTest::mouseClick(strength, Qt::LeftButton, {}, at);
    QTest::mouseDClick(strength, Qt::LeftButton, {}, at);
    QTest::mouseRelease(strength, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(stored(1, 1), 70.0f);
    EXPECT_EQ(strength->value(), 70);
    EXPECT_EQ(field(1, 1)->text(), QStringLiteral("70"));
    EXPECT_EQ(renderFlags(), std::vector<bool>{false});

    // A slider of another window (step 3 observes the same notification).
    LVASlider other;
    other.setRange(0, 100);
    other.setValue(20);
    other.setDefaultValue(55);
    other.resize(200, 22);
    other.show();
    // getIDforControl knows only this window's controls, so other has no id.
    EXPECT_FALSE(controller->getIDforControl(&other));
    const QVariantMap before = controller->settingValuesDico();
    renders->clear();
    QTest::mouseDClick(&other, Qt::LeftButton, {}, handleCentre(&other));
    QTest::mouseRelease(&other, Qt::LeftButton, {}, handleCentre(&other));
    QCoreApplication::processEvents();
    // The slider still resets itself to its own default of 55.
    EXPECT_EQ(other.value(), 55);
    EXPECT_EQ(controller->settingValuesDico(), before);
    EXPECT_EQ(renders->count(), 0);

    // The strength slider maps to method 1, slot 1, as a double-click change.
    const std::optional<ControlChangeDico> id = controller->getIDforControl(strength);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->tmMethod, 1);
    EXPECT_EQ(id->paramIndex, 1);
    EXPECT_EQ(id->controlType, ControlType::kSliderDoubleClicked);
}

// Parsing follows the locale, clamps overflowing finite input to the float range, and rejects
// non-finite, empty or trailing text. Clamping pins a value to the slider range.
// RefreshContinuously is false when absent and true for the text -3.
TEST(Step2ControlsValues, ParsingClampingAndTheContinuousSetting) {
    const QLocale c(QLocale::C), german(QLocale::German);
    EXPECT_EQ(adjust::parse_typed_value(QStringLiteral("2.5"), c), 2.5f);
    EXPECT_EQ(adjust::parse_typed_value(QStringLiteral("2,5"), german), 2.5f);
    // 1e300 clamps to the largest float, while 1e999 below is rejected like text.
    EXPECT_EQ(adjust::parse_typed_value(QStringLiteral("1e300"), c), FLT_MAX);
    EXPECT_EQ(adjust::parse_typed_value(QStringLiteral("-1e300"), c), -FLT_MAX);
    for (const char* bad : {"abc", "nan", "inf", "-inf", "", "1e999", "2.5x"})
        EXPECT_FALSE(adjust::parse_typed_value(QString::fromLatin1(bad), c)) << bad;

    EXPECT_EQ(adjust::clamp_to_slider_range(12, -10, 10), 10);
    EXPECT_EQ(adjust::clamp_to_slider_range(-12, -10, 10), -10);
    EXPECT_EQ(adjust::clamp_to_slider_range(3, -10, 10), 3);
    EXPECT_EQ(adjust::clamp_to_slider_range(FLT_MAX, 0, 100), 100);

    QTemporaryDir folder;
    platform::Defaults none(folder.filePath("d.ini"));
    lvtest::guiApplication();
    EXPECT_FALSE(adjust::refresh_continuously(none));
    none.setString("RefreshContinuously", "-3");
    EXPECT_TRUE(adjust::refresh_continuously(none));
    // A controller with no callback is enough to turn a change into a value.
    ImageAdjustmentController probe(none, platform::NotificationCenter::defaultCenter(), nullptr);
    const ControlChangeDico inverse{1, 16, ControlType::kCheckBox, nullptr, 1.0f};
    // Slot 16 of method 1 is inverted, so a check-box 1 gives 0, while slot 17 passes 1 through.
    EXPECT_EQ(probe.settingValueFromControl(inverse), 0.0f);
    EXPECT_EQ(probe.settingValueFromControl({1, 17, ControlType::kCheckBox, nullptr, 1.0f}), 1.0f);
    // An unknown method, or a slot past the record, gives no value.
    EXPECT_FALSE(probe.settingValueFromControl({20, 1, ControlType::kCheckBox, nullptr, 1.0f}));
    EXPECT_FALSE(probe.settingValueFromControl({2, 60, ControlType::kCheckBox, nullptr, 1.0f}));
}

}  // namespace
