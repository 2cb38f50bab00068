/*
 * Drives the step-2 window's hover help by sending enter and leave events straight to controls and
 * reading the text of the window's tvwHelp label. Each test opens a controller on the fixture's
 * three-photo or one-photo job through open(), and the fixture's TearDown drops that controller.
 * The tests check each row's help text and the key the preset buttons are registered under, which
 * depends on the photo count. They also check that hovering does nothing once the registrations
 * are removed or the controller is gone.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/setting_controls.h"
#include "adjust/string_utils.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "tests/adjust/small_step2_jobs.h"
#include "tests/platform/gui_application.h"
#include "tests/support/step2_job.h"
#include "tests/support/temp_dir.h"

namespace {

// QCoreApplication::sendEvent delivers the event synchronously, so the label is already updated
// when this returns, with no event loop run. The point (2, 2) is in the widget's own coordinates.
void enter(QWidget* w) {
    const QPointF inside(2, 2);
    QEnterEvent event(inside, inside, w->mapToGlobal(inside));
    QCoreApplication::sendEvent(w, &event);
}

void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

// The step-2 window on small jobs of three photos and of one.
class Step2HelpTest : public lvtest::SmallStep2JobsTest {
  protected:
    AdjustmentWindow& open(const lvtest::Step2Job& job) {
        controller =
            std::make_unique<ImageAdjustmentController>(*defaults, centre, [] { return 2LL; });
        lvtest::setup_step2_controller(*controller, job);
        return *controller->window();
    }
    QString help() { return controller->window()->findChild<QLabel*>("tvwHelp")->text(); }

    // The centre is declared in this class while the controller belongs to the base fixture.
    // TearDown resets the controller before any member is destroyed, so the centre outlives it.
    platform::NotificationCenter centre;
};

TEST_F(Step2HelpTest, EnteringAControlShowsItsRowsHelpAndLeavingEmptiesTheBox) {
    AdjustmentWindow& w = open(*s_bracket);
    const StringUtils strings;

    // Every row's controls show the row's help.
    for (int method : adjust::kStep2Methods) {
        for (const adjust::SettingControlRow& row : adjust::setting_control_rows(method)) {
            const SettingControls* c = w.controlsFor(method, row.slot);
            // A row without a setting name has no help key to compare against.
            if (!row.settingName) continue;
            const QString key = QLatin1String(row.settingName);
            QString expected = strings.contextualHelpFor(key);
            // For these two keys the expected text is the help without its last sentence.
            if (key == "Luminosity" || key == "ColorTemperature")
                expected = strings.removeLastSentenceFrom(expected);
            // A row may lack any of the three controls; the null ones are skipped.
            for (QWidget* control : {static_cast<QWidget*>(c->slider.data()),
                                     static_cast<QWidget*>(c->textField.data()),
                                     static_cast<QWidget*>(c->checkBox.data())}) {
                if (!control) continue;
                SCOPED_TRACE(control->objectName().toStdString());
                enter(control);
                EXPECT_EQ(help(), expected);
                EXPECT_FALSE(help().isEmpty());
                leave(control);
                // Leaving must empty the box, so each following enter is checked against an empty
                // label.
                EXPECT_EQ(help(), QString());
            }
        }
    }

    // The texts themselves.
    enter(w.controlsFor(1, 1)->textField);
    EXPECT_EQ(help(),
              "Strength affects the amount of enhancement given to contrast and detail in the "
              "image. A value of 100 gives the greatest enhancement. Moving the slider to the "
              "left gives a more natural effect. The default value is 70.");
    // A new enter replaces the text without a leave before it.
    enter(w.controlsFor(1, 0)->slider);
    EXPECT_TRUE(
        help().endsWith("Moving to the left has the opposite effect, giving a more "
                        "'natural' look."))
        << help().toStdString();
    enter(w.controlsFor(2, 12)->slider);
    EXPECT_EQ(help(), *strings.contextualHelpEnglish("ColorTemperature"));

    // The preset buttons have no text: entering them empties the box.
    auto* presets = w.findChild<QWidget*>("mtrPreset");
    // With three photos the preset buttons are registered only under the bracketed key.
    EXPECT_EQ(w.firstTrackedView("PresetButtonsBracketed"), presets);
    EXPECT_EQ(w.firstTrackedView("PresetButtonsSinglePhoto"), nullptr);
    enter(presets);
    EXPECT_EQ(help(), QString());
}

TEST_F(Step2HelpTest, OnePhotoRegistersThePresetsAsSinglePhoto) {
    AdjustmentWindow& w = open(*s_single);
    // With one photo the preset buttons are registered under the single-photo key instead.
    EXPECT_EQ(w.firstTrackedView("PresetButtonsSinglePhoto"), w.findChild<QWidget*>("mtrPreset"));
    EXPECT_EQ(w.firstTrackedView("PresetButtonsBracketed"), nullptr);
    // The first control registered under a key shared by several rows is the first row's.
    EXPECT_EQ(w.firstTrackedView("Saturation"), w.controlsFor(1, 2)->slider);
}

TEST_F(Step2HelpTest, NoHoverCallOutlivesTheRegistrationsOrTheController) {
    AdjustmentWindow& w = open(*s_bracket);
    LVSlider* strength = w.controlsFor(1, 1)->slider;
    enter(strength);
    ASSERT_FALSE(help().isEmpty());
    leave(strength);

    // Removing the registrations ends every call.
    w.removeTrackingForDisplayHelp();
    EXPECT_EQ(w.firstTrackedView("Strength"), nullptr);
    enter(strength);
    EXPECT_EQ(help(), QString());
    // Once the registrations are gone, there is no tracking area left for this view, and the call
    // returns false.
    EXPECT_FALSE(w.disableTrackingAreaForView(strength, 0));

    // Registered again, a control kept past the controller's end calls nothing (ASan sees a
    // call into the destroyed window).
    w.createTrackingForDisplayHelp();
    // The text field is taken out of the window's widget tree so that it survives the controller's
    // reset. From here the unique_ptr owns it and deletes it at the test's end.
    std::unique_ptr<QWidget> kept(w.controlsFor(2, 1)->textField.data());
    kept->setParent(nullptr);
    enter(kept.get());
    ASSERT_FALSE(help().isEmpty());
    // The controller is now null, so help() cannot be called. These events carry no expectation:
    // any call into the destroyed window shows up under ASan.
    controller.reset();
    enter(kept.get());
    leave(kept.get());
}

}  // namespace
