// The step-3 controller: the state of the last window of a job, where the finished picture gets
// its contrast curve and sharpening before it is saved. It makes the 8-bit step-3 image from
// the document's finished image, keeps the zoom and the preview's frame, the four contrast
// values and the two preset menus, and applies the adjustments to the preview and, on Save, to
// the full-size image. No widget code: FinishWindow holds the widgets, shows this object's
// state in its updateControls() and hands the user's actions to the members below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "app/finish_crop.h"
#include "imaging/core/finishing.h"
#include "platform/notification_center.h"

class FinishWindow;
class LVHdrImageDocument;
class SavePanel;

namespace platform {
class Defaults;
}

/// The contrast and sharpening presets of step 3.
namespace finish {

/// The contrast menu's titles after "None" and its separator, in menu order, and the sliders'
/// values (Shadows, Darks, Lights, Highlights) of each; "None" sets all four to 0.
struct ContrastPreset {
    const char* title;
    std::array<float, 4> values;
};
inline constexpr ContrastPreset kContrastPresets[] = {
    {"Mild Contrast", {-25, 0, 0, 15}},
    {"Medium Contrast", {-50, 0, 0, 25}},
    {"Strong Contrast", {-75, 0, 0, 25}},
    {"Extreme Contrast", {-100, -50, 50, 75}},
};

/// The sharpening menu's titles after "None" and its separator, and their amount (percent),
/// radius and threshold; "None" is 0, 0, 0.
struct SharpenPreset {
    const char* title;
    std::array<float, 3> values;
};
inline constexpr SharpenPreset kSharpenPresets[] = {
    {"Mild Sharpening", {50, 1, 5}},
    {"Medium Sharpening", {100, 2, 5}},
    {"Strong Sharpening", {150, 3, 2}},
};

/// The range of the four contrast sliders.
inline constexpr float kContrastMin = -100.0f;
inline constexpr float kContrastMax = 100.0f;

/// The entry the contrast menu gains after a hand-made change.
inline constexpr char kCustomTitle[] = "Custom";

/// One entry of a pop-up menu: a title, or a separator (null title).
struct MenuEntry {
    QString title;
    bool enabled = true;
    bool isSeparator() const { return title.isNull(); }
};

/// Where the step-3 window's top-left corner goes, in Qt's screen coordinates (y down): at the
/// step-2 window's top-left, kept inside visible V so that the window stays within reach:
/// x = max(V.left, min(V.left + V.width - 200, X)) and top = max(V.top, min(V.bottom - 200,
/// T)). Without a step-2 window the corner starts at the bottom-left of the screen (the origin
/// of y-up screen coordinates), which ends 200 points above the visible area's bottom.
QPointF step3TopLeft(const std::optional<QPointF>& step2TopLeft, const QRectF& visible);

/// Runs work on a thread of its own while the GUI thread keeps painting and handling its
/// queued calls (platform::runKeepingWindowsAlive), with the busy cursor over the application
/// meanwhile; the user's input waits until work returns. An exception of work is thrown again.
/// Threads: called on the GUI thread (elsewhere work runs on the caller); work must not touch
/// widgets, show alerts or read state the GUI thread may change meanwhile.
void runBusy(const std::function<void()>& work);

/// The step-3 image: the finished picture as 8-bit interleaved samples (an 8-bit picture
/// copied row by row at its row length, a 16-bit one the high byte of each sample).
struct Step3Image {
    bool made = false;  // makeStep3Image ran, whatever its outcome
    QByteArray source;  // the finished image it was made from (shared, not copied)
    QByteArray pixels;  // h x stride bytes; null when it could not be made
    int w = 0, h = 0, spp = 0, bps = 0, stride = 0;  // stride in samples of 8 bits
};
/// The step-3 image of finalImage with the document's geometry (finalImage's "WidthFullRes",
/// "HeightFullRes", "SamplesPerPixel", "BitsPerSampleFinal", "RowFullRes"); pixels null for a
/// missing image or key, a geometry the bytes do not hold (logged) or no memory.
/// Threads: any thread; the copy runs in row bands over nbProc threads.
Step3Image makeStep3Image(const QByteArray& finalImage, const QVariantMap& geometry, int nbProc);

struct RefreshWork;

/// What the step-3 controller asks of its picture view while cropping (LVAImageView, through
/// the window). The rectangle and points are in the view's y-up coordinates.
class CropView {
  public:
    virtual ~CropView() = default;
    /// 1: the crop tool is on; 0: a plain picture. The view repaints.
    virtual void setToolType(int type) = 0;
    virtual void setAreaType(int type) = 0;
    /// Width / height to hold, 0 for free; going from free to a ratio with a rectangle drawn
    /// refits it and posts "CropRectangleDrawn" before returning.
    virtual void setCropRatio(float ratio) = 0;
    /// The reset: area 0, no drag under way, no rectangle; the view repaints.
    virtual void dropCropRectangle() = 0;
    /// The view's cursor follows its area code (none of its own without the tool).
    virtual void resetCursorRects() = 0;
    /// Pointer moves without a button reach the controller's mouseMoved while on.
    virtual void setPointerTracking(bool on) = 0;
    /// The object the view posts "CropRectangleDrawn" as.
    virtual const void* notificationSender() const = 0;
};

}  // namespace finish

/// The step-3 controller. Made by the step-1 controller for one run of step 3 and set up in
/// this order: setIsRealtorEdition, the constructor (init), setPointerToLVDoc; then the window
/// is built (window()) and awakeFromNib runs from it. It refers to the job document without
/// owning it: the step-1 controller keeps the document until the job ends.
///
/// Threads: GUI thread only; the imaging calls split their work over _nbProc threads and
/// return when done. The full-size refresh of Save runs its pixel work on a thread of its own
/// (the imaging calls then run there) while the GUI thread keeps painting.
class FinishController : public QObject {
    Q_OBJECT
  public:
    /// The layout name by which the window is known among the application's windows.
    static constexpr char kNibName[] = "Finish_VK";

    /// The imaging calls of the refresh; the real functions by default. Tests record them.
    struct ImagingCalls {
        /// The contrast table of [shadows, darks, lights, highlights]: 131072 bytes, or null.
        std::function<QByteArray(const QVariantList& values)> contrastCurve;
        std::function<decltype(get_hsl)> getHsl = get_hsl;
        std::function<decltype(post_adj)> postAdj = post_adj;
    };

    /// The processor count query: the system's count when empty. defaults and centre must
    /// outlive the controller.
    using ProcessorCountQuery = std::function<std::optional<long long>()>;

    /// init: nothing adjusted yet, zoom 1, _nbProc from processorCount clamped to 0..32 (0 when
    /// unknown), and "SliderDoubleClicked" observed from any sender.
    FinishController(platform::Defaults& defaults, platform::NotificationCenter& centre,
                     const ProcessorCountQuery& processorCount = {}, QObject* parent = nullptr);
    /// dealloc: drops the document's HSL map while a document is set (the job still holds
    /// it: after a save the job clears the pointer first) and removes the observers.
    ~FinishController() override;
    FinishController(const FinishController&) = delete;
    FinishController& operator=(const FinishController&) = delete;

    // ----- Set-up
    void setIsRealtorEdition(int value) { _isRealtorEdition = value; }
    int isRealtorEdition() const { return _isRealtorEdition; }
    /// The job document, not owned (null lets go of it).
    void setPointerToLVDoc(LVHdrImageDocument* document) { _lvHdrImageDoc = document; }
    LVHdrImageDocument* lvHdrImageDoc() const { return _lvHdrImageDoc; }
    void setImagingCalls(ImagingCalls calls);

    /// The window, built on the first call (its constructor runs awakeFromNib).
    FinishWindow* window();
    /// The window when built, else nullptr.
    FinishWindow* builtWindow() const { return m_window; }
    /// Shows the window application-modal; the code that ended the loop: 1 Save, 0 back to
    /// step 2 (the back button or the close control). May be called again. The window stays
    /// shown after Save, under the save panel and while the picture is written.
    int runModal();

    /// What awakeFromNib reads of the laid-out window (y down, in the content view's
    /// coordinates): the content view's size, the scroll view's frame, the image view's size
    /// as laid out, the tools box's top and the contrast box's bottom edge.
    struct Layout {
        QSizeF content;
        QRectF scrollFrame;
        QSizeF imageView;
        double boxToolsTop = 0;
        double boxToolsHeight = 0;
        double contrastBoxBottom = 0;
        double zoomSliderMaximum = 100;
    };
    /// The controller's part of the window's set-up once the widgets exist: the layout values,
    /// "ShowContrastOptions", the two menus, the control table (outlets registered before),
    /// the step-3 image, the fit, the sliders' defaults and the observers. Without a step-3
    /// image it stops after making it: no fit, no observers.
    void awakeFromNib(const Layout& layout);
    /// Registers the controls that the control table and the double click refer to: the four
    /// contrast sliders and fields in parameter order, and the zoom slider.
    void setOutlets(const std::array<QObject*, 4>& sliders, const std::array<QObject*, 4>& fields,
                    QObject* zoomSlider);

    // ----- The step-3 image
    /// Makes the step-3 image from the document's final image (8 bits: copied row by row at
    /// "RowFullRes"; 16 bits: the high byte of each sample). A missing image or key, an image
    /// shorter than its geometry (logged) or no memory leave the image and the geometry as
    /// they were. Returns whether the image was made. The image handed to
    /// setPreparedStep3Image serves once, when it was made from the document's final image.
    bool updateInputImageForProcess(bool update);
    /// The step-3 image made before the window was built (off the GUI thread), for set-up.
    void setPreparedStep3Image(finish::Step3Image image) {
        m_preparedStep3Image = std::move(image);
    }
    const QByteArray& inputImageForProcess() const { return _inputImageForProcess; }
    void setInputImageForProcess(const QByteArray& image) { _inputImageForProcess = image; }
    const QByteArray& previewImageData() const { return _previewImageData; }
    void setPreviewImageData(const QByteArray& image) { _previewImageData = image; }
    int wOrig() const { return _wOrig; }
    int hOrig() const { return _hOrig; }
    int spp() const { return _spp; }
    int bpsOrig() const { return _bpsOrig; }
    int rowStride() const { return _rowStride; }
    int nbProc() const { return _nbProc; }

    // ----- Zoom and the preview's frame
    /// The zoom slider's action: its value in percent.
    void setZoom(int sliderValue);
    /// The zoom field's action: the typed integer, clamped to the slider's range.
    void typeZoom(const QString& text);
    /// The field shows "p%", the slider takes p, then zoomImage.
    void changeZoomTo(int percent);
    /// The image view takes the shown size (never more than one screen point per pixel), the
    /// scroll view is placed and the picture made at that size.
    void zoomImage();
    /// The window's content view took size.
    void userResizedWindow(const QSizeF& contentSize);
    /// The scroll view's frame from the content size, the margins and the image view's size:
    /// centred in free room, else filling the room between the margins.
    void adjustScrollPreviewFrame();
    float zoom() const { return _zoom; }
    float initialZoom() const { return _initialZoom; }
    int zoomSliderValue() const { return m_zoomSliderValue; }
    float zoomSliderMinimum() const { return m_zoomSliderMin; }
    float zoomSliderMaximum() const { return m_zoomSliderMax; }
    float zoomSliderDefault() const { return m_zoomSliderDefault; }
    const QString& zoomText() const { return m_zoomText; }
    QSize imageViewSize() const { return m_imageViewSize; }
    QRectF scrollFrame() const { return m_scrollFrame; }
    QSizeF contentSize() const { return m_contentSize; }
    /// The picture the image view shows, in sRGB at the image view's size; null when none.
    const QImage& shownPicture() const { return m_shownPicture; }

    // ----- Refresh
    /// Applies contrast, sharpening and the HSL map to a copy of the step-3 image (fullSize
    /// false: the preview) or of the document's final image (true: Save). Nothing happens
    /// until the user has changed an adjustment. Returns whether the adjustments reached the
    /// image: false when the refresh was to run and did not (no document or image, no memory
    /// for the map, post_adj failing); at full size the document's final image is then left
    /// as it was. The full-size refresh replaces it by the adjusted copy and drops the map.
    /// The full-size pixel work runs off the GUI thread (finish::runBusy) while the windows
    /// keep painting; a document let go of meanwhile (the job ended for a quit) gets nothing
    /// and the call returns false.
    bool refreshImage(bool fullSize);
    bool needRefreshImage() const { return _needRefreshImage; }
    bool isPresetUpdate() const { return _isPresetUpdate; }

    // ----- Contrast options, presets
    void clickContrastOptions(bool state) { showContrastOptions(state); }
    /// Shows or hides the contrast sliders' box and moves the tools box.
    void showContrastOptions(bool show);
    bool contrastOptionsShown() const { return m_contrastOptionsShown; }
    /// The tools box's top (y down): as laid out while the contrast box shows, else moved up
    /// by half the distance between the two boxes' bottom edges.
    double boxToolsTop() const;
    const std::vector<finish::MenuEntry>& contrastMenu() const { return m_contrastMenu; }
    const std::vector<finish::MenuEntry>& sharpenMenu() const { return m_sharpenMenu; }
    int contrastMenuSelected() const { return m_contrastSelected; }
    int sharpenMenuSelected() const { return m_sharpenSelected; }
    /// The menus' actions: the chosen entry's index.
    void chooseContrastPreset(int index);
    void chooseSharpenPreset(int index);
    void resetProcess(int process);
    void resetContrast();
    bool hasUsedSharpenOrContrast() const;

    // ----- Control handling: step 3's change record, a QVariantMap with "ProcessType",
    // "ParamIndex", "ControlType" and "Sender" (a number, or a registered control).
    static constexpr char kProcessType[] = "ProcessType";
    static constexpr char kParamIndex[] = "ParamIndex";
    static constexpr char kControlType[] = "ControlType";
    static constexpr char kSender[] = "Sender";
    void handleSettingControlChangeFor(const QVariantMap& change);
    void updateControlFromSettingValue(float value, const QVariantMap& change);
    /// change again as "SliderStopped".
    void sliderReleased(const QVariantMap& change);
    /// Observed "SliderDoubleClicked": the zoom slider returns to the fit zoom; a contrast
    /// slider to its default, with a refresh.
    void sliderDoubleClicked(const platform::Notification& note);
    /// The change of a contrast slider as "SliderDoubleClicked", or an empty map.
    QVariantMap getIDforControl(const QObject* slider) const;
    /// The control table: "Process0" -> "Param0".."Param3" -> {"SliderControl",
    /// "TextFieldControl"} (QObject* values).
    const QVariantMap& settingControlsDico() const { return _settingControlsDico; }

    /// The slider actions ("SliderMoving": the field follows, nothing is refreshed) and the
    /// field actions ("DisplayedText": clamped, then refreshed), one pair a parameter.
    void setContrastShadows(float value) { sliderAction(0, value); }
    void setContrastDarks(float value) { sliderAction(1, value); }
    void setContrastLights(float value) { sliderAction(2, value); }
    void setContrastHighlights(float value) { sliderAction(3, value); }
    void typeContrastShadows(const QString& text) { fieldAction(0, text); }
    void typeContrastDarks(const QString& text) { fieldAction(1, text); }
    void typeContrastLights(const QString& text) { fieldAction(2, text); }
    void typeContrastHighlights(const QString& text) { fieldAction(3, text); }
    void sliderAction(int param, float value);
    void fieldAction(int param, const QString& text);
    /// The slider of param was let go: its pending change, once, as "SliderStopped".
    void sliderReleasedFor(int param);
    float contrastSliderValue(int param) const;
    QString contrastFieldText(int param) const;

    // ----- Crop and output size (finish_controller_crop.cpp)
    /// The picture view's crop side, registered by the window before awakeFromNib; not owned
    /// (null lets go of it). Its "CropRectangleDrawn" is observed once the picture is set up.
    void setCropView(finish::CropView* view) { m_cropView = view; }
    /// The crop button: the tool on (its selected image), the crop tab, the contrast sliders
    /// hidden, the fit zoom, the adjustment controls disabled.
    void clickToolCrop();
    /// The tool off: no rectangle, the tools tab, Apply disabled, the controls enabled again.
    void resetCrop();
    void clickCropCancel() { resetCrop(); }
    /// Crops the step-3 image to the rectangle. Only a crop that succeeded counts as applied:
    /// it then shows Undo and keeps the crop tool disabled; a failed one ends as Cancel does.
    void clickCropApply();
    /// Makes the step-3 image again from the full-size image when a crop is applied to the
    /// step-3 image only; a step-3 image that cannot be made again leaves the crop applied.
    void clickCropUndo();
    /// Crops the step-3 image (fullSize false) to the drawn rectangle, or the document's
    /// full-size image (true) to the crop applied to the step-3 image. Returns whether it
    /// cropped: a missing or empty rectangle, a rectangle extract_crop refuses and a
    /// shortage of memory change nothing (the applied crop and _isCropped included).
    bool cropImage(bool fullSize);
    /// The pointer at viewPoint (y-up view coordinates) without a button: the area code for
    /// the view, whose cursor follows when the code changes. Nothing without a rectangle.
    void mouseMoved(const QPointF& viewPoint);
    /// Observed "CropRectangleDrawn": keeps the rectangle under "cropRectPath" (a QRectF),
    /// turns pointer tracking on and enables Apply. Without the rectangle, nothing.
    void cropRectangleDrawn(const platform::Notification& note);
    /// The 4:3 box's action.
    void setCropFixedRatio(bool state) { updateCropFixedRatioTo(state); }
    /// The 4:3 box's state and the view's ratio: 4/3 (the single-precision 1.3333334) for
    /// true, free for false.
    void updateCropFixedRatioTo(bool fixed);
    /// Enables or disables the two preset menus, the contrast-options button, the four
    /// contrast sliders, the zoom slider and the crop button.
    void handleActivationControls(bool enable);
    /// Undo shown and enabled for true (the crop button disabled), hidden for false (the crop
    /// button enabled).
    void handleActivationUndoCrop(bool show);
    /// The size menu's action: the entry at index chosen, and its kind kept.
    void setSaveRatio(int index);
    /// The ratio note stays hidden.
    void updateSaveRatio();
    /// The three low-resolution sizes of the step-3 image (finish_crop.h).
    QVariantMap loResWithAndHeight() const;
    /// Fills the size menu for the step-3 image. A first fill selects the full size; a refill
    /// selects the entry of the chosen kind, or the full size when the picture no longer
    /// reaches the chosen low-resolution size.
    void populateSaveSizeMenu(bool firstFill);
    /// {"WidthForSaving", "HeightForSaving"} of the chosen size, or an empty map for the full
    /// size.
    QVariantMap sizeForSaving() const;

    static constexpr char kCropRectangleDrawn[] = "CropRectangleDrawn";
    static constexpr char kLastCropAndSavingSizeOptions[] = "LastCropAndSavingSizeOptions";
    /// The 4:3 box's ratio.
    static constexpr float kCropRatio43 = 4.0f / 3.0f;

    const std::optional<QRectF>& cropRectPath() const { return _cropRectPath; }
    /// The applied crop in pixels of the step-3 image before the crop; all zero when none.
    QRect rectAppliedCrop() const { return _rectAppliedCrop; }
    bool isCropped() const { return _isCropped; }
    int prevAreaType() const { return _prevAreaType; }
    bool cropToolOn() const { return m_cropToolOn; }
    bool cropToolEnabled() const { return m_cropToolEnabled; }
    bool adjustmentControlsEnabled() const { return m_adjustmentControlsEnabled; }
    /// 0: the tools (crop button, Undo, output size); 1: the crop's own controls.
    int toolsTab() const { return m_toolsTab; }
    bool cropApplyEnabled() const { return m_cropApplyEnabled; }
    bool cropUndoShown() const { return m_cropUndoShown; }
    bool cropFixedRatio() const { return m_cropFixedRatio; }
    bool pointerTracking() const { return m_pointerTracking; }
    bool noteRatioHidden() const { return m_noteRatioHidden; }
    const QStringList& saveSizeMenu() const { return m_saveSizeMenu; }
    int saveSizeSelected() const { return m_saveSizeSelected; }
    /// The chosen kind of size (lv_app::SaveSizeType), which "SavingSizeType" stores.
    int saveSizeType() const { return m_saveSizeType; }

    // ----- The ends of the modal loop
    /// Ends the loop with 1, after the crop applied to the step-3 image is applied to the
    /// full-size image and "LastCropAndSavingSizeOptions" stores the 4:3 box's state and the
    /// chosen kind of size. When the full-size crop fails, an alert says so and the window
    /// stays, the crop still to apply.
    void clickSave();

    // ----- The save panel (finish_save.cpp; app/save_panel.h)
    /// The save panel of this run of step 3, made on first use: the applications added with
    /// "Add application..." stay in its menu until the run ends.
    SavePanel& savePanel();
    /// The path to write, with its extension, or empty (SavePanel::pathToSave).
    QString pathToSave(const QString& proposedPath);
    /// The application chosen in the last save panel, or empty.
    QString openInAppPath() const;
    /// Ends the loop with 0.
    void clickCancelAndBackToStep2();
    /// The close control: ends the loop with 0 and lets the window close.
    bool windowShouldClose();

    /// Whether the window's resize is observed (the observers of set-up step 9).
    bool observesWindowResize() const { return m_observesResize; }

  signals:
    /// The modal loop is to end with code.
    void modalEnded(int code);
    /// State the window shows changed: the window calls updateControls().
    void controlsChanged();

  private:
    void buildMenus();
    void buildControlTable();
    void fit();
    void setControlValue(int param, float value, bool slider, bool field);
    void makeShownPicture();
    float senderValue(const QVariant& sender) const;
    void updateContrastMenuAfterRefresh();
    /// The preview refresh of a crop and of its undo, which leaves the preset menus alone.
    void refreshKeepingMenus();
    // The stages of refreshImage: the inputs taken on the GUI thread, then (after the pixel
    // work) the adjusted copy stored at full size or shown as the preview.
    bool prepareRefresh(bool fullSize, finish::RefreshWork& work);
    std::vector<uint16_t> contrastTable() const;
    std::array<float, 3> sharpeningValues() const;
    bool storeFullSizeRefresh(finish::RefreshWork& work);
    bool showRefreshedPreview(finish::RefreshWork& work);

    platform::Defaults& m_defaults;
    platform::NotificationCenter& m_centre;
    ImagingCalls m_calls;
    std::unique_ptr<QObject> m_windowObject;  // the window, held as its QObject base
    FinishWindow* m_window = nullptr;
    platform::NotificationCenter::Token m_doubleClickObserver = 0;
    bool m_observesResize = false;

    int _isRealtorEdition = 1;
    int _nbProc = 0;
    int _wOrig = 0, _hOrig = 0, _spp = 0, _bpsOrig = 0, _rowStride = 0;
    float _zoom = 1.0f;
    float _initialZoom = 1.0f;
    QVariantMap _settingControlsDico;
    bool _needRefreshImage = false;
    bool _isPresetUpdate = false;
    bool m_refreshKeepsMenus = false;  // set while a crop or its undo refreshes the picture
    LVHdrImageDocument* _lvHdrImageDoc = nullptr;
    QByteArray _inputImageForProcess;
    QByteArray _previewImageData;
    QByteArray m_spareBitmap;  // the preview shown before the current one, for reuse
    finish::Step3Image m_preparedStep3Image;
    bool m_shownPictureOffGuiThread = false;  // set while the set-up makes the first picture

    // Layout values taken in awakeFromNib.
    float _wMarginLeft = 0, _wMarginRight = 0, _hMarginTop = 0, _hMarginBottom = 0;
    double _yInitBoxTools = 0;
    double m_contrastBoxBottom = 0;
    double m_boxToolsHeight = 0;

    // What the window shows.
    QSizeF m_contentSize;
    QRectF m_scrollFrame;
    QSize m_imageViewSize;
    QImage m_shownPicture;
    int m_zoomSliderValue = 100;
    float m_zoomSliderMin = 1, m_zoomSliderMax = 100, m_zoomSliderDefault = 100;
    QString m_zoomText;
    std::array<float, 4> m_sliderValues{};
    std::array<float, 4> m_fieldValues{};
    std::array<QPointer<QObject>, 4> m_sliders;
    std::array<QPointer<QObject>, 4> m_fields;
    QPointer<QObject> m_zoomSlider;
    std::array<std::optional<QVariantMap>, 4> m_pendingStops;
    std::vector<finish::MenuEntry> m_contrastMenu;
    std::vector<finish::MenuEntry> m_sharpenMenu;
    int m_contrastSelected = 0;
    int m_sharpenSelected = 0;
    bool m_contrastOptionsShown = false;

    // The crop and the output size (finish_controller_crop.cpp).
    void setUpCropAndSize();
    /// Save's part: the full-size crop when one is pending, then the stored options; false
    /// (after the alert) when the crop failed.
    bool applyCropForSave();
    void fitZoomTo(float zoom);
    finish::CropView* m_cropView = nullptr;
    platform::NotificationCenter::Token m_cropObserver = 0;
    std::optional<QRectF> _cropRectPath;
    QRect _rectAppliedCrop;
    int _prevAreaType = 0;
    bool _isCropped = false;
    bool m_cropToolOn = false;
    bool m_cropToolEnabled = true;
    bool m_adjustmentControlsEnabled = true;
    int m_toolsTab = 0;
    bool m_cropApplyEnabled = false;
    bool m_cropUndoShown = false;
    bool m_cropFixedRatio = false;
    bool m_pointerTracking = false;
    bool m_noteRatioHidden = true;
    QStringList m_saveSizeMenu;
    int m_saveSizeSelected = 0;
    int m_saveSizeType = 0;

    SavePanel* m_savePanel = nullptr;  // a child of this object
};
