// The preferences window on the offscreen platform, over a defaults file of its own: what it
// opens with from stored and hand-edited values (writing nothing), what each change stores,
// the Defaults button, and the window the application opens from its menu and from step 1.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"
#include "app/pref_controller.h"
#include "app/window_menus.h"
#include "platform/defaults.h"
#include "tests/app/delegate_fixture.h"
#include "tests/platform/gui_application.h"
#include "tests/support/temp_dir.h"

namespace lvtest_app {
namespace {

// Drives PrefController over a per-test defaults file and checks the five keys it reads and
// writes: the skip flag, the alignment map, the ghost map, the noise-reduction map and the refresh
// flag. shown() condenses the controls into one Shown value, so each case compares a single struct
// that operator<< prints on failure. Opening tests compare the file's bytes before and after
// construction plus a synchronize, proving that opening writes nothing; change tests reopen the
// file in a second Defaults, reading what a later run would see. The last test goes through the
// application delegate, which reuses one window for the step-1 button and the menu item.
const QString kSkip = QStringLiteral("SkipMergeOptions");
const QString kAlign = QStringLiteral("AlignmentSettingsV3");
const QString kGhost = QStringLiteral("GhostRemovalSettings");
const QString kNR = QStringLiteral("NoiseReductionSettingsV3");
const QString kRefresh = QStringLiteral("RefreshContinuously");

// The alignment map as the preferences store it; alignment(1, 1) is the pair for behaviour index 0
// and for skip off.
QVariantMap alignment(int need, int crop) {
    return {{"NeedAlignment", need}, {"Crop", crop}};
}
// The noise-reduction map; (2, 0) is what a change stores when the pop-ups were left at their
// defaults.
QVariantMap noiseReduction(int need, int where) {
    return {{"NeedNoiseReduction", need}, {"NoiseReductionWhere", where}};
}

/// The user picks item index of popUp.
void choose(LVAPopUpButton* popUp, int index) {
    // The index is set first and activated is then emitted by hand, so whatever is connected to
    // activated runs as on a real pick and reads the new index.
    popUp->setCurrentIndex(index);
    emit popUp->activated(index);
}

/// What the window shows.
struct Shown {
    bool skip;
    int behaviour, needNR, whereNR;
    bool refresh;
    // behaviourEnabled follows the skip box; whereEnabled goes off when the need pop-up is at
    // index 1.
    bool behaviourEnabled, whereEnabled;
    // Member-wise equality over all seven fields, which EXPECT_EQ needs.
    bool operator==(const Shown&) const = default;
};
// Lets gtest print a Shown on failure; the two enabled flags are written next to each other, so
// "10" means behaviour enabled and where disabled.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{skip " << s.skip << ", behaviour " << s.behaviour << ", NR " << s.needNR
              << ", where " << s.whereNR << ", refresh " << s.refresh << ", enabled "
              << s.behaviourEnabled << s.whereEnabled << "}";
}
Shown shown(const PrefController& p) {
    return {p.chkSkipMergeOptionsDialog->isChecked(),
            p.cmbBehaviourMergeOptions->currentIndex(),
            p.cmbPrefNeedNR->currentIndex(),
            p.cmbPrefWhereNR->currentIndex(),
            p.chkRefreshContinuously->isChecked(),
            p.cmbBehaviourMergeOptions->isEnabled(),
            p.cmbPrefWhereNR->isEnabled()};
}
// What empty defaults show: skip on, behaviour index 0, need index 2, where index 0, refresh off
// and both pop-ups enabled.
const Shown kDefaults{true, 0, 2, 0, false, true, true};

class PreferencesTest : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        // The application object is created before any widget the tests build.
        lvtest::guiApplication();
        TempDirTest::SetUp();
        file = QString::fromStdString(path("defaults.ini"));
        defaults = std::make_unique<platform::Defaults>(file);
    }
    void TearDown() override {
        // The defaults object is released before the base teardown runs.
        defaults.reset();
        TempDirTest::TearDown();
    }
    QByteArray fileBytes() const {
        QFile f(file);
        // An absent or unreadable file reads as empty bytes, so a file that was never created
        // compares equal before and after.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString file;
    std::unique_ptr<platform::Defaults> defaults;
};

TEST_F(PreferencesTest, OpensFromTheStoredKeysAndWritesNothing) {
    // In the rows below, behaviour index 0, 1 and 2 stand for align with crop, align without crop
    // and no alignment. Skip shows checked when the key is absent or not a number, and unchecked
    // for 0 and for 5, which also disables behaviour. A NeedNoiseReduction outside the pop-up's
    // items falls back to index 2 while the where entry is still taken, and refresh is on for any
    // nonzero number, 0.5 included.
    struct Case {
        const char* name;
        std::function<void(platform::Defaults&)> store;
        Shown expected;
    } cases[] = {
        {"empty defaults", {}, kDefaults},
        {"skip 0",
         [](auto& d) { d.setInteger("SkipMergeOptions", 0); },
         {false, 0, 2, 0, false, false, true}},
        {"skip 5",
         [](auto& d) { d.setInteger("SkipMergeOptions", 5); },
         {false, 0, 2, 0, false, false, true}},
        {"skip as text that is no number: absent",
         [](auto& d) { d.setString("SkipMergeOptions", "yes"); }, kDefaults},
        {"align without crop",
         [](auto& d) { d.setDictionary("AlignmentSettingsV3", alignment(1, 0)); },
         {true, 1, 2, 0, false, true, true}},
        {"no alignment",
         [](auto& d) { d.setDictionary("AlignmentSettingsV3", alignment(0, 0)); },
         {true, 2, 2, 0, false, true, true}},
        {"crop 0 alone",
         [](auto& d) {
             // Crop 0 with NeedAlignment missing reads as align without crop, behaviour 1.
             d.setDictionary("AlignmentSettingsV3", {{"Crop", 0}});
         },
         {true, 1, 2, 0, false, true, true}},
        {"alignment as a string", [](auto& d) { d.setString("AlignmentSettingsV3", "0"); },
         kDefaults},
        {"alignment entries beyond 64 bits or not numbers",
         [](auto& d) {
             // NeedAlignment beyond 64 bits and a text Crop both read as absent, which gives
             // behaviour 0.
             d.setDictionary("AlignmentSettingsV3", {{"NeedAlignment", 1e300}, {"Crop", "0"}});
         },
         kDefaults},
        {"never, all photos",
         [](auto& d) { d.setDictionary("NoiseReductionSettingsV3", noiseReduction(1, 2)); },
         {true, 0, 1, 2, false, true, false}},
        {"NeedNoiseReduction 7: the default",
         [](auto& d) { d.setDictionary("NoiseReductionSettingsV3", noiseReduction(7, 1)); },
         {true, 0, 2, 1, false, true, true}},
        {"negative and beyond 64 bits",
         [](auto& d) {
             // Need −1 lies outside the items and where −1e30 cannot be read, so both show their
             // defaults.
             d.setDictionary("NoiseReductionSettingsV3",
                             {{"NeedNoiseReduction", -1}, {"NoiseReductionWhere", -1e30}});
         },
         kDefaults},
        {"noise reduction as an array",
         [](auto& d) {
             // An array in place of the map counts as absent.
             d.setArray("NoiseReductionSettingsV3", {0, 2});
         },
         kDefaults},
        {"refresh 1",
         [](auto& d) { d.setInteger("RefreshContinuously", 1); },
         {true, 0, 2, 0, true, true, true}},
        {"refresh 0.5",
         [](auto& d) { d.setDouble("RefreshContinuously", 0.5); },
         {true, 0, 2, 0, true, true, true}},
    };
    // Every case starts with no file at all and a fresh Defaults; what a case stores is flushed so
    // the file exists before its bytes are taken.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.reset();
        QFile::remove(file);
        defaults = std::make_unique<platform::Defaults>(file);
        if (c.store) {
            c.store(*defaults);
            ASSERT_TRUE(defaults->synchronize());
        }
        const QByteArray before = fileBytes();
        PrefController preferences(*defaults);
        EXPECT_EQ(shown(preferences), c.expected);
        // The behaviour label is lit at 210 with skip on and greyed at 150 with skip off.
        EXPECT_EQ(preferences.lblBehaviour->palette().color(QPalette::WindowText),
                  adjust::greyOf256(c.expected.skip ? 210 : 150));
        // Flushed again after the window opened: unchanged bytes, and no file at all when nothing
        // was stored, show that opening writes nothing.
        defaults->synchronize();
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(QFile::exists(file), bool(c.store));
    }
}

TEST_F(PreferencesTest, EachChangeStoresAllFiveKeysFromTheControls) {
    struct Case {
        const char* name;
        std::function<void(PrefController&)> act;
        QVariantMap align;
        QVariantMap nr;
        // Any single change writes all five keys from the controls. Alignment follows behaviour,
        // index 0 giving (1, 1), 1 giving (1, 0) and 2 giving (0, 1), except with skip off, which
        // stores (1, 1) whatever behaviour shows.
        int skip, refresh;
    } cases[] = {
        {"the refresh box alone", [](PrefController& p) { p.chkRefreshContinuously->click(); },
         alignment(1, 1), noiseReduction(2, 0), 1, 1},
        {"behaviour 1 with skip on",
         [](PrefController& p) { choose(p.cmbBehaviourMergeOptions, 1); }, alignment(1, 0),
         noiseReduction(2, 0), 1, 0},
        {"behaviour 2 with skip on",
         [](PrefController& p) { choose(p.cmbBehaviourMergeOptions, 2); }, alignment(0, 1),
         noiseReduction(2, 0), 1, 0},
        {"skip off whatever the behaviour shows",
         [](PrefController& p) {
             choose(p.cmbBehaviourMergeOptions, 2);
             p.chkSkipMergeOptionsDialog->click();
         },
         alignment(1, 1), noiseReduction(2, 0), 0, 0},
        {"never keeps the photos' index",
         [](PrefController& p) {
             choose(p.cmbPrefWhereNR, 2);
             // Where is chosen first and need 1 second: the where index 2 is stored even though
             // need 1 disables its pop-up.
             choose(p.cmbPrefNeedNR, 1);
         },
         alignment(1, 1), noiseReduction(1, 2), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.reset();
        QFile::remove(file);
        defaults = std::make_unique<platform::Defaults>(file);
        // Whatever the dialog stored last is overwritten: ghost removal off at 50.
        defaults->setDictionary(kGhost, {{"NeedGhostRemoval", 1}, {"DeghostingStrength", 80}});
        PrefController preferences(*defaults);
        c.act(preferences);
        // Read back from the file, as the next run would.
        platform::Defaults reread(file);
        EXPECT_EQ(reread.integerForKey(kSkip), c.skip);
        EXPECT_EQ(reread.dictionaryForKey(kAlign), c.align);
        EXPECT_EQ(reread.dictionaryForKey(kGhost),
                  (QVariantMap{{"NeedGhostRemoval", 0}, {"DeghostingStrength", 50}}));
        EXPECT_EQ(reread.dictionaryForKey(kNR), c.nr);
        EXPECT_EQ(reread.integerForKey(kRefresh), c.refresh);
    }
}

TEST_F(PreferencesTest, SkipOffGreysTheBehaviourAndNeverDisablesThePhotos) {
    PrefController preferences(*defaults);
    EXPECT_EQ(preferences.cmbBehaviourMergeOptions->lvaPopupType(), 240);
    EXPECT_EQ(preferences.cmbPrefNeedNR->lvaPopupType(), 240);
    EXPECT_EQ(preferences.cmbPrefWhereNR->lvaPopupType(), 240);
    // On empty defaults the skip box starts checked, so this first click turns it off.
    preferences.chkSkipMergeOptionsDialog->click();
    EXPECT_FALSE(preferences.cmbBehaviourMergeOptions->isEnabled());
    EXPECT_EQ(preferences.lblBehaviour->palette().color(QPalette::WindowText),
              adjust::greyOf256(150));
    preferences.chkSkipMergeOptionsDialog->click();
    EXPECT_TRUE(preferences.cmbBehaviourMergeOptions->isEnabled());
    EXPECT_EQ(preferences.lblBehaviour->palette().color(QPalette::WindowText),
              adjust::greyOf256(210));
    // Need index 1 disables the where pop-up and index 0 enables it again.
    choose(preferences.cmbPrefNeedNR, 1);
    EXPECT_FALSE(preferences.cmbPrefWhereNR->isEnabled());
    choose(preferences.cmbPrefNeedNR, 0);
    EXPECT_TRUE(preferences.cmbPrefWhereNR->isEnabled());
}

TEST_F(PreferencesTest, DefaultsButtonRestoresAndStoresTheDefaults) {
    defaults->setInteger(kSkip, 0);
    defaults->setDictionary(kAlign, alignment(0, 1));
    defaults->setDictionary(kNR, noiseReduction(1, 2));
    defaults->setInteger(kRefresh, 1);
    PrefController preferences(*defaults);
    // These stored values show skip off, behaviour 2, need index 1, where 2 and refresh on, with
    // both pop-ups disabled.
    EXPECT_EQ(shown(preferences), (Shown{false, 2, 1, 2, true, false, false}));
    preferences.btnCancel->click();  // the window's Defaults button
    // The button shows the defaults, relights the behaviour label, and stores the default values
    // of all four keys.
    EXPECT_EQ(shown(preferences), kDefaults);
    EXPECT_EQ(preferences.lblBehaviour->palette().color(QPalette::WindowText),
              adjust::greyOf256(210));
    EXPECT_EQ(defaults->integerForKey(kSkip), 1);
    EXPECT_EQ(defaults->dictionaryForKey(kAlign), alignment(1, 1));
    EXPECT_EQ(defaults->dictionaryForKey(kNR), noiseReduction(2, 0));
    EXPECT_EQ(defaults->integerForKey(kRefresh), 0);
}

using PreferencesOfTheApplication = DelegateTest;

TEST_F(PreferencesOfTheApplication, MenuAndStepOneButtonOpenTheSameWindowAsTheUserLeftIt) {
    // The delegate builds the preferences window through this creator, over the fixture's
    // defaults.
    delegate->setPreferencesCreator([this] { return new PrefController(*defaults); });
    delegate->applicationDidFinishLaunching();
    SelectionWindow* window = delegate->frontSelectionWindow();
    ASSERT_NE(window, nullptr);
    // The button must be enabled for the click to open anything.
    ASSERT_TRUE(window->preferencesButton()->isEnabled());
    window->preferencesButton()->click();
    auto* preferences = qobject_cast<PrefController*>(delegate->preferencesWindow());
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->isVisible());
    // The user turns skip off and closes with OK; the window is hidden, not destroyed, since the
    // same object comes back below.
    preferences->chkSkipMergeOptionsDialog->click();
    preferences->btnOK->click();  // closes
    EXPECT_FALSE(preferences->isVisible());
    // The stored key changes behind the window's back: the window shows what the user left.
    defaults->setInteger(kSkip, 1);
    QAction* item =
        this->item(menu(menuBarOf(window), "Lumivex Aurel VK"), window_menus::kPreferences);
    ASSERT_NE(item, nullptr);
    item->trigger();
    // The menu shows the very same window, which keeps the unchecked box instead of rereading skip
    // 1 from the defaults.
    EXPECT_EQ(delegate->preferencesWindow(), preferences);
    EXPECT_TRUE(preferences->isVisible());
    EXPECT_FALSE(preferences->chkSkipMergeOptionsDialog->isChecked());
}

}  // namespace
}  // namespace lvtest_app
