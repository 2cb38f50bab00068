// The step-2 controller: the state of the window in which the user chooses a rendering method
// and its settings. It holds what step 1 hands over, the settings store (one 240-byte record a
// method), the restore of the last choice from the user defaults, the window's placement and
// the answers that end its modal loop. No widget code: AdjustmentWindow holds the widgets and
// asks this object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "adjust/control_changes.h"
#include "adjust/preset_thumbs.h"
#include "adjust/step2_preview.h"
#include "objects/tonemap/tone_map.h"
#include "platform/notification_center.h"

class AdjustmentWindow;
class LVHdrImageDocument;
class LVSlider;
class QAbstractButton;
class QLineEdit;
class QTimer;
struct MethodSettings;

namespace platform {
class Defaults;
}
namespace adjust {
class PreviewRenderThread;
}

namespace adjust {

/// The window frame of placement step 9: start from the frame as laid out (loadedFrame, in
/// Qt's screen coordinates, y down); the first step-1 window's top-left when one is open; the
/// stored top-left and size when each is a list of exactly two finite numbers of sane size (a
/// stored size below minSize is raised to it); then, with V the visible frame,
/// x = max(V.left, min(V.right - W, X)) and top = max(V.top, min(T, V.bottom - H)).
QRectF placeAdjustmentWindow(const QRectF& loadedFrame, const QSizeF& minSize,
                             const std::optional<QPointF>& step1TopLeft,
                             const std::optional<QVariantList>& storedTopLeft,
                             const std::optional<QVariantList>& storedSize, const QRectF& visible);

/// The eight preset titles for a job of imageCount photos, in the order the preset cells
/// take them (the cell in row r of column c takes entry r + c x rows).
QStringList presetTitlesForPhotoCount(int imageCount);

}  // namespace adjust

/// The step-2 controller. Made by step 1, set up with the setters below in their order, then
/// run with runModal(); the window is built when first shown, after every set-up value is in.
/// After step 3 is cancelled the same object runs again with its settings and buffers.
///
/// Threads: GUI thread only; the preview renders on its own render thread (PreviewRenderThread)
/// and the preset pictures on the batch's thread (PresetThumbBatch), whose results come back
/// to the GUI thread.
class ImageAdjustmentController : public QObject {
    Q_OBJECT
  public:
    /// The interface name by which step 1 finds this controller among its windows.
    static constexpr char kNibName[] = "ImageAdjustment";

    /// defaults and centre must outlive the controller; processorCount gives _nbProc
    /// (clamped to 0..32, 0 when unknown).
    ImageAdjustmentController(platform::Defaults& defaults, platform::NotificationCenter& centre,
                              const ToneMap::ProcessorCountQuery& processorCount,
                              QObject* parent = nullptr);
    ~ImageAdjustmentController() override;
    ImageAdjustmentController(const ImageAdjustmentController&) = delete;
    ImageAdjustmentController& operator=(const ImageAdjustmentController&) = delete;

    QString windowNibName() const { return QString::fromLatin1(kNibName); }

    // Set-up by step 1, in this order.
    void setIsRealtorEdition(int value) { m_isRealtorEdition = value; }
    /// A count below 1 counts as 1.
    void setImageCount(int count) { m_imageCount = count < 1 ? 1 : count; }
    void setOrigImageDim(const QSizeF& size) { m_origImageDim = size; }
    void setIndexBasePhoto(int index) { m_indexBasePhoto = index; }
    /// The photos' EXIF records (ExifBufs, in photo order) as the full-size worker gets them:
    /// the fusion preview and preset pictures fill the moving areas from the reference photo
    /// they give (Fusion::referencePhoto), as the saved picture does. Empty: none.
    void setSelectedMetadata(const QVariantList& records) { m_selectedMetadata = records; }
    void setBiggestPreviewDim(const QSizeF& size) { m_biggestPreviewDim = size; }
    /// Keeps a 52-byte ImageDimsRecord; a shorter record is ignored (logged) and the previous
    /// one kept.
    void setImageDimsData(const QByteArray& record);
    /// x the smallest and y the largest allowed zoom level, truncated (non-finite: 0).
    void setMinMaxPreviewSize(const QPointF& levels);
    /// Takes the document's preview buffers and profile (implicitly shared, so holding them is
    /// cheap); null is ignored, and so is each buffer the document does not hold. A new HDR
    /// image drops the kept "Contrast Optimizer" pyramid; the reduced buffers stay those of
    /// the last zoom change.
    void pointToLVDocInfo(const LVHdrImageDocument* document);

    /// The window, built (with awakeFromNib and windowDidLoad) on the first call.
    AdjustmentWindow* window();
    /// The window when it has been built, else nullptr (nothing is built).
    AdjustmentWindow* builtWindow() const { return m_window; }
    /// Shows the window application-modal and returns the code that ended it: 1 process,
    /// 0 closed. May be called again.
    int runModal();

    // Read back by step 1.
    int curMethod() const { return m_curMethod; }
    /// The record stored for the current method (the stored object itself), null when none.
    QByteArray getParamData() const;
    const QString& curPresetName() const { return m_curPresetName; }

    // The settings store.
    const QVariantMap& settingValuesDico() const { return m_settingValuesDico; }
    void setSettingValuesDico(const QVariantMap& dico) { m_settingValuesDico = dico; }
    /// The record stored for method, null when none.
    QByteArray recordForMethod(int method) const;
    /// Fills the store from the defaults and the three keys of the last run, for the six
    /// methods.
    void buildInitialSettingValuesDico();
    /// Restores the method, preset name and record of the last choice (a stored record that
    /// is not 240 bytes counts as absent). Returns the method whose record was stored.
    int restoreLastChoice();
    /// Stores a copy of record for method in a new dictionary (the old one is unchanged).
    void updateSettingValuesDicoMethod(int method, const QByteArray& record);
    /// True when a record is stored for method and has_same_hdr_settings says record agrees
    /// with it; false for a null record.
    bool checkSameCoreHdrParam(int method, const QByteArray& record) const;
    /// A new record with the defaults of the current method.
    QByteArray getDefaultParam() const;
    bool isSameCoreHdrParam() const { return m_isSameCoreHdrParam; }
    int prevSelectedMethod() const { return m_prevSelectedMethod; }

    /// The localised name of the current method.
    QString methodName() const;
    /// The eight preset titles of this job.
    QStringList presetTitles() const { return adjust::presetTitlesForPhotoCount(m_imageCount); }
    /// Whether the job can use method (the fusion methods need two photos).
    bool isMethodAvailable(int method) const;

    // The modal loop's ends.
    /// Ends the loop with 1; stores nothing. A close asked for before is dropped: the end of a
    /// batch of preset pictures then leaves the window as it is.
    void clickProcess();
    /// Answers a close request of the window with frame (top-left and size): refused while
    /// thumbnails are computed (needToClose set), else stores the position and size and ends
    /// the loop with 0.
    bool windowShouldClose(const QRectF& frame);
    /// The frame the window takes when it is first laid out at loadedFrame.
    QRectF windowPlacement(const QRectF& loadedFrame, const QSizeF& minSize,
                           const std::optional<QPointF>& step1TopLeft, const QRectF& visible) const;

    // Other accessors.
    int imageCount() const { return m_imageCount; }
    int isRealtorEdition() const { return m_isRealtorEdition; }
    int indexBasePhoto() const { return m_indexBasePhoto; }
    QSizeF origImageDim() const { return m_origImageDim; }
    QSizeF biggestPreviewDim() const { return m_biggestPreviewDim; }
    const QByteArray& imageDimsData() const { return m_imageDimsData; }
    int sizeMinLevel() const { return m_sizeMinLevel; }
    int sizeMaxLevel() const { return m_sizeMaxLevel; }
    int previewSizeLevel() const { return m_previewSizeLevel; }
    /// Word 11 of the dimensions record brought into the allowed levels; the spacing of
    /// portrait thumbnails.
    void takeLayoutFromImageDims();
    float spacingThumb() const { return m_spacingThumb; }
    int nbProc() const { return m_nbProc; }
    float xFirstThumb() const { return m_xFirstThumb; }
    float yFirstThumb() const { return m_yFirstThumb; }
    void setYFirstThumb(float y) { m_yFirstThumb = y; }
    float dimThumb() const { return m_dimThumb; }
    const QByteArray& hdrImageBuf() const { return m_hdrImageBuf; }
    const QByteArray& colorSyncProfileData() const { return m_colorSyncProfileData; }
    void setCurMethod(int method) { m_curMethod = method; }
    void setCurPresetName(const QString& name) { m_curPresetName = name; }
    /// A close asked for while the preset pictures are computed: the batch renders no further
    /// preset, and its end closes the window.
    void setNeedToClose(bool value);
    bool needToClose() const { return m_needToClose; }
    int isThumbRefreshingInProgress() const { return m_thumbRefreshingInProgress; }
    /// The thumbnail thread's counter (its batch raises and lowers it).
    void setThumbRefreshingInProgress(int count) { m_thumbRefreshingInProgress = count; }

    // The preset pictures (preset_thumbs_window.cpp).
    /// The dispatcher the batch renders with; hdr_process by default. Tests replace it.
    void setThumbProcessor(adjust::HdrProcessFn process);
    /// Starts a batch over presets (the column's, in its order) unless one runs: adds 10 to
    /// the counter and hands the batch a snapshot of the job, with _nbProc threads but 2 at
    /// most. False when none was started.
    bool startThumbnailBatch(std::vector<adjust::PresetThumbJob::Preset> presets);
    /// The snapshot a batch over presets reads: the records copied, the document's preview
    /// buffers, the ghost mask and reference photo of the fusion preview, _nbProc threads.
    adjust::PresetThumbJob presetThumbJob(
        std::vector<adjust::PresetThumbJob::Preset> presets) const;
    /// Whether the fusion preview and preset pictures fill moving areas from a reference
    /// photo: two photos or more, ghost removal on and a ghost mask in the document.
    bool fusionUsesGhostMask() const;
    /// The batch's end, on the GUI thread: takes the 10 off the counter; a close asked for
    /// meanwhile then closes the window, else the column is laid out with the current preset
    /// marked.
    void endCalculateThumbs();
    /// The computation size of the last batch (W, H).
    int wCalcul() const { return m_wCalcul; }
    int hCalcul() const { return m_hCalcul; }
    /// Runs the event loop until no batch runs or timeoutMs has passed; false on timeout.
    bool waitForThumbnails(int timeoutMs);
    platform::Defaults& defaults() const { return m_defaults; }
    platform::NotificationCenter& notificationCenter() const { return m_centre; }

    /// Registers the observer of the loaded window ("PresetThumbSelected", on the GUI thread;
    /// "SliderDoubleClicked" is observed from construction); the destructor removes them.
    void observeWindowNotifications();

    // Presets (presets.cpp; the members that need the window in preset_column.cpp).
    /// The entries reordered for the real-estate list: 22 names first, in their order (a name
    /// no entry carries is skipped), the rest behind in their own order; the fifth entry
    /// becomes "Architecture" when it is "Interior 3".
    static QList<QVariantMap> reorderPresetList(const QList<QVariantMap>& list);
    /// The window's preset list: the catalogue, "Architecture 2" appended, reordered.
    static QList<QVariantMap> windowPresetList();
    /// The record of a factory preset: its method's defaults read over with its resource;
    /// nothing when the entry names a resource that is missing.
    static std::optional<QByteArray> factoryPresetRecord(const QVariantMap& entry);
    /// "Lumivex" in the user's data folder, else in the per-user private temporary folder.
    QString appFolder() const;
    /// "Presets" in appFolder().
    QString presetFolder() const;
    /// One user preset of the pop-up: its name and the file it was listed from.
    struct UserPreset {
        QString name;
        QString path;
    };
    /// The preset folder's regular, visible files whose extension is "xmp" in any case and
    /// whose method this job offers, by name without regard to case.
    std::vector<UserPreset> listUserPresets() const;
    /// Reads a preset file as parse_xmp does. Tests replace it.
    using XmpReader = std::function<int(const QString& path, int method, MethodSettings* out)>;
    void setXmpReader(XmpReader reader);
    int readXmp(const QString& path, int method, MethodSettings* out) const;
    /// Reads the method of the file and its record for that method. Nothing when either read
    /// fails or the job does not offer the method; nothing is changed either way.
    std::optional<std::pair<int, QByteArray>> readPresetFile(const QString& path) const;
    /// Writes the current method's record to path with write_xmp; its result, 0 when the
    /// store holds no record for the method.
    int writeCurrentSettings(const QString& path) const;
    void setPresetType(int type) { m_presetType = type; }
    void setPresetsDeselected(bool value) { m_presetsDeselected = value; }
    /// The observed "PresetThumbSelected": ignored without a label, or for a method outside
    /// 1 to 4, 10 and 15; else the window applies the preset of that label.
    void thumbSelected(const platform::Notification& note);

    // The preview: sizes, downsized buffers and renders. The window shows what these give.
    /// The render seam; the real objects (renderPreviewRequest) by default.
    void setPreviewRenderer(adjust::PreviewRenderer renderer);
    /// Zoom level l (brought into the allowed levels): the preview size and the "Contrast
    /// Optimizer" size, both limited to the document's preview size, words 0 and 1 of the
    /// step-2 record, "PreviewDefaultSize", and, when the preview is narrower than the
    /// document's buffers, the downsized HDR image, "Contrast Optimizer" image, photos and
    /// ghost mask (each kept as it was when its reduction fails). Renders nothing.
    void changeBasePreviewSizeTo(int level);
    /// Renders the current method at the current level through the seam (nothing when the
    /// preview is off or there are no settings). On the GUI thread: returns the picture for
    /// the view (in sRGB, at the preview size), or null when nothing was rendered or the
    /// result had another length (the previous picture then stays). On the render thread
    /// (the default): queues the request, returns null, and previewRendered brings the
    /// picture when the newest request's render ends. A picture of an older request is shown
    /// while the newest request is continuous (the preview follows the hand as fast as renders
    /// end), else dropped. continuous: a render that follows a slider held by the user, which
    /// shows no refresh indicator and renders "Contrast Optimizer" and fusion at the draft
    /// size (renderedPreviewSize(true)) to keep up with the hand; the picture at rest is
    /// rendered by the next render that is not continuous.
    QImage refreshPreview(bool continuous = false);
    /// Whether renders run on the render thread (true by default: the slowest methods do not
    /// render within an interactive delay on the GUI thread). Both give the same pixels.
    void setRenderOnThread(bool onThread);
    /// A request waits for its picture.
    bool renderPending() const { return !m_inFlight.empty(); }
    /// The newest request waiting for its picture shows the refresh indicator: one that is not
    /// continuous.
    bool refreshIndicated() const { return m_refreshIndicated; }
    /// Runs the event loop until no request waits or timeoutMs has passed; false on timeout.
    bool waitForPreview(int timeoutMs);
    /// The preview switch: on shows the kept rendering again without rendering (a new render
    /// when the kept one has another size, after a zoom while off), off the base photo of the
    /// level unconverted. Returns the picture to show, null when there is none.
    QImage setPreviewState(bool on);
    bool previewOn() const { return m_previewOn; }
    /// A hand-made change leaves every preset.
    void leavePresets();
    /// One level down or up when the allowed range permits; the level either way.
    int clickZoomMinus();
    int clickZoomPlus();
    bool zoomMinusEnabled() const { return m_previewSizeLevel > m_sizeMinLevel; }
    bool zoomPlusEnabled() const { return m_previewSizeLevel < m_sizeMaxLevel; }
    /// The preview size (pw, ph) of the current level.
    QSize previewSize() const;
    /// The size at which the current method renders the preview: for "Contrast Optimizer" and
    /// the fusion methods the "Contrast Optimizer" size at rest (VexoMiscUtils::
    /// tm3BasePreviewSize, within the document's buffers: never below the preview, and
    /// reduced to it for the view), and while a slider is followed (continuous) the draft size
    /// (VexoMiscUtils::renderedHalvingSize, within the buffers: the nearer halving, which may
    /// be shown enlarged); the preview size for the other methods.
    QSize renderedPreviewSize(bool continuous = false) const;
    int presetType() const { return m_presetType; }
    bool presetsDeselected() const { return m_presetsDeselected; }
    const QByteArray& downsizedHdrImageBuf() const { return m_downsizedHdrImageBuf; }
    const QByteArray& downsizedAlignedPhotosBuf() const { return m_downsizedAlignedPhotosBuf; }
    const QByteArray& downsizedGhostMaskBuf() const { return m_downsizedGhostMaskBuf; }
    const QByteArray& fusionPhotosBuf() const { return m_fusionPhotosBuf; }
    const QByteArray& fusionGhostMaskBuf() const { return m_fusionGhostMaskBuf; }
    /// The "Contrast Optimizer" pyramid kept from the last render at rest.
    const QByteArray& tm3WorkPreview() const { return m_tm3Kept[0].work; }
    const QByteArray& tonemappedImageData() const { return m_tonemappedImageData; }

    // Control handling (control_changes.cpp): every setting control reports through
    // handleSettingControlChangeFor, which stores the value in a new copy of the method's
    // record, keeps the slider and the text field in step and asks for a render.
    /// The slider action of a row: a move while the slider is down only updates the text
    /// field (the release stores), unless the user asked for a continuous refresh, which
    /// stores and renders a draft at each move and the picture at rest at the release; any
    /// other move stores after the event that made it.
    void sliderAction(const adjust::ControlAction& action, LVSlider* slider);
    /// The text-field action of a row: the typed value, clamped to the slider; text that is
    /// not a finite number stores nothing and the field shows the stored value again.
    void textFieldAction(const adjust::ControlAction& action, QLineEdit* field);
    /// The end of a slider's drag: the one "SliderStopped" of the drag, when it moved.
    void sliderTrackingEnded(const adjust::ControlAction& action);
    /// The lighting-effects mode check box or its twin: mirrors the state to the other, then a
    /// "CheckBox" change of method 1, slot 16.
    void setSmoothingLightMode(QAbstractButton* sender);
    void handleSettingControlChangeFor(const adjust::ControlChangeDico& d);
    /// The value to store: 1 - x for method 1 slot 16, else x; nothing outside methods 1 to 19
    /// or slots 0 to 59.
    std::optional<float> settingValueFromControl(const adjust::ControlChangeDico& d) const;
    /// The slider value and the text value of a stored value: both the value itself.
    static std::array<float, 2> controlValuesFromInternalSettingValue(float value, int method,
                                                                      int slot);
    /// Shows value in the controls of d's method and slot, as d's control type asks.
    void updateControlFromSettingValue(float value, const adjust::ControlChangeDico& d);
    /// d again as "SliderStopped".
    void sliderReleased(const adjust::ControlChangeDico& d);
    /// Observed "SliderDoubleClicked": stores the default of a slider of this window.
    void sliderDoubleClicked(const platform::Notification& note);
    /// The method and slot of slider as a "SliderDoubleClicked" change, or nothing when it is
    /// no slider of this window.
    std::optional<adjust::ControlChangeDico> getIDforControl(const QObject* slider) const;
    /// Asks for the preview again after a stored change: continuous for a slider followed
    /// while it moves.
    void refreshFromControlChange(bool continuous);
    /// Set while a preset switches the method tab: text fields that end editing then are
    /// ignored. Shared by every step-2 controller.
    static void setTabViewIsBeingChanged(bool changing);
    static bool tabViewIsBeingChanged();

  signals:
    /// The modal loop is to end with code.
    void modalEnded(int code);
    /// A picture rendered on the render thread is ready for the view.
    void previewRendered(const QImage& picture);
    /// The refresh indicator is due (a request that is not continuous started waiting) or no
    /// longer (the newest request was answered, or a continuous one replaced it).
    void refreshIndicatorChanged(bool shown);
    /// A stored change asks for a render (continuous: a slider followed while it moves).
    void previewRefreshRequested(bool continuous);

  private:
    /// A render request with what showing its result needs.
    struct PreparedRender {
        adjust::PreviewRenderRequest request;
        int method = 0, w = 0, h = 0, wr = 0, hr = 0, spp = 0;
        bool draft = false;       // at the draft size, with the draft's kept pyramid
        bool continuous = false;  // a position of a slider followed while it moves
    };
    /// The request of the current method and level (at the draft size when continuous and
    /// the method has one), or nothing when there is nothing to render or a buffer it reads
    /// is short (or the pyramid cannot be had).
    std::optional<PreparedRender> prepareRender(bool continuous);
    /// The draft size's buffers of the current method, made when missing; false when they
    /// cannot be had (the render is then made at rest).
    bool makeDraftBuffers();
    /// The document's buffers reduced to w x h (work memory; null when a buffer is short or
    /// the memory or the reduction fails).
    QByteArray reducedHdr(int w, int h) const;
    QByteArray reducedPhotos(int w, int h) const;
    QByteArray reducedGhostMask(int w, int h) const;
    /// The "Contrast Optimizer" pyramid result computed, kept for its size.
    void keepTm3Pyramid(const PreparedRender& p, const adjust::PreviewRenderResult& result);
    /// The picture of result to show, or null.
    QImage finishRender(const PreparedRender& p, const adjust::PreviewRenderResult& result);
    bool startRenderThread();
    void setRefreshIndicated(bool shown);
    void renderDelivered(uint64_t serial, adjust::PreviewRenderResult result);
    /// A picture of the batch, on the GUI thread: converted for the screen and set on its view.
    void presetThumbDelivered(const adjust::PresetThumbPicture& picture);
    /// The rendered samples (wr x hr, spp a pixel) as the view shows them: in sRGB, scaled
    /// smoothly to shown when they have another size.
    QImage displayPicture(const QByteArray& bytes, int wr, int hr, int spp,
                          const QSize& shown) const;

    platform::Defaults& m_defaults;
    platform::NotificationCenter& m_centre;
    // The window, owned; held as its QObject base so that this header needs no widget.
    std::unique_ptr<QObject> m_windowObject;
    AdjustmentWindow* m_window = nullptr;
    std::vector<platform::NotificationCenter::Token> m_observers;

    // Handed over by step 1.
    int m_isRealtorEdition = 1;
    int m_imageCount = 1;
    QSizeF m_origImageDim;
    int m_indexBasePhoto = 0;
    QVariantList m_selectedMetadata;
    QSizeF m_biggestPreviewDim;
    QByteArray m_imageDimsData;
    int m_sizeMinLevel = 0;
    int m_sizeMaxLevel = 0;
    // Preview buffers of the job document.
    QByteArray m_hdrImageBuf;
    QByteArray m_alignedPhotosBuf;
    QByteArray m_ghostMaskBuf;
    QByteArray m_colorSyncProfileData;

    // Settings and state.
    int m_curMethod = 1;
    QString m_curPresetName;
    int m_prevSelectedMethod = 0;
    int m_presetType = 0;
    bool m_presetsDeselected = false;
    int m_previewSizeLevel = 0;
    int m_tm3BasePreviewW = 0;
    int m_tm3BasePreviewH = 0;
    int m_draftPreviewW = 0;
    int m_draftPreviewH = 0;
    bool m_isSameCoreHdrParam = false;
    int m_nbProc = 0;
    float m_xFirstThumb = 6.0f;
    float m_yFirstThumb = 16.0f;
    float m_spacingThumb = 11.0f;
    float m_dimThumb = 120.0f;
    int m_wCalcul = 0;
    int m_hCalcul = 0;
    QVariantMap m_settingValuesDico;
    int m_thumbRefreshingInProgress = 0;
    // The preview.
    adjust::PreviewRenderer m_renderer;
    bool m_renderOnThread = true;
    std::unique_ptr<adjust::PreviewRenderThread> m_renderThread;
    uint64_t m_renderSerial = 0;
    std::map<uint64_t, PreparedRender> m_inFlight;  // submitted, not yet answered
    bool m_refreshIndicated = false;
    bool m_previewOn = true;
    QByteArray m_downsizedHdrImageBuf;
    QByteArray m_downsizedAlignedPhotosBuf;
    QByteArray m_downsizedGhostMaskBuf;
    // The photos and the ghost mask at the "Contrast Optimizer" size, for the fusion preview,
    // when that size is neither the preview's nor the document's.
    QByteArray m_fusionPhotosBuf;
    QByteArray m_fusionGhostMaskBuf;
    QByteArray m_tm3HdrImageBuf;
    // The buffers at the draft size, when it is none of the others.
    QByteArray m_draftHdrImageBuf;
    QByteArray m_draftPhotosBuf;
    QByteArray m_draftGhostMaskBuf;
    // A kept "Contrast Optimizer" pyramid with what it was computed from: one for the renders
    // at rest and one for the draft, so that a slider followed while it moves and its release
    // each reuse their own.
    struct Tm3Pyramid {
        QByteArray work;
        QByteArray source;  // the HDR image it was computed from
        QByteArray record;  // and the record it was computed with
        float range = 0;    // the dynamic range that run measured
    };
    std::array<Tm3Pyramid, 2> m_tm3Kept;  // [0] at rest, [1] the draft
    QByteArray m_tonemappedImageData;
    bool m_needToClose = false;
    XmpReader m_xmpReader;
    // The preset pictures: the dispatcher, and the batch (its thread joined when it goes).
    adjust::HdrProcessFn m_thumbProcess;
    std::unique_ptr<adjust::PresetThumbBatch> m_thumbBatch;

    // Control handling: the stop still to send for a slider's slot (method * 64 + slot), sent
    // by its release or, for a move outside a drag, by its zero-delay timer.
    struct PendingSliderStop {
        std::optional<adjust::ControlChangeDico> change;
        QTimer* timer = nullptr;  // a child of this controller
    };
    void scheduleSliderStop(const adjust::ControlChangeDico& d);
    void sendPendingSliderStop(int key);
    std::map<int, PendingSliderStop> m_pendingSliderStops;
};
