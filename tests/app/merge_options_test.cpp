// The merge-options dialog on the offscreen platform, over a defaults file of its own: what it
// opens with, what OK stores and what every other way out leaves alone, where it opens beside
// the step-1 window, and the hover help. Modal loops are ended by queued clicks and keys.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <QCheckBox>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "adjust/custom_controls.h"
#include "adjust/string_utils.h"
#include "adjust/vexo_misc_utils.h"
#include "app/merge_options.h"
#include "platform/defaults.h"
#include "tests/app/gui_defaults_fixture.h"
#include "tests/platform/gui_application.h"
#include "tests/support/temp_dir.h"

namespace lvtest_app {
namespace {

// Each test builds a MergeOptions over the fixture's defaults through loaded(), which hands it the
// step-1 frame before loadWindow so placement can use it. Tests that need the modal result queue a
// zero-delay single shot on the dialog before exec(), so the queued clicks run inside exec's event
// loop and exec returns the code they produce. Stored results are read back with dictionaryForKey
// and compared as whole maps, so an extra or missing entry fails. Hover help is driven by Enter
// and Leave events sent straight to the controls, with no real cursor involved.
const QString kAlign = QStringLiteral("AlignmentSettingsV3");
const QString kGhost = QStringLiteral("GhostRemovalSettings");

// Builds the two-entry alignment map in the shape the dialog stores it; alignment(1, 1) is what OK
// writes when nothing was stored and nothing changed.
QVariantMap alignment(int need, int crop) {
    return {{"NeedAlignment", need}, {"Crop", crop}};
}
// Builds the ghost-removal map; the cases expect strength 50 for the untouched Medium, 20 for
// index 0 and 80 for index 4.
QVariantMap ghost(int need, int strength) {
    return {{"NeedGhostRemoval", need}, {"DeghostingStrength", strength}};
}

// The event carries local point (1, 1) and that point mapped to global coordinates, and is sent
// synchronously, so it reaches the widget on the offscreen platform where no pointer ever moves.
void hover(QWidget* w) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
    QCoreApplication::sendEvent(w, &enter);
}
// Counterpart of hover: a bare Leave event, delivered synchronously.
void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

// The active WindowText colour is what the dialog changes to grey out or light the deghosting
// label.
QColor textColour(const QWidget* w) {
    return w->palette().color(QPalette::Active, QPalette::WindowText);
}

class MergeOptionsTest : public GuiDefaultsTest {
  protected:
    void SetUp() override { GuiDefaultsTest::SetUp(); }
    // The defaults object is released before the base teardown runs.
    void TearDown() override {
        defaults.reset();
        GuiDefaultsTest::TearDown();
    }

    /// A loaded dialog (not shown).
    std::unique_ptr<MergeOptions> loaded(const QRectF& step1Frame = QRectF()) {
        // The step-1 frame is set before loadWindow because the placement is applied there; the
        // default empty QRectF leaves the dialog where its layout puts it, as the placement test
        // checks.
        auto dialog = std::make_unique<MergeOptions>(*defaults);
        dialog->setStep1WindowFrame(step1Frame);
        dialog->loadWindow();
        return dialog;
    }
};

TEST_F(MergeOptionsTest, OpensWithTheStoredAlignmentAndOkStoresTheChoices) {
    enum { Off = 0, On = 1 };
    // Each case gives what is stored under the alignment key before loading, the states expected
    // on opening, an optional action run in the modal loop before OK, and the two maps expected
    // afterwards. With align off, crop shows checked and disabled and is stored as 1. In the
    // hand-edited rows anything that is not a number counts as absent and takes the layout's
    // default, on; a number turns its box on unless it is zero, so NeedAlignment 7 is stored back
    // as 1, 0.0 gives off, and a Crop of 1e30 counts as absent.
    struct Case {
        const char* name;
        std::optional<QVariant> stored;  // "AlignmentSettingsV3"; nothing: absent
        int align, crop;
        bool cropEnabled;
        std::function<void(MergeOptions&)> act;
        QVariantMap alignStored, ghostStored;
    } cases[] = {
        {"align off, crop off",
         QVariant(alignment(0, 0)),
         Off,
         On,
         false,
         {},
         alignment(0, 1),
         ghost(0, 50)},
        {"align on, crop off",
         QVariant(alignment(1, 0)),
         On,
         Off,
         true,
         {},
         alignment(1, 0),
         ghost(0, 50)},
        {"nothing stored: the layout's states",
         std::nullopt,
         On,
         On,
         true,
         {},
         alignment(1, 1),
         ghost(0, 50)},
        {"ghost box on at Very Strong", std::nullopt, On, On, true,
         [](MergeOptions& d) {
             // Here the box is clicked before index 4 is chosen, and in the next case index 0 is
             // chosen before the click: either way the stored strength follows the combo at the
             // moment of OK.
             d.chkGhost->click();
             d.cmbDeghosting->setCurrentIndex(4);
         },
         alignment(1, 1), ghost(1, 80)},
        {"Very Mild with the ghost box on", std::nullopt, On, On, true,
         [](MergeOptions& d) {
             d.cmbDeghosting->setCurrentIndex(0);
             d.chkGhost->click();
         },
         alignment(1, 1), ghost(1, 20)},
        {"the user turns align off", QVariant(alignment(1, 0)), On, Off, true,
         [](MergeOptions& d) { d.chkAlign->click(); }, alignment(0, 1), ghost(0, 50)},
        // A hand-edited file: what is not a number is absent; any other number turns a box on.
        {"a string in place of the dictionary",
         QVariant(QStringLiteral("0")),
         On,
         On,
         true,
         {},
         alignment(1, 1),
         ghost(0, 50)},
        {"entries that are not numbers",
         QVariant(QVariantMap{{"NeedAlignment", "0"}, {"Crop", QVariantList{0}}}),
         On,
         On,
         true,
         {},
         alignment(1, 1),
         ghost(0, 50)},
        {"NeedAlignment 7, Crop beyond 64 bits",
         QVariant(QVariantMap{{"NeedAlignment", 7}, {"Crop", 1e30}}),
         On,
         On,
         true,
         {},
         alignment(1, 1),
         ghost(0, 50)},
        {"NeedAlignment 0.0, the largest unsigned 64-bit Crop",
         QVariant(
             QVariantMap{{"Crop", std::numeric_limits<qulonglong>::max()}, {"NeedAlignment", 0.0}}),
         Off,
         On,
         false,
         {},
         alignment(0, 1),
         ghost(0, 50)},
    };
    // Every case starts with neither key stored and a fresh dialog; the previous case's dialog is
    // destroyed when its unique_ptr is replaced.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->remove(kAlign);
        defaults->remove(kGhost);
        // setObject rather than setDictionary, so that a string or a malformed map can be stored
        // under the key.
        if (c.stored) defaults->setObject(kAlign, *c.stored);
        auto dialog = loaded();
        EXPECT_EQ(dialog->chkAlign->isChecked(), c.align == On);
        EXPECT_EQ(dialog->chkCrop->isChecked(), c.crop == On);
        EXPECT_EQ(dialog->chkCrop->isEnabled(), c.cropEnabled);
        EXPECT_FALSE(dialog->chkGhost->isChecked());
        // Index 2 is Medium; the stored ghost settings are not read, so every case opens there.
        EXPECT_EQ(dialog->cmbDeghosting->currentIndex(), 2);
        // Queued with the dialog as context, so it runs only once exec's loop is spinning; c and
        // dialog are captured by reference and outlive it because exec does not return before the
        // click.
        QTimer::singleShot(0, dialog.get(), [&] {
            if (c.act) c.act(*dialog);
            dialog->btnOK->click();
        });
        EXPECT_EQ(dialog->exec(), 1);
        // After OK both buttons are left disabled.
        EXPECT_FALSE(dialog->btnOK->isEnabled());
        EXPECT_FALSE(dialog->btnCancel->isEnabled());
        // OK writes both keys even when nothing was stored or changed, e.g. the absent-key case
        // stores NeedAlignment 1 and Crop 1 and ghost removal off at 50.
        EXPECT_EQ(defaults->dictionaryForKey(kAlign), c.alignStored);
        EXPECT_EQ(defaults->dictionaryForKey(kGhost), c.ghostStored);
    }
}

TEST_F(MergeOptionsTest, CancelTheCloseControlAndEscapeEndWithZeroAndStoreNothing_fault1) {
    const std::pair<const char*, std::function<void(MergeOptions&)>> ways[] = {
        {"Cancel", [](MergeOptions& d) { d.btnCancel->click(); }},
        {"close control", [](MergeOptions& d) { d.close(); }},
        {"Escape", [](MergeOptions& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    // The one stored alignment map that every way out must leave as is; the ghost key is never
    // stored here, so its absence shows nothing was written.
    defaults->setDictionary(kAlign, alignment(1, 0));
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        auto dialog = loaded();
        // The queued clicks flip both the align and ghost boxes before leaving, so any store on
        // the way out would show in the maps checked below.
        QTimer::singleShot(0, dialog.get(), [&, way = way] {
            dialog->chkAlign->click();
            dialog->chkGhost->click();
            way(*dialog);
        });
        // Each way out ends the loop with 0 and hides the dialog.
        EXPECT_EQ(dialog->exec(), 0);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(defaults->dictionaryForKey(kAlign), alignment(1, 0));
        EXPECT_FALSE(defaults->contains(kGhost));
    }
}

TEST_F(MergeOptionsTest, StrengthIsLiveOnlyWithTheGhostBoxOnAndAlwaysOpensAtMedium) {
    // The stored ghost settings are not read back.
    defaults->setDictionary(kGhost, ghost(1, 80));
    auto dialog = loaded();
    EXPECT_FALSE(dialog->chkGhost->isChecked());
    // Medium despite the stored strength 80, since the ghost map is not read back.
    EXPECT_EQ(dialog->cmbDeghosting->currentText(), "Medium");
    EXPECT_EQ(dialog->cmbDeghosting->count(), 5);
    EXPECT_EQ(dialog->cmbDeghosting->itemText(0), "Very Mild");
    EXPECT_EQ(dialog->cmbDeghosting->itemText(4), "Very Strong");
    EXPECT_EQ(dialog->cmbDeghosting->lvaPopupType(), 132);
    // While the ghost box is off the strength combo is disabled and its label drawn at grey 150;
    // turning the box on enables it and lights the label at 210, and the second click checks the
    // way back.
    EXPECT_FALSE(dialog->cmbDeghosting->isEnabled());
    EXPECT_EQ(textColour(dialog->lblDeghostingLabel), adjust::greyOf256(150));
    dialog->chkGhost->click();
    EXPECT_TRUE(dialog->cmbDeghosting->isEnabled());
    EXPECT_EQ(textColour(dialog->lblDeghostingLabel), adjust::greyOf256(210));
    dialog->chkGhost->click();
    EXPECT_FALSE(dialog->cmbDeghosting->isEnabled());
    EXPECT_EQ(textColour(dialog->lblDeghostingLabel), adjust::greyOf256(150));
    // Crop follows align both ways; turned off, align leaves crop checked.
    dialog->chkCrop->click();
    EXPECT_FALSE(dialog->chkCrop->isChecked());
    // Turning align off checks crop again and disables it, even though the user had just unchecked
    // it; turning align back on only re-enables it.
    dialog->chkAlign->click();
    EXPECT_TRUE(dialog->chkCrop->isChecked());
    EXPECT_FALSE(dialog->chkCrop->isEnabled());
    dialog->chkAlign->click();
    EXPECT_TRUE(dialog->chkCrop->isEnabled());
}

TEST_F(MergeOptionsTest, OpensBesideTheStepOneWindowInsideTheScreen) {
    // Placement alone, on a screen whose available area starts below a 24-point bar.
    const QRectF screen(0, 24, 1280, 776);
    const QSizeF size(440, 300);
    // Traced with the 440 x 300 size: case one puts x at 900 − 0.8 × 440 = 548 and y at 200 − 20 =
    // 180. In case two that x, 928, would push the right edge to 1368, past 1280, so x is clamped
    // to 1280 − 440 − 10 = 830. In case three y would be 30 − 20 = 10, above the available top 24,
    // so it is clamped to 24 + 10 = 34.
    struct Case {
        const char* name;
        QRectF step1;
        QPointF at;
    } cases[] = {
        {"in the middle: 0.8 of the width over its right edge, 20 above its top",
         {100, 200, 800, 500},
         {900 - 352, 180}},
        {"at the right edge: 10 inside the screen", {780, 200, 500, 400}, {1280 - 440 - 10, 180}},
        {"near the top: 10 below the screen's top", {100, 30, 600, 400}, {700 - 352, 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MergeOptions::placementFor(c.step1, size, screen), c.at);
    }

    // The dialog itself, on the test's screen.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // The step-1 frame is flush with the available area's right edge and only 5 below its top, so
    // both clamps act: the dialog's frame must end 10 inside the right edge and start 10 below the
    // top.
    const QRectF atRightEdge(avail.x() + avail.width() - 500, avail.y() + 5, 500, 300);
    auto dialog = loaded(atRightEdge);
    const QRect frame = dialog->frameGeometry();
    EXPECT_EQ(frame.x() + frame.width(), avail.x() + avail.width() - 10);
    EXPECT_EQ(frame.y(), avail.y() + 10);
    // Without a step-1 window the dialog stays where the layout leaves it.
    EXPECT_FALSE(loaded()->testAttribute(Qt::WA_Moved));
}

TEST_F(MergeOptionsTest, HoverShowsEachControlsHelpAndLeavingEmptiesIt) {
    auto dialog = loaded();
    hover(dialog->chkGhost);
    EXPECT_EQ(dialog->txtHelp->text(),
              "Check this option only if your scene includes objects that moved between the "
              "bracketed shots. Otherwise, leave it unchecked, as removing elements from the "
              "scene lowers the quality of the merged image.");
    // The strength keeps its whole text, two blanks after its first full stop included.
    const QString strength = StringUtils().contextualHelpEnglish("DeghostingStrength2").value();
    ASSERT_TRUE(strength.contains(".  "));
    // The combo and its label are both hover targets and both show the same strength text.
    for (QWidget* w : {static_cast<QWidget*>(dialog->cmbDeghosting),
                       static_cast<QWidget*>(dialog->lblDeghostingLabel)}) {
        hover(w);
        EXPECT_EQ(dialog->txtHelp->text(), strength);
    }
    // Only the ghost keys are cut: the align box shows both its paragraphs.
    hover(dialog->chkAlign);
    // The align box shows the full contextual help, whose two paragraphs are separated by a blank
    // line.
    EXPECT_EQ(dialog->txtHelp->text(), StringUtils().contextualHelpFor("AlignImages"));
    EXPECT_TRUE(dialog->txtHelp->text().contains("\n\n"));
    // Leaving a control empties the help rather than keeping its text.
    leave(dialog->chkAlign);
    EXPECT_EQ(dialog->txtHelp->text(), "");
    // A key without text changes nothing; the step-2 strength key is cut like the ghost box.
    hover(dialog->chkCrop);
    const QString crop = dialog->txtHelp->text();
    // Neither an unknown key nor an empty one blanks the help: the crop text stays.
    dialog->mouseEntered("NoSuchControl");
    dialog->mouseEntered(QString());
    EXPECT_EQ(dialog->txtHelp->text(), crop);
    // Only the first paragraph of the step-2 key is shown, hence no newline and the opening
    // sentence at the start.
    dialog->mouseEntered("DeghostingStrength");
    EXPECT_FALSE(dialog->txtHelp->text().contains("\n"));
    EXPECT_TRUE(dialog->txtHelp->text().startsWith("Deghosting sets how"));
}

}  // namespace
}  // namespace lvtest_app
