/*
 * Checks the adjustment window that ImageAdjustmentController builds for a merged job. It covers
 * the layout and control names, the presets and tabs chosen by photo count, how stored records
 * show in the controls, enabling, bulk updates, the modal loop and a second run. Two jobs are made
 * once per suite: a three-photo one and a one-photo one without a profile. Each test gets a fresh
 * Defaults file in its own temporary folder. open() must run before child() and cellTitle(),
 * because both search the window of the controller that open() made last.
 */
#include "adjust/adjustment_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/setting_controls.h"
#include "imaging/core/core.h"
#include "objects/image_dims.h"
#include "platform/defaults.h"
#include "tests/platform/gui_application.h"
#include "tests/support/step2_job.h"
#include "tests/support/temp_dir.h"

namespace {

// Returns a copy of record with the float at index slot overwritten by raw bytes, so NaN and 1e30
// reach the controls unchanged. For example, slot 5 writes bytes 20 to 23. The caller must keep
// slot inside the record.
QByteArray withSlot(QByteArray record, int slot, float value) {
    std::memcpy(record.data() + slot * sizeof(float), &value, sizeof value);
    return record;
}

// Fills a MethodSettings with def_param's values for method and returns its raw bytes, which is
// the form in which these tests store and compare records.
QByteArray defaultsOf(int method) {
    MethodSettings s{};
    def_param(method, &s);
    return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

// Jobs of 1200 x 800 photos (levels -3 to 2), made once: the merge is the slow part.
class AdjustmentWindowTest : public lvtest::TempDirTest {
  protected:
    // Builds the shared jobs once, since merging is slow. The second job reuses the same options
    // with only the photo count and profile changed, so it keeps the 1200 x 800 size.
    static void SetUpTestSuite() {
        // The GUI application has to exist before any job or window is made.
        lvtest::guiApplication();
        // Nothing stored: the starting zoom level is 0.
        lvtest::Step2JobOptions options;
        options.photoSize = QSize(1200, 800);
        s_three = new lvtest::Step2Job(lvtest::make_step2_job(options));
        options.photos = 1;
        options.profile = lvtest::Step2Profile::kNone;
        s_one = new lvtest::Step2Job(lvtest::make_step2_job(options));
    }
    // Runs after every test of the suite, when no controller uses the jobs any more.
    static void TearDownTestSuite() {
        delete s_three;
        delete s_one;
    }
    // Each test starts from an empty d.ini in its own folder, so keys stored by one test, such as
    // ShowPresetThumbnails or window sizes, never reach another.
    void SetUp() override {
        TempDirTest::SetUp();
        defaults = std::make_unique<platform::Defaults>(QString::fromStdString(path("d.ini")));
    }
    void TearDown() override {
        // A render on the render thread may still run; let it end with its test.
        if (controller) controller->waitForPreview(120000);
        // The controller was given references to defaults and centre, so it is destroyed here,
        // before those members go.
        controller.reset();
        TempDirTest::TearDown();
    }

    // Replaces any earlier controller with a new one on the fixture's Defaults and centre, passing
    // a callback that returns 2. It then loads job and returns the window. A second call in one
    // test discards the first window, so widget pointers taken before it must not be reused.
    AdjustmentWindow& open(const lvtest::Step2Job& job) {
        controller =
            std::make_unique<ImageAdjustmentController>(*defaults, centre, [] { return 2LL; });
        lvtest::setup_step2_controller(*controller, job);
        return *controller->window();
    }
    // Looks a widget up by object name in the current window. A missing name fails the test with
    // that name, but null is still returned to the caller.
    template <typename T>
    T* child(const char* name) {
        T* w = controller->window()->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Returns the title of the preset matrix cell at row and column of the current window.
    QString cellTitle(int row, int column) {
        return child<ButtonMatrix>("mtrPreset")->cellAt(row, column)->text();
    }
    // Stores method as the last used one and record under that method's key. Called before open(),
    // this is how a test gets its own record into a new window.
    void storeLast(int method, const QByteArray& record) {
        defaults->setInteger("LastSettingsMethod", method);
        defaults->setData(QStringLiteral("LastSettingsParamForMethod%1").arg(method), record);
    }

    // Shared by every test and owned by the suite hooks; null outside a suite run.
    static inline lvtest::Step2Job* s_three = nullptr;
    static inline lvtest::Step2Job* s_one = nullptr;
    // Declared before defaults and controller, so it is destroyed after the controller that refers
    // to it.
    platform::NotificationCenter centre;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<ImageAdjustmentController> controller;
};

// Checks the three-photo job against what the window expects: level range, preview size, photo
// count, buffer sizes and profile. It then checks that opening hands the controller that same
// merged buffer and profile.
TEST_F(AdjustmentWindowTest, JobFixtureMatchesWhatNextHandsOver) {
    EXPECT_EQ(s_three->minLevel, -3);
    EXPECT_EQ(s_three->maxLevel, 2);
    EXPECT_EQ(s_three->previewSize, QSize(1200, 800));
    const QVariantMap infos = s_three->document->getLVImageInfosDico();
    EXPECT_EQ(infos.value("CountSourcePhotos").toInt(), 3);
    EXPECT_EQ(infos.value("WidthPreview").toInt(), 1200);
    // Four values per pixel in the merged preview; the aligned photos have three per pixel for
    // each of the three photos.
    EXPECT_EQ(s_three->document->getMergedHdrForPreview().size(), 1200 * 800 * 4);
    EXPECT_EQ(s_three->document->getAlignedPhotosForPreview().size(), 3 * 1200 * 800 * 3);
    EXPECT_FALSE(s_three->profile.isEmpty());
    EXPECT_TRUE(s_one->document->getMetadataDico().isEmpty());

    open(*s_three);
    EXPECT_EQ(controller->hdrImageBuf().constData(),
              s_three->document->getMergedHdrForPreview().constData());  // shared, not copied
    EXPECT_EQ(controller->colorSyncProfileData(), s_three->profile);
    EXPECT_EQ(controller->previewSizeLevel(), 0);
}

// Builds a 320 x 200 job with a moving square, the Adobe profile and resolution 72, then checks
// its ghost mask and dims record. Finally it checks that 0 or 10 photos are refused.
TEST_F(AdjustmentWindowTest, JobFixtureMarksTheMovingSquareAndRefusesBadOptions) {
    lvtest::Step2JobOptions options;
    options.photoSize = QSize(320, 200);  // below every threshold: level 0 is the photos
    options.movingSquare = true;
    options.profile = lvtest::Step2Profile::kAdobe;
    options.resolution = 72;
    const lvtest::Step2Job job = lvtest::make_step2_job(options, *defaults);
    EXPECT_EQ(job.previewSize, QSize(320, 200));
    const QByteArray mask = job.document->getGhostMasksForPreview();
    // One bit per pixel plus one byte: 320 x 200 / 8 + 1 = 8001.
    ASSERT_EQ(mask.size(), 320 * 200 / 8 + 1);
    // Some bytes are zero, so the mask is not all set.
    EXPECT_GT(mask.count('\0'), 0);
    EXPECT_LT(mask.count('\0'), mask.size());  // the square moved: some bits are set
    const std::optional<ImageDimsRecord> dims = image_dims_from_data(job.imageDims);
    ASSERT_TRUE(dims);
    // The resolution given in the options comes back in the dims record's resolutionOrRowLength
    // field.
    EXPECT_EQ(dims->resolutionOrRowLength, 72);
    EXPECT_EQ(dims->iccLength, job.profile.size());

    // Only the photo count changes; the other options set above stay.
    for (int photos : {0, 10}) {
        options.photos = photos;
        EXPECT_THROW(lvtest::make_step2_job(options, *defaults), std::invalid_argument);
    }
}

// Checks the preview area's laid-out size and every named control. Each setting row of each step-2
// method must have a control on that method's tab page, registered under its method and slot.
// Slider rows must also have a text field and the default from setting_default_value.
TEST_F(AdjustmentWindowTest, LaysOutThePreviewAreaAndNamesEveryControl) {
    AdjustmentWindow& window = open(*s_three);
    // The preview area as laid out; the scroll area in it takes the picture's size when the
    // picture is smaller.
    EXPECT_EQ(child<QWidget>("previewArea")->size(), QSize(880, 685));
    EXPECT_EQ(child<QScrollArea>("scrollPreview")->size(), controller->previewSize());
    for (int method : adjust::kStep2Methods) {
        const int tab = window.tabIndexForMethod(method);
        ASSERT_GE(tab, 0) << method;
        QWidget* page = child<QTabWidget>("tabSettings")->widget(tab);
        for (const adjust::SettingControlRow& row : adjust::setting_control_rows(method)) {
            SCOPED_TRACE(row.control);
            QWidget* control = window.findChild<QWidget*>(QLatin1String(row.control));
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(page->isAncestorOf(control));
            const SettingControls* entry = window.controlsFor(method, row.slot);
            ASSERT_NE(entry, nullptr);
            // Only slider rows are compared with the registered entry; other kinds need just an
            // entry.
            if (row.kind == adjust::SettingControlKind::kSlider) {
                EXPECT_EQ(entry->slider.data(), control);
                EXPECT_EQ(entry->slider->defaultValue(),
                          adjust::setting_default_value(method, row.slot));
                EXPECT_NE(entry->textField, nullptr);
            }
        }
    }
    for (const char* name : {"boxLeftSide",
                             "lblHeadingPresets",
                             "lblHeadingSettings",
                             "lblMethodName",
                             "cmbPreset",
                             "btnProcess",
                             "txtRefresh",
                             "boxHelp",
                             "scrollHelp",
                             "tvwHelp",
                             "btnZoomMinus",
                             "btnZoomPlus",
                             "chkShowThumbnails",
                             "btxShowThumbnails",
                             "chkPreview",
                             "btxPreview",
                             "scrollThumbnails",
                             "boxThumbnails",
                             "btnSmoothingVL",
                             "btnSmoothingL",
                             "btnSmoothingM",
                             "btnSmoothingH",
                             "btnSmoothingVH",
                             "chkSmoothingLightMode",
                             "btxSmoothingLightMode",
                             "boxSmoothing",
                             "previewImage"})
        EXPECT_NE(window.findChild<QWidget*>(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(window.controlsFor(7, 0), nullptr);  // logs "nothing for key: Method7"
    // Method 1 has no control registered for slot 3.
    EXPECT_EQ(window.controlsFor(1, 3), nullptr);
    // Once the first preview is rendered, the refresh label is hidden again.
    ASSERT_TRUE(controller->waitForPreview(120000));
    EXPECT_TRUE(child<QLabel>("txtRefresh")->isHidden());
}

// Three photos give the fusion presets, with method 15 current and no cell selected. One photo
// gives other titles, six tabs and method 1 current, with methods 10 and 15 disabled together with
// their buttons.
TEST_F(AdjustmentWindowTest, PresetTitlesTabsAndNameFollowThePhotoCount) {
    open(*s_three);
    // Column by column: the cell in row r of column c takes entry r + 4c.
    EXPECT_EQ(cellTitle(0, 0), "Interior");
    EXPECT_EQ(cellTitle(3, 0), "Detailed");
    EXPECT_EQ(cellTitle(0, 1), "Interior 2");
    EXPECT_EQ(cellTitle(3, 1), "Vibrant");
    // -1 means no cell is selected, even though the current preset name is Interior.
    EXPECT_EQ(child<ButtonMatrix>("mtrPreset")->selectedRow(), -1);
    auto* tabs = child<QTabWidget>("tabSettings");
    // The current tab is identified by its identifier property, which holds the method number as
    // text.
    EXPECT_EQ(tabs->widget(tabs->currentIndex())->property("identifier").toString(), "15");
    EXPECT_EQ(child<QLabel>("lblMethodName")->text(), "Fusion/Interior");
    EXPECT_EQ(controller->curPresetName(), "Interior");
    EXPECT_TRUE(tabs->isTabEnabled(controller->window()->tabIndexForMethod(10)));
    EXPECT_EQ(child<QLineEdit>("txtRealisticSharpness")->text(), "2.0");

    // This replaces the controller, so child() and the lookups below now search the one-photo
    // window.
    open(*s_one);
    EXPECT_EQ(cellTitle(0, 0), "Realistic");
    EXPECT_EQ(cellTitle(2, 0), "Painterly");
    EXPECT_EQ(cellTitle(3, 1), "Photographic");
    tabs = child<QTabWidget>("tabSettings");
    EXPECT_EQ(tabs->count(), 6);
    EXPECT_EQ(tabs->widget(tabs->currentIndex())->property("identifier").toString(), "1");
    EXPECT_EQ(child<QLabel>("lblMethodName")->text(), "Details Enhancer");
    EXPECT_EQ(controller->curPresetName(), "Detailed");
    for (int method : {10, 15}) {
        EXPECT_FALSE(tabs->isTabEnabled(controller->window()->tabIndexForMethod(method)));
        EXPECT_FALSE(child<QPushButton>(method == 10 ? "btnMethod10" : "btnMethod15")->isEnabled());
    }
    EXPECT_TRUE(tabs->isTabEnabled(controller->window()->tabIndexForMethod(4)));
    EXPECT_EQ(child<LVSlider>("sldEnhancerStrength")->value(), 70);
}

// Only the integer 0 starts with the thumbnails hidden. 1 and the text "no" both leave the check
// box and its twin button checked.
TEST_F(AdjustmentWindowTest, ShowPresetThumbnailsZeroStartsWithThemHidden) {
    for (const auto& [value, shown] : {std::pair{QVariant(0), false}, std::pair{QVariant(1), true},
                                       std::pair{QVariant("no"), true}}) {
        SCOPED_TRACE(value.toString().toStdString());
        // Stored before open() so that the new window reads it.
        defaults->setObject("ShowPresetThumbnails", value);
        open(*s_three);
        EXPECT_EQ(child<QCheckBox>("chkShowThumbnails")->isChecked(), shown);
        EXPECT_EQ(child<QPushButton>("btxShowThumbnails")->isChecked(), shown);
    }
}

// Opens method 1 on a stored record holding negative, zero, NaN and 1e30 values, then checks each
// control's text, slider position and lighting-effects state. It then shows edited records without
// storing them.
TEST_F(AdjustmentWindowTest, ControlsShowAStoredRecord) {
    QByteArray record = defaultsOf(1);
    record = withSlot(record, 0, 2.5f);   // one decimal
    record = withSlot(record, 6, -1.0f);  // one decimal, negative
    record = withSlot(record, 8, 0.0f);
    record = withSlot(record, 16, 0.0f);  // lighting-effects mode: check box on
    record = withSlot(record, 5, 2.0f);   // level M
    record = withSlot(record, 2, std::nanf(""));
    record = withSlot(record, 17, 1e30f);
    storeLast(1, record);
    AdjustmentWindow& window = open(*s_three);

    EXPECT_EQ(child<QLineEdit>("txtEnhancerLuminosity")->text(), "2.5");
    // This slider counts in tenths: 2.5 sits at position 25.
    EXPECT_EQ(child<LVSlider>("sldEnhancerLuminosity")->value(), 25);
    EXPECT_EQ(child<QLineEdit>("txtEnhancerMC")->text(), "-1.0");
    // A zero shows with no decimal.
    EXPECT_EQ(child<QLineEdit>("txtEnhancerBrightness")->text(), "0");
    EXPECT_EQ(child<QLineEdit>("txtEnhancerStrength")->text(), "70");
    EXPECT_EQ(child<LVSlider>("sldEnhancerSaturation")->value(), 0);   // NaN: the default
    EXPECT_EQ(child<LVSlider>("sldEnhancerSmoothing")->value(), 100);  // 1e30: the maximum
    EXPECT_EQ(controller->getParamData(), record);                     // the record itself is kept

    // Slot 16 at 0 turns the mode on: both toggles are checked, the smoothing slider and field are
    // hidden, and the five level buttons are shown, enabled and unmarked except for the stored
    // level.
    EXPECT_TRUE(child<QCheckBox>("chkSmoothingLightMode")->isChecked());
    EXPECT_TRUE(child<QPushButton>("btxSmoothingLightMode")->isChecked());
    EXPECT_EQ(child<QPushButton>("btxSmoothingLightMode")->text(), "Lighting Effects");
    EXPECT_TRUE(child<LVSlider>("sldEnhancerSmoothing")->isHidden());
    EXPECT_TRUE(child<QLineEdit>("txtEnhancerSmoothing")->isHidden());
    // Listed by level from 0 to 4, so the stored level 2 must mark btnSmoothingM at index 2.
    const char* levels[] = {"btnSmoothingVH", "btnSmoothingH", "btnSmoothingM", "btnSmoothingL",
                            "btnSmoothingVL"};
    for (int k = 0; k < 5; ++k) {
        auto* button = child<LVAButton>(levels[k]);
        EXPECT_FALSE(button->isHidden()) << levels[k];
        EXPECT_TRUE(button->isEnabled()) << levels[k];
        EXPECT_EQ(button->isSelectedPreset(), k == 2) << levels[k];
    }

    // Slot 16 = 1: the reverse; the look only changes, nothing is stored.
    const QVariantMap before = controller->settingValuesDico();
    // The record is replaced first, and the controls are then redrawn from it.
    controller->updateSettingValuesDicoMethod(1, withSlot(record, 16, 1.0f));
    window.updateAllControlsForMethod(1);
    EXPECT_FALSE(child<QCheckBox>("chkSmoothingLightMode")->isChecked());
    EXPECT_EQ(child<QPushButton>("btxSmoothingLightMode")->text(), "Lighting Effects Mode");
    EXPECT_FALSE(child<LVSlider>("sldEnhancerSmoothing")->isHidden());
    EXPECT_TRUE(child<LVSlider>("sldEnhancerSmoothing")->isEnabled());
    for (const char* name : levels)
        EXPECT_TRUE(child<LVAButton>(name)->isHidden()) << name;

    // A level outside 0 to 4, or not finite, marks no button.
    for (float level : {7.0f, -1e30f, std::nanf("")}) {
        // The record still has slot 16 at 0, so the level buttons stay shown while each bad level
        // is tried.
        controller->updateSettingValuesDicoMethod(1, withSlot(record, 5, level));
        window.updateAllControlsForMethod(1);
        for (const char* name : levels)
            EXPECT_FALSE(child<LVAButton>(name)->isSelectedPreset()) << name << " " << level;
    }
    (void)before;
}

// enableSettings(false) must turn off every registered slider, text field and check box, as well
// as the smoothing, preset, zoom and Process controls; enableSettings(true) must turn them all
// back on.
TEST_F(AdjustmentWindowTest, EnableSettingsNoDisablesEveryControl) {
    AdjustmentWindow& window = open(*s_three);
    window.enableSettings(false);
    QList<QWidget*> controls;
    // Gathers every entry of every slot group, leaving out members an entry does not have.
    for (const auto& slotControls : window.settingControlsDico())
        for (const SettingControls& c : slotControls) {
            if (c.slider) controls << c.slider;
            if (c.textField) controls << c.textField;
            if (c.checkBox) controls << c.checkBox;
        }
    for (const char* name : {"btnSmoothingVL", "btnSmoothingL", "btnSmoothingM", "btnSmoothingH",
                             "btnSmoothingVH", "btxSmoothingLightMode", "mtrPreset", "cmbPreset",
                             "btnZoomMinus", "btnZoomPlus", "btnProcess"})
        controls << child<QWidget>(name);
    for (QWidget* w : controls)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    window.enableSettings(true);
    for (QWidget* w : controls)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

// A bulk update for method 4 makes it the current method and shows its new slot 0 value. The
// preview it asks for ends with the refresh label hidden.
TEST_F(AdjustmentWindowTest, HandleBulkSettingsUpdateShowsTheMethodsRecord) {
    AdjustmentWindow& window = open(*s_three);
    // 85 written into slot 0 of method 4's defaults shows as the integer text 85.
    controller->updateSettingValuesDicoMethod(4, withSlot(defaultsOf(4), 0, 85.0f));
    window.handleBulkSettingsUpdateForMethod(4);
    EXPECT_EQ(controller->curMethod(), 4);
    EXPECT_EQ(child<QLineEdit>("txtTM4Param0")->text(), "85");
    ASSERT_TRUE(controller->waitForPreview(120000));
    EXPECT_TRUE(child<QLabel>("txtRefresh")->isHidden());
}

// The modal loop, with timers doing the clicking: Process and the close control end it;
// Escape, on the window or in a text field, does not.
TEST_F(AdjustmentWindowTest, RunModalEndsWithProcessOrCloseNeverEscape) {
    open(*s_three);
    // The timer fires inside runModal's loop, so the click lands while the window is modal.
    QTimer::singleShot(
        0, [&] { QTest::mouseClick(child<QPushButton>("btnProcess"), Qt::LeftButton); });
    // Process ends the loop with 1 and hides the window, and it stores no top-left position.
    EXPECT_EQ(controller->runModal(), 1);
    EXPECT_FALSE(defaults->contains("WindowTopLeftImageAdjustment"));
    EXPECT_FALSE(controller->window()->isVisible());

    // Closing ends the loop with 0 and stores the window size as two floats, plus the top-left
    // position.
    QTimer::singleShot(0, [&] { controller->window()->close(); });
    EXPECT_EQ(controller->runModal(), 0);
    const QVariantList size = defaults->arrayForKey("WindowSizeImageAdjustment").value();
    EXPECT_EQ(size, (QVariantList{QVariant(float(controller->window()->width())),
                                  QVariant(float(controller->window()->height()))}));
    EXPECT_TRUE(defaults->contains("WindowTopLeftImageAdjustment"));

    // Removing the size key lets the third run show that the size is written again after the
    // Escapes.
    defaults->remove("WindowSizeImageAdjustment");
    bool shownAfterEscape = false;
    QTimer::singleShot(0, [&] {
        // Escape goes first to a text field, when the window has one, and then to the window
        // itself.
        auto* field = controller->window()->findChildren<QLineEdit*>().value(0);
        QTest::keyClick(field ? static_cast<QWidget*>(field) : controller->window(),
                        Qt::Key_Escape);
        QTest::keyClick(controller->window(), Qt::Key_Escape);
        // Pending events run first, so a close caused by Escape would already have hidden the
        // window.
        QCoreApplication::processEvents();
        shownAfterEscape = controller->window()->isVisible();
        // The test closes the window itself, which ends the loop with 0.
        controller->window()->close();
    });
    EXPECT_EQ(controller->runModal(), 0);
    EXPECT_TRUE(shownAfterEscape);
    EXPECT_TRUE(defaults->contains("WindowSizeImageAdjustment"));
}

// A close request while a thumbnail batch is counted as running is refused and only noted in
// needToClose. Once the counter is back to 0, a later close goes through.
TEST_F(AdjustmentWindowTest, CloseWhileThumbnailsAreComputedIsRefused) {
    open(*s_three);
    // The window's own batch first: its end would take the counter set here back.
    ASSERT_TRUE(controller->waitForThumbnails(600000));
    // Marks a batch as running by hand, after the window's own batch has ended.
    controller->setThumbRefreshingInProgress(1);
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
        controller->window()->close();
        // Still visible right after close(), because the request was refused.
        stillOpen = controller->window()->isVisible();
        // The thumbnail batch ends and closes the window itself.
        controller->setThumbRefreshingInProgress(0);
        controller->window()->close();
    });
    EXPECT_EQ(controller->runModal(), 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(controller->needToClose());
}

// After step 3 is cancelled, step 1 shows the same controller again.
TEST_F(AdjustmentWindowTest, ASecondRunShowsTheSameSettings) {
    open(*s_three);
    // clickProcess ends the loop with 1, as a click on Process does.
    QTimer::singleShot(0, [&] { controller->clickProcess(); });
    ASSERT_EQ(controller->runModal(), 1);
    // Slot 1 of method 15 set to 3.5, which the second run's field must show.
    controller->updateSettingValuesDicoMethod(15, withSlot(defaultsOf(15), 1, 3.5f));
    controller->window()->updateAllControlsForMethod(15);
    const QByteArray kept = controller->getParamData();
    // The same document is handed over again before the second run.
    controller->pointToLVDocInfo(s_three->document.get());
    QString shown;
    // Read inside the second loop, while its window is up.
    QTimer::singleShot(0, [&] {
        shown = child<QLineEdit>("txtRealisticHL")->text();
        controller->clickProcess();
    });
    ASSERT_EQ(controller->runModal(), 1);
    EXPECT_EQ(shown, "3.5");
    EXPECT_EQ(controller->curMethod(), 15);
    EXPECT_EQ(controller->getParamData(), kept);
    EXPECT_EQ(controller->curPresetName(), "Interior");
}

}  // namespace
