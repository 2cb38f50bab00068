// PrefController: the preferences window. The user chooses whether the merge-options dialog is
// skipped (and then how the photos are aligned), when and how much the source photos are
// noise-reduced, and whether the step-2 preview follows a moving slider. Every change is
// stored at once; there is nothing to confirm.
#pragma once

#include <QWidget>

class LVAPopUpButton;
class QCheckBox;
class QLabel;
class QPushButton;

namespace platform {
class Defaults;
}

/// The preferences window, non-modal. The application makes one on the first preferences
/// command and shows the same one, with its controls as the user left them, on later ones:
/// the controls are read from the user defaults once, when the window is made, and nothing is
/// written until the user changes one.
///
/// Pop-up indexes (the titles are the window's own): behaviour 0 align and crop, 1 align
/// without cropping, 2 no alignment; noise reduction 0 always, 1 never, 2 ask before
/// full-size processing; photos 0 the darker half, 1 the darker half and the middle photo of
/// an odd count, 2 all.
///
/// Threads: GUI thread only.
class PrefController : public QWidget {
    Q_OBJECT

  public:
    /// init with the layout "Preferences", then awakeFromNib. defaults must outlive the window.
    explicit PrefController(platform::Defaults& defaults, QWidget* parent = nullptr);
    ~PrefController() override;

    /// The set-up: styling at 14 points, the pop-ups' large bezels, the defaults, then each
    /// stored key that holds a usable value. Writes nothing.
    void awakeFromNib();

    /// The behaviour pop-up is enabled, and its label light, exactly when the skip box is on.
    void changeSkipMergeOptionsDialog();
    /// The photos pop-up is enabled unless noise reduction is "never" (index 1).
    void changeNR();

    // Actions of the controls.
    void setPrefSkipMergeOptionsDialog();
    void setPrefMergeOptions();
    void setPrefNeedNR();
    void setPrefWhereNR();
    void setRefreshWhenSliderStopped();
    void setPrefDefaults();
    /// Closes the window as its close control does.
    void closePrefs();

    /// Writes "SkipMergeOptions", "AlignmentSettingsV3", "GhostRemovalSettings" (always off at
    /// strength 50), "NoiseReductionSettingsV3" and "RefreshContinuously", in that order, from
    /// the controls, then synchronises.
    void savePreferences();
    /// Skip on, behaviour 0, noise reduction 2, photos 0, refresh off.
    void resetPrefsToDefaults();

    // The outlets.
    QCheckBox* chkSkipMergeOptionsDialog = nullptr;
    LVAPopUpButton* cmbBehaviourMergeOptions = nullptr;
    QLabel* lblBehaviour = nullptr;
    LVAPopUpButton* cmbPrefNeedNR = nullptr;
    LVAPopUpButton* cmbPrefWhereNR = nullptr;
    QCheckBox* chkRefreshContinuously = nullptr;
    /// The window's two buttons: OK closes the window, Cancel restores the defaults. Wired in
    /// the layout; the controller itself never uses these references.
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    int isRealtorEdition() const { return m_isRealtorEdition; }

  private:
    void buildLayout();
    void connectActions();

    platform::Defaults& m_defaults;
    int m_isRealtorEdition = 1;
};
