// The step-2 window: the widgets of the adjustment step, laid out dark, each with its outlet
// name as its objectName, so that tests and tools find it by that name. It shows the
// controller's state (one updateControls() for the method, updateAllControlsForMethod() for a
// method's record) and forwards the user's actions to it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

class BoxView;
class ButtonMatrix;
class ImageAdjustmentController;
class LVAButton;
class LVAPopUpButton;
class LVPresetThumbView;
class QKeyEvent;
class LVSlider;
class QAbstractButton;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;
class VexoMiscUtils;

namespace platform {
class HoverHelp;
}

/// The controls of one slot: a slider and its text field, a check box, or the level button
/// standing for the five (absent ones null), and the slot's help key.
struct SettingControls {
    QPointer<LVSlider> slider;
    QPointer<QLineEdit> textField;
    QPointer<QCheckBox> checkBox;
    QPointer<QAbstractButton> lightingEffectButton;
    QString settingName;
};

/// The step-2 window. Built by its controller when first shown; closing it (the close
/// control or the window manager) asks the controller first; Escape does not close it.
///
/// Threads: GUI thread only.
class AdjustmentWindow : public QDialog {
    Q_OBJECT
  public:
    /// The preview area's size as laid out; the preview lays itself out against it.
    static constexpr int kPreviewWidth = 880;
    static constexpr int kPreviewHeight = 685;
    /// The margin around the window's content and between its parts, and the size of the
    /// Process button, which sits in the bottom-right corner of the content.
    static constexpr int kMargin = 8;
    static constexpr QSize kProcessButtonSize{128, 28};

    /// Builds the widgets (not yet styled or filled: awakeFromNib and windowDidLoad do that).
    explicit AdjustmentWindow(ImageAdjustmentController& controller, QWidget* parent = nullptr);
    ~AdjustmentWindow() override;

    /// Once the widgets exist: the layout check, preset titles, styling, the kept frames, the
    /// zoom level and thumbnail spacing, the thumbnails' visibility and the placement.
    void awakeFromNib();
    /// Then: the control table, the settings store, the formatters, the restore of the last
    /// choice shown in the controls, the sliders' defaults and the observers.
    void windowDidLoad();

    /// Method and slot to controls, built by windowDidLoad.
    const QMap<int, QMap<int, SettingControls>>& settingControlsDico() const {
        return m_settingControlsDico;
    }
    /// The controls of method and slot; logs "nothing for key: Method<m>" or "Param<i>" and
    /// gives null when the table has none.
    const SettingControls* controlsFor(int method, int slot) const;

    /// Shows the controller's current method: its tab, its name, the tabs the job can use.
    void updateControls();
    /// Writes the stored record of method into its controls (non-finite values show the
    /// default, finite ones are clamped to the slider), the lighting-effect mode and level.
    void updateAllControlsForMethod(int method);
    /// Check box on (mode NO: lighting effects with the five level buttons) or off (mode YES:
    /// the smoothing slider), with the twin's title.
    void switchLightingEffectMode(bool sliderMode);
    /// Marks level n's button as selected (none outside 0 to 4). With a sender, the level is
    /// also stored and the preview asked for; without one only the look changes.
    void updateLightingEffectModeButtons(int level, QAbstractButton* sender);
    /// Enables or disables every setting control, the level buttons and their mode, both
    /// preset controls, both zoom buttons and Process.
    void enableSettings(bool enabled);
    /// The method name label from the controller.
    void adjustMethodName();
    /// The current method becomes method and its controls show its record, around a refresh.
    void handleBulkSettingsUpdateForMethod(int method);
    /// The tab whose identifier is method in decimal, or -1.
    int tabIndexForMethod(int method) const;
    /// The top-left corner of the first open step-1 window among the application's top-level
    /// windows (a widget whose "nibName" property is "ImageSelection").
    static std::optional<QPointF> step1WindowTopLeft();

    // The preview.
    /// The controller's sizes and buffers for level, then a render with the refresh indicator
    /// shown, the picture's size, the scroll area laid out and scrolled to the top.
    void changeBasePreviewSizeTo(int level);
    /// Renders the current method and shows it; the previous picture stays when nothing comes.
    /// A hand-made change first clears the preset marks. continuous: a render that follows a
    /// moving slider, without the refresh indicator.
    void refreshPreview(bool continuous = false);
    /// After a stored change of a control: the change leaves every preset; while a slider
    /// moves (sliding) only the render, else the render and the preset selection, with the
    /// refresh indicator shown.
    void refreshFromControlChange(bool sliding);
    /// Selects the current preset's item in the preset pop-up, else the item "none".
    void refreshPresetSelections();
    /// The preview switch's action: the check box and its twin take the sender's state.
    void setPreviewState(QAbstractButton* sender);
    void clickZoomMinus();
    void clickZoomPlus();
    /// Each zoom button enabled, with its "On" image, when the level can move its way.
    void activationZoomButtons();
    /// The thumbnail column's scroller, then the preview area's layout.
    void userResizedWindow();
    /// A small picture sits centred in a scroll area of its own size; a large one takes the
    /// room the window gives beyond the laid-out preview area.
    void adjustScrollPreview();
    /// The zoom buttons over the preview, moved by half the width the preview area gained.
    void repositionButtons();
    /// The picture shown in the preview (for tests and window-shot).
    QImage previewPicture() const;

    // Control wiring (control_changes.cpp).
    /// Connects each row's slider and text field to its action pair, the lighting-effects mode
    /// check box and its twin, and the five level buttons. Each control carries its action's
    /// name in its "action" property.
    void connectSettingControls();

    // Contextual help (step2_help_tracking.cpp): the pointer over a control shows its help.
    /// Registers each row's slider, text field and check box under the row's help key, then
    /// the preset matrix under "PresetButtonsSinglePhoto" (one photo) or
    /// "PresetButtonsBracketed".
    void createTrackingForDisplayHelp();
    /// Registers view under key (a missing view is skipped).
    void setTrackingAreaForView(QWidget* view, const QString& key);
    /// Ends the registration at index when it is view's; false (nothing removed) for a missing
    /// view, another view's registration or an index past the end.
    bool disableTrackingAreaForView(QWidget* view, int index);
    /// Ends every registration, walking the controls in the order they were registered.
    void removeTrackingForDisplayHelp();
    /// The help of key in the help box ("Luminosity" and "ColorTemperature" without their
    /// last sentence); an empty text empties it.
    void mouseEntered(const QString& controlName);
    void mouseExited();
    /// The first view registered under key, or null.
    QWidget* firstTrackedView(const QString& key) const;

    // The preset pictures (preset_thumbs_window.cpp).
    /// Shows or hides the thumbnail column and its separator, the window widened or narrowed
    /// by the column's width while the preview and the zoom buttons keep their places; stores
    /// "ShowPresetThumbnails" 1 or 0.
    void showThumbnails(bool show);
    /// The action of the switch and its twin: both take the sender's state, which shows or
    /// hides the column.
    void setShowThumbnails(QAbstractButton* sender);
    /// Sets picture on the column's view at index (the batch's order), when there is one.
    void setPresetPicture(size_t index, const QImage& picture);
    /// The batch's end: closes the window when a close was asked for meanwhile, else lays the
    /// column out and marks the current preset.
    void endCalculateThumbs();

    // Presets (preset_column.cpp): the factory presets' column and matrix, the user presets'
    // pop-up, saving and loading.
    /// One factory preset's views in the column.
    struct FactoryViewRecord {
        QPointer<LVPresetThumbView> view;
        QPointer<QLabel> label;
        QPointer<QWidget> box;
        QStringList categories;
    };
    /// One view and label per preset of the window's list that this job offers and whose
    /// resource is there, laid out in one column.
    void generatePresetViewsArr();
    const std::vector<FactoryViewRecord>& factoryViewArr() const { return m_factoryViewArr; }
    LVPresetThumbView* addPresetThumb(QWidget* box, const QString& name, const QByteArray& record,
                                      int method);
    QLabel* addPresetLabel(const QString& name, QWidget* box);
    /// repositionThumbnails, then the column's scroller when the box is taller than it.
    void showPresetList();
    /// Pictures of Wt x Ht one under another from the box's top, each with its name below.
    void repositionThumbnails();
    /// The matrix's selected cell's preset.
    void clickPreset();
    /// A view's preset chosen (the click's or arrow key's label); nothing with the preview off.
    void thumbSelected(const QString& label);
    /// Applies the current preset name, "Detailed" when none applies, marks it and shows its
    /// tab.
    void refreshFromPresetChange();
    /// Applies the factory preset of that name from its view.
    void updatePresetNamed(const QString& name);
    /// Marks the view and the matrix cell of name, and no other.
    void highlightPresetMatrixAndThumbFor(const QString& name);
    /// Clears every preset mark and shows "none" in the pop-up.
    void deselectPreset();
    /// The pop-up: "none", "Save Preset...", "Load Preset...", then the user presets.
    void buildPresetList(bool reload);
    /// The pop-up's action for the item at index.
    void setPresetFromMenu(int index);
    void setSaveSettings();
    void setLoadSettings();
    /// Up and down step through the column while its box has the focus; true when used.
    bool keyDown(QKeyEvent* event);

    /// The frames kept as laid out.
    QRect initWinRect() const { return m_initWinRect; }
    QSize initWinMinSize() const { return m_initWinMinSize; }
    QRect initScrollPreviewRect() const { return m_initScrollPreviewRect; }

  public slots:
    /// Escape: ignored; step 2 ends by Process or the close control only.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    /// The preview area's resizes (the window's, or the thumbnail column's width handed over)
    /// lay the preview out again.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildInterface();
    void buildLeftColumn(QGridLayout* grid);
    void buildPresetControls(QWidget* left, QVBoxLayout* leftLayout);
    void buildMethodSettings(QWidget* left, QVBoxLayout* leftLayout);
    void buildHelpBox(QWidget* left, QVBoxLayout* leftLayout);
    void buildPreviewArea(QGridLayout* grid);
    void buildThumbnailColumn(QGridLayout* grid);
    void buildBottomBar(QGridLayout* grid);
    QWidget* buildMethodPage(int method);
    QWidget* buildLightingEffects(QWidget* page);
    void applyStyling();
    void styleLeftColumnAndPresets(VexoMiscUtils& utils);
    void styleMethodSettings(VexoMiscUtils& utils);
    void styleHeadingsAndTexts(VexoMiscUtils& utils);
    void styleCheckBoxesAndPictureGrounds();
    void place();
    void selectMethodTab(int method);
    /// A click on a method's button: its controls are shown and, when it is not the current
    /// method, it becomes the current one and the preview is rendered with it.
    void chooseMethod(int method);
    void showSliderValue(const SettingControls& controls, float value, int method, int slot);
    /// Shows picture in the preview (nothing for a null one).
    void showPreviewPicture(const QImage& picture);
    /// Shows or hides the refresh indicator, painted at once; kept while a request waits.
    void showRefreshIndicator(bool shown);
    void setZoomButtonImage(QPushButton* button, const QString& name);

    void connectPresetControls();
    /// The pop-up shows index again without acting on it.
    void showPresetMenuItem(int index);
    /// A read preset's record stored and shown, with its method's tab.
    void applyPresetRecord(int method, const QByteArray& record);

    ImageAdjustmentController& m_controller;
    QMap<int, QMap<int, SettingControls>> m_settingControlsDico;
    QList<QAbstractButton*> m_objSmoothingArr;  // VH, H, M, L, VL: position = level
    QList<LVAButton*> m_methodButtons;          // the tab bar, in tab order
    QRect m_initWinRect;
    QSize m_initWinMinSize;
    QRect m_initScrollPreviewRect;
    bool m_loaded = false;

    BoxView* m_boxLeftSide = nullptr;
    QLabel* m_lblHeadingPresets = nullptr;
    QLabel* m_lblHeadingSettings = nullptr;
    QLabel* m_lblMethodName = nullptr;
    ButtonMatrix* m_mtrPreset = nullptr;
    LVAPopUpButton* m_cmbPreset = nullptr;
    LVAButton* m_btnProcess = nullptr;
    QLabel* m_txtRefresh = nullptr;
    BoxView* m_boxHelp = nullptr;
    QScrollArea* m_scrollHelp = nullptr;
    QLabel* m_tvwHelp = nullptr;
    QPushButton* m_btnZoomMinus = nullptr;
    QPushButton* m_btnZoomPlus = nullptr;
    QCheckBox* m_chkShowThumbnails = nullptr;
    QPushButton* m_btxShowThumbnails = nullptr;
    QCheckBox* m_chkPreview = nullptr;
    QPushButton* m_btxPreview = nullptr;
    QScrollArea* m_scrollThumbnails = nullptr;
    QWidget* m_boxThumbnails = nullptr;
    QPointer<QLabel> m_imvTmDef;
    QPointer<QLabel> m_lblTmDef;
    QTabWidget* m_tabSettings = nullptr;
    BoxView* m_boxSmoothing = nullptr;
    QCheckBox* m_chkSmoothingLightMode = nullptr;
    QPushButton* m_btxSmoothingLightMode = nullptr;
    QLabel* m_smoothingCaption = nullptr;
    QWidget* m_methodBar = nullptr;
    QWidget* m_previewArea = nullptr;  // holds the scroll area, the indicator and the zoom buttons
    QScrollArea* m_scrollPreview = nullptr;
    QLabel* m_previewImage = nullptr;
    QImage m_previewPicture;

    // Presets.
    std::vector<FactoryViewRecord> m_factoryViewArr;
    int m_presetMenuIndex = 0;          // the pop-up's item shown
    int m_previousPresetMenuIndex = 0;  // the one shown before it
    std::unique_ptr<QObject> m_presetKeys;

    // The help registrations, in the order made: null until createTrackingForDisplayHelp.
    struct TrackingArea {
        QPointer<QWidget> view;
        QString controlName;
    };
    std::optional<std::vector<TrackingArea>> m_arrTrackingAreas;
    std::unique_ptr<platform::HoverHelp> m_hoverHelp;
    // The receiver of the controls' connections: it goes before the controls, so that no
    // signal of a control being destroyed reaches the controller.
    QObject m_controlActions;
};
