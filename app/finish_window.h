// The step-3 window: the finished picture in a scroll view beside a dark panel with the zoom,
// the contrast and sharpening menus, the contrast sliders, the tools tabs (crop and output
// size) and the buttons that end the step. Each widget carries its outlet name as its
// objectName, so that tests and tools find it by that name; the window shows
// FinishController's state in updateControls() and hands every action to it.
#pragma once

#include <array>
#include <memory>

#include <QDialog>
#include <QEventLoop>
#include <QImage>
#include <QPointer>

class BoxView;
class FinishController;
class LVAButton;
class LVAImageView;
class LVASlider;
class LVAPopUpButton;
class LVSlider;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;

namespace finish {
class CropView;
}

/// The step-3 window. Built by its controller (FinishController::window()); closing it with
/// its close control ends the modal loop with 0, like the back button. A run (runModal) ends
/// with the window still on screen: the save panel opens over it and the save runs with the
/// picture in view; whoever ran it hides it once the job moves on.
///
/// Keys: C turns the crop tool on; Return applies the drawn crop while the crop tab shows and
/// presses Save otherwise; Escape turns the crop tool off (dropping a rectangle not applied)
/// and otherwise does nothing.
///
/// Threads: GUI thread only.
class FinishWindow : public QDialog {
    Q_OBJECT
  public:
    /// The window's size as laid out, and the least it may be resized to.
    static constexpr int kWidth = 1180;
    static constexpr int kHeight = 720;
    static constexpr int kMinWidth = 900;
    static constexpr int kMinHeight = 700;
    /// The left panel's width and the margins around the scroll view.
    static constexpr int kPanelWidth = 272;
    static constexpr int kMargin = 12;

    /// Builds the widgets, styles them dark and runs the controller's awakeFromNib.
    explicit FinishWindow(FinishController& controller, QWidget* parent = nullptr);
    ~FinishWindow() override;

    /// Shows the window application-modal and runs until the controller ends the run; returns
    /// its code. The window stays shown (and modal) after the run.
    int runModal();

    /// Shows the controller's state: the sliders and fields, the zoom, the menus, the contrast
    /// box and the tools box, the scroll view's frame, the picture.
    void updateControls();

    // Outlets: the widgets the controller drives, each named after its accessor.
    BoxView* boxLeftSide() const { return m_boxLeftSide; }
    QScrollArea* scrollFinalImage() const { return m_scrollFinalImage; }
    /// The picture view, the scroll view's document view. A plain picture widget until the
    /// crop view takes its place (replacePictureView).
    QWidget* imvFinalImage() const { return m_imvFinalImage; }
    /// Puts view in place of the picture view (which is deleted) as the scroll view's
    /// document view; the window then shows the controller's picture through
    /// showPicture. view must have a "picture" property (QImage) or be a QLabel.
    void replacePictureView(QWidget* view);
    LVASlider* sldZoom() const { return m_sldZoom; }
    QLineEdit* txtZoom() const { return m_txtZoom; }
    LVAPopUpButton* cmbContrastPreset() const { return m_cmbContrastPreset; }
    LVAPopUpButton* cmbSharpenPreset() const { return m_cmbSharpenPreset; }
    QCheckBox* btnContrastOptions() const { return m_btnContrastOptions; }
    QLabel* lblContrastOptions() const { return m_lblContrastOptions; }
    BoxView* boxContrastSettings() const { return m_boxContrastSettings; }
    /// Shadows, Darks, Lights, Highlights.
    LVSlider* contrastSlider(int param) const { return m_sliders.at(size_t(param)); }
    QLineEdit* contrastField(int param) const { return m_fields.at(size_t(param)); }
    /// The tools box and its tabs: the place of the crop tab and the output-size menu.
    BoxView* boxTools() const { return m_boxTools; }
    QTabWidget* tabTools() const { return m_tabTools; }
    /// The empty pages of tabTools that the crop and the output size fill.
    QWidget* cropPage() const { return m_cropPage; }
    QWidget* sizePage() const { return m_sizePage; }
    QPushButton* btnSave() const { return m_btnSave; }
    QPushButton* btnBackToStep2() const { return m_btnBack; }

    // The crop and the output size (finish_window_crop.cpp). The tools tabs switch without a
    // tab bar: tab 0 (sizePage) holds the crop button, Undo and the size menu, tab 1
    // (cropPage) the crop's instructions, its 4:3 box, Cancel and Apply.
    /// The picture view once the crop view has taken its place.
    LVAImageView* cropImageView() const;
    LVAButton* btnToolCrop() const { return m_btnToolCrop; }
    QPushButton* btnCropCancel() const { return m_btnCropCancel; }
    QPushButton* btnCropApply() const { return m_btnCropApply; }
    QPushButton* btnCropUndo() const { return m_btnCropUndo; }
    QCheckBox* chkCropFixedRatio() const { return m_chkCropFixedRatio; }
    QLabel* lblCropClickNdrag() const { return m_lblCropClickNdrag; }
    QLabel* lblCropClickApply() const { return m_lblCropClickApply; }
    QLabel* lblSaveWithSize() const { return m_lblSaveWithSize; }
    LVAPopUpButton* cmbSaveSize() const { return m_cmbSaveSize; }
    QLabel* lblNoteRatio() const { return m_lblNoteRatio; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;

  private:
    void buildInterface();
    void buildZoomAndPresets(QWidget* left);
    void buildContrastSliders(QWidget* left);
    void buildToolsAndButtons(QWidget* left);
    void buildImagePane();
    void styleDark();
    void placePanel();
    void showPicture();
    void connectActions();
    void buildCropTools();
    void updateCropControls();

    FinishController& m_controller;
    bool m_loaded = false;
    bool m_updating = false;
    bool m_closingFromController = false;
    // The loop of the current run and the code that ended it.
    QPointer<QEventLoop> m_runLoop;
    int m_runCode = 0;

    BoxView* m_boxLeftSide = nullptr;
    QScrollArea* m_scrollFinalImage = nullptr;
    QPointer<QWidget> m_imvFinalImage;
    LVASlider* m_sldZoom = nullptr;
    QLineEdit* m_txtZoom = nullptr;
    QLabel* m_lblZoom = nullptr;
    QLabel* m_lblContrast = nullptr;
    QLabel* m_lblSharpen = nullptr;
    LVAPopUpButton* m_cmbContrastPreset = nullptr;
    LVAPopUpButton* m_cmbSharpenPreset = nullptr;
    QCheckBox* m_btnContrastOptions = nullptr;
    QLabel* m_lblContrastOptions = nullptr;
    BoxView* m_boxContrastSettings = nullptr;
    std::array<LVSlider*, 4> m_sliders{};
    std::array<QLineEdit*, 4> m_fields{};
    std::array<QLabel*, 4> m_sliderLabels{};
    BoxView* m_boxTools = nullptr;
    QTabWidget* m_tabTools = nullptr;
    QWidget* m_cropPage = nullptr;
    QWidget* m_sizePage = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnBack = nullptr;

    std::unique_ptr<finish::CropView> m_cropView;
    LVAButton* m_btnToolCrop = nullptr;
    QPushButton* m_btnCropCancel = nullptr;
    QPushButton* m_btnCropApply = nullptr;
    QPushButton* m_btnCropUndo = nullptr;
    QCheckBox* m_chkCropFixedRatio = nullptr;
    QLabel* m_lblCropClickNdrag = nullptr;
    QLabel* m_lblCropClickApply = nullptr;
    QLabel* m_lblSaveWithSize = nullptr;
    LVAPopUpButton* m_cmbSaveSize = nullptr;
    QLabel* m_lblNoteRatio = nullptr;
};
