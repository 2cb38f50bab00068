// The step-2 controller: the state of the window in which the user chooses a rendering method
// and its settings. It holds what step 1 hands over, the settings store (one 240-byte record a
// method), the restore of the last choice from the user defaults, the window's placement and
// the answers that end its modal loop. No widget code: AdjustmentWindow holds the widgets and
// asks this object.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "objects/tonemap/tone_map.h"
#include "platform/notification_center.h"

class AdjustmentWindow;
class LVHdrImageDocument;

namespace platform {
class Defaults;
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
/// Threads: GUI thread only.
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
    void setBiggestPreviewDim(const QSizeF& size) { m_biggestPreviewDim = size; }
    /// Keeps a 52-byte ImageDimsRecord; a shorter record is ignored (logged) and the previous
    /// one kept.
    void setImageDimsData(const QByteArray& record);
    /// x the smallest and y the largest allowed zoom level, truncated (non-finite: 0).
    void setMinMaxPreviewSize(const QPointF& levels);
    /// Takes the document's preview buffers and profile (implicitly shared, so holding them is
    /// cheap); null is ignored, and so is each buffer the document does not hold.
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
    /// Ends the loop with 1; stores nothing.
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
    int verticalMode() const { return m_verticalMode; }
    float xFirstThumb() const { return m_xFirstThumb; }
    float yFirstThumb() const { return m_yFirstThumb; }
    float dimThumb() const { return m_dimThumb; }
    int bpsHdr() const { return m_bpsHdr; }
    const QByteArray& hdrImageBuf() const { return m_hdrImageBuf; }
    const QByteArray& alignedPhotosBuf() const { return m_alignedPhotosBuf; }
    const QByteArray& ghostMaskBuf() const { return m_ghostMaskBuf; }
    const QByteArray& colorSyncProfileData() const { return m_colorSyncProfileData; }
    void setCurMethod(int method) { m_curMethod = method; }
    void setCurPresetName(const QString& name) { m_curPresetName = name; }
    void setNeedToClose(bool value) { m_needToClose = value; }
    bool needToClose() const { return m_needToClose; }
    int isThumbRefreshingInProgress() const { return m_thumbRefreshingInProgress; }
    /// The thumbnail thread's counter (its batch raises and lowers it).
    void setThumbRefreshingInProgress(int count) { m_thumbRefreshingInProgress = count; }
    platform::Defaults& defaults() const { return m_defaults; }
    platform::NotificationCenter& notificationCenter() const { return m_centre; }

    /// Registers the observers of the loaded window ("SliderDoubleClicked",
    /// "PresetThumbSelected", on the GUI thread); the destructor removes them.
    void observeWindowNotifications();

    // Members whose behaviour later steps build; they do nothing yet.
    void sliderDoubleClicked(const platform::Notification& note);
    void thumbSelected(const platform::Notification& note);

  signals:
    /// The modal loop is to end with code.
    void modalEnded(int code);

  private:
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
    bool m_isSameCoreHdrParam = false;
    int m_nbProc = 0;
    int m_verticalMode = 1;
    float m_xFirstThumb = 6.0f;
    float m_yFirstThumb = 16.0f;
    float m_spacingThumb = 11.0f;
    float m_dimThumb = 120.0f;
    int m_bpsHdr = 32;
    int m_wCalcul = 0;
    int m_hCalcul = 0;
    QVariantMap m_settingValuesDico;
    int m_thumbRefreshingInProgress = 0;
    bool m_needToClose = false;
};
