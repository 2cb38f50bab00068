// MergeOptions: the small modal dialog shown before a bracketed set is merged, when the user
// asked for it in the preferences. It asks whether to align the photos, whether to crop them to
// their common area and whether (and how strongly) to remove ghosts, and stores the answers in
// the user defaults that the merge reads.
#pragma once

#include <memory>

#include <QDialog>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QVariantList>

class BoxView;
class LVAPopUpButton;
class QCheckBox;
class QLabel;
class QPushButton;

namespace platform {
class Defaults;
class HoverHelp;
}  // namespace platform

/// The merge-options dialog. exec() answers 1 (OK: go on with the merge) or 0 (Cancel, the
/// close control or Escape: back to step 1, nothing stored).
///
/// Use: construct, setStep1WindowFrame, exec (the window loads on its first show), close.
/// The layout gives the check boxes align on, crop on and ghost removal off; the strength
/// pop-up always opens at "Medium" (the stored ghost settings are not read back).
///
/// Threads: GUI thread only.
class MergeOptions : public QDialog {
    Q_OBJECT

  public:
    /// The strength a pop-up index stands for: index x 15 + 20 (20 "Very Mild" to 80 "Very
    /// Strong").
    static constexpr int kStrengthBase = 20;
    static constexpr int kStrengthStep = 15;
    /// The dialog's distance from the screen's available edges, and how far its top rises
    /// above the step-1 window's top.
    static constexpr float kScreenMargin = 10.0f;
    static constexpr float kRiseAboveStep1 = 20.0f;

    /// init: builds the layout "MergeOptions" (not yet styled or filled). defaults must outlive
    /// the dialog.
    explicit MergeOptions(platform::Defaults& defaults, QWidget* parent = nullptr);
    ~MergeOptions() override;

    /// The step-1 window's frame (screen coordinates, y down, as QWidget::frameGeometry gives
    /// it); read when the window loads, so set it before. An empty frame leaves the dialog
    /// where the layout puts it.
    void setStep1WindowFrame(const QRectF& frame) { m_step1WindowFrame = frame; }
    QRectF step1WindowFrame() const { return m_step1WindowFrame; }

    /// Loads the window once: awakeFromNib, then windowDidLoad. exec and show do it themselves.
    void loadWindow();
    bool isWindowLoaded() const { return m_loaded; }

    /// The set-up: styling; the strength controls from the ghost box; the placement beside the
    /// step-1 window; align and crop from "AlignmentSettingsV3"; the crop box from the align
    /// box; the five strengths with "Medium" selected; the hover help of the four controls.
    void awakeFromNib();
    void windowDidLoad() {}

    /// Where the dialog's frame goes for a dialog of size against the step-1 window's frame on
    /// a screen whose available area is screen (all y down): left at the step-1 window's right
    /// edge less 0.8 of the dialog's width, moved left so that its right side stays 10 inside
    /// the screen; top 20 above the step-1 window's top, yet at least 10 below the screen's
    /// top. Computed in single precision.
    static QPointF placementFor(const QRectF& step1Frame, const QSizeF& size, const QRectF& screen);

    // Actions of the controls.
    void checkAlign();
    void checkCrop() {}
    void checkGhostRemoval();
    /// OK: both buttons disabled, "AlignmentSettingsV3" and "GhostRemovalSettings" stored and
    /// synchronised, the loop ended with 1.
    void clickOK();
    /// Cancel: the loop ended with 0; nothing is stored.
    void clickCancel();

    /// The crop box is enabled exactly when the align box is on; with the align box off it is
    /// also turned on (it shows checked and disabled).
    void changeAlign();
    /// The strength pop-up is enabled, and its label light, exactly when the ghost box is on.
    void changeDeghost();
    /// field's text becomes grey 210/256 when state, grey 150/256 when not.
    static void adjustTextColorForState(QLabel* field, bool state);
    /// The selected strength's stored value: index x 15 + 20.
    int getDeghostingValue() const;

    // The hover help.
    void createTrackingForDisplayHelp();
    void removeTrackingForDisplayHelp();
    /// The pointer entered the control of help key controlName: its text in the help box
    /// ("Deghost" and "DeghostingStrength" only up to their first blank line). An empty key or
    /// one without text changes nothing.
    void mouseEntered(const QString& controlName);
    /// The pointer left a control: the help box is emptied.
    void mouseExited();

    // The outlets.
    QCheckBox* chkAlign = nullptr;
    QCheckBox* chkCrop = nullptr;
    QCheckBox* chkGhost = nullptr;
    QLabel* lblDeghostingLabel = nullptr;
    LVAPopUpButton* cmbDeghosting = nullptr;
    BoxView* boxHelp = nullptr;
    QLabel* txtHelp = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    /// The controls and their help keys, alternating control (a QWidget*), key.
    const QVariantList& arrControls() const { return m_arrControls; }
    int isRealtorEdition() const { return m_isRealtorEdition; }

    int exec() override;
    void setVisible(bool visible) override;
    /// Escape and the close control end the dialog as Cancel does.
    void reject() override;

  private:
    platform::Defaults& m_defaults;
    QRectF m_step1WindowFrame;
    int m_isRealtorEdition = 1;
    bool m_loaded = false;
    QVariantList m_arrControls;
    // Last: its destruction ends the hover calls before the members they use go.
    std::unique_ptr<platform::HoverHelp> m_arrTrackingAreas;
};

/// Next's merge-options runner: a MergeOptions over defaults made with the step-1 window's
/// frame (an empty one without a window), run modally, closed. Returns the loop's code (1 go
/// on, 0 back to step 1).
int runMergeOptionsDialog(const QRect& step1Frame, platform::Defaults& defaults);
