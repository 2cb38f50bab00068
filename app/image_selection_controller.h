// ImageSelectionController: the controller of one step-1 window and the driver of one job. No
// widget is included here: the window reads this state and calls these methods. Its roles, in
// the order a job meets them, each with the source file that holds it:
//   the step-1 list        source_list.cpp, source_thumbnails.cpp (taking photos in, boxes)
//   probing and loading    source_probe.cpp, source_loading.cpp
//   Next                   next_job.cpp, preview_merge.cpp (the merge: JobMerge, app/job.h)
//   step 2 and the worker  step2_handoff.cpp, full_res_worker.cpp (FullResJob,
//                          app/full_res_job.h), aligned_photos_file.cpp
//   step 3 and Save        step3_run.cpp, step3_save.cpp
//   the exposure report    exposure_analysis.cpp
// What Next freezes is a JobInputs value; the full-size worker is handed copies of its own and
// hands back a FullResResult, so the list and the preferences stay live while it runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "app/job.h"
#include "app/step1_state.h"
#include "platform/bitmap.h"

struct AlignedPhotosWrite;
struct FullResInput;
struct FullResResult;
class FinishController;
class ImageAdjustmentController;
class LVHdrImageDocument;
class ProgressLVA;
class QWidget;

namespace platform {
class Bundle;
class Defaults;
class ExclusiveFile;
struct Notification;
}  // namespace platform

class ImageSelectionController : public QObject, public Step1State {
    Q_OBJECT

  public:
    /// The processor count behind nbProc() (clamped to 1..32); tests replace it.
    using ProcessorCountQuery = std::function<long long()>;
    using JobCalls = ::JobCalls;
    using JobPhoto = ::JobPhoto;

    /// defaults and bundle must outlive the controller.
    explicit ImageSelectionController(platform::Defaults& defaults, const platform::Bundle& bundle,
                                      QObject* parent = nullptr);
    /// The same on the application's defaults and bundle.
    explicit ImageSelectionController(QObject* parent = nullptr);
    ~ImageSelectionController() override;
    /// The query for controllers made afterwards (empty: platform::cpuCount()); the previous one.
    static ProcessorCountQuery setProcessorCountQuery(ProcessorCountQuery query);

    // ----- The step-1 list: taking photos in, check boxes, what the window shows

    static constexpr int kMaxPhotos = 19;  ///< the most photos one list holds
    void showOpenPanel(QWidget* parent = nullptr);
    void clickBrowse(QWidget* parent = nullptr) { showOpenPanel(parent); }
    void clickRestart(QWidget* parent = nullptr);
    QStringList acceptedDropPaths(const QList<QUrl>& urls) const;
    static Qt::DropAction dropOperation(Qt::DropActions allowed);
    void performDrop(const QStringList& paths);
    void receiveDraggedFilesToIconNotif(const platform::Notification& notification);
    /// A batch on its way into the list: its photos' records and the list's reference as it
    /// will be with them. The probe and the thumbnails fill it; nothing of it is listed until
    /// listBatch lists it whole.
    struct SourceBatch {
        QList<SourcePhoto> photos;
        bool listWasEmpty = true;
        SetReference reference;  ///< the list's, as it will be with the batch
        int exposureFlag = 1;    ///< 1 while every photo of the batch has an exposure time
        QString firstExtension;
        int wThumb = 0, hThumb = 0, sppThumb = 0;  ///< the list's thumbnails, as they will be
    };
    /// Probes, makes the thumbnails of and lists a batch, whole or not at all: a photo that any
    /// stage refuses leaves the list as it was, with one alert. The photos listed (0 refused);
    /// -1 when the batch waits for the running job to end.
    int addPhotosWithPath(const QStringList& paths);
    /// The thumbnails and histograms of a probed batch, into its records; the index of the
    /// first photo none could be made for (no alert), -1 when every one was made.
    int getThumbnail(SourceBatch& batch) const;
    /// Appends a probed batch whose thumbnails are made to the list and takes its reference.
    void listBatch(const SourceBatch& batch);
    void showSourceList();
    void thumbnailCheckboxClickedNotif(const platform::Notification& notification);
    void handleChangedStateAtIndex(int index);
    void clickCheckBox(int index);
    /// Checked photos the exposure analysis keeps.
    int imageCount() const;
    void showResultAndNext(bool shown);
    void resetImageSelection();
    void setDuringProcessAndSave(int during);
    void windowClosed();
    QString restartTitle() const;
    QString nextTitle() const;

    bool resultShown() const { return m_resultShown; }
    int waitingBatches() const { return int(m_waiting.size()); }
    bool isObserving() const { return m_draggedToken != 0; }
    int currentTab() const { return m_currentTab; }             ///< 0 the invitation, 1 the list
    const QString& statusText() const { return m_statusText; }  ///< empty: hidden

    // ----- Probing and loading (source_probe.cpp, source_loading.cpp)

    /// 1 TIFF, 2 JPEG, 3 PSD, 11 to 23 camera raw, 0 anything else, by the extension.
    int determineTypeFichier(const QString& path) const;
    /// Probes a batch into batch (its records, without thumbnails, and the reference) when it
    /// belongs with the list; only the default folder changes here. Returns 0, or -1 refused
    /// (the alert shown).
    int checkSourceAndGetInfo(const QStringList& paths, SourceBatch& batch);
    /// One photo as upright 8-bit interleaved pixels; an empty map when it cannot be loaded.
    QVariantMap getImageData(const QString& path, int retrievalType) const;
    static QVariantMap loadedPhotoFromBitmap(const platform::Bitmap& bitmap, int code,
                                             int nThreads);
    platform::Bitmap bmpFromPSD(const QString& path) const;
    platform::Bitmap bmpFromRAW(const QString& path, const QByteArray& rawInfoData,
                                const QVariantMap& options) const;
    int rawConversionThreads() const;
    /// The 52-byte ImageDimsRecord of the current image.
    QByteArray getImageDimsData() const;
    void setCurImage(int width, int height, int spp, int bps);

    const platform::Bundle& bundle() const { return m_bundle; }

    // ----- Next: the preview merge and the hand-off to step 2 (next_job.cpp, preview_merge.cpp)

    void setJobCalls(JobCalls calls);
    const JobCalls& jobCalls() const { return m_jobCalls; }
    /// Loads, merges and opens step 2; a failure shows one alert and resets the job.
    void clickNext(const QRect& step1Frame = QRect());
    void handleStateStep1Buttons(bool enabled);
    bool step1ButtonsEnabled() const { return m_step1ButtonsEnabled; }
    QVariantMap getBasePreviewSizes() const;
    /// The job's merge (JobMerge::merged) on this controller's current image and document.
    QByteArray mergedHDRimageFrom(QList<QByteArray> photos, int alignType, bool needNR,
                                  bool needDeghost, bool isThumb, bool isPreview);
    QByteArray processGenerateHDR(int count, const QByteArray& buffer, bool isFullRes,
                                  const QVariantList& deltaT, int exif, float ev, bool needDeghost,
                                  int iccLength, const QByteArray& profileData);
    void applyNoiseReductionTo(QByteArray& buffer, const QVariantList& metaData);
    int lastMergeResult() const { return m_lastMergeResult; }
    bool lastMergeAlerted() const { return m_lastMergeAlerted; }
    void setSelectedMetadata(const QVariantList& metadata) { m_job.selectedMetadata = metadata; }
    const QList<JobPhoto>& jobPhotos() const { return m_job.photos; }
    const QString& jobFirstCheckedPath() const { return m_job.firstCheckedPath; }
    int indexBasePhoto() const { return _indexBasePhoto; }

    // ----- Step 2 and the full-size worker (step2_handoff.cpp, full_res_worker.cpp)

    void showStep2AdjustFor(ImageAdjustmentController& adjustment);
    /// Ends a job: the document goes, step 1 comes back, the batches that waited are added.
    void cancelAdjustmentController();
    /// The worker's body, on its own thread: FullResJob, then the hand-back to the GUI thread.
    void processAtFullRes(FullResInput input);
    /// Back from step 3: the preview made once from the full-size HDR image, then step 2 again.
    void cancelStep3(ImageAdjustmentController& adjustment);
    /// The first top-level window whose "nibName" property is nibName; nullptr when none.
    static QWidget* getWinCtrlForNib(const QString& nibName);
    /// Waits for a running worker, drops its hand-back and releases the job.
    void endJobForQuit();
    static QPointF progressTopLeftYUp(double step2Left, double step2Width, double step2Top,
                                      double progressWidth, double visibleTop);
    static QString sourceDumpBaseName();
    /// Removes unlocked temporary files left in folder; how many went.
    static int removeLeftoverSourceDumps(const QString& folder = {});
    LVHdrImageDocument* document() const { return m_document.get(); }
    ImageAdjustmentController* adjustmentController() const { return m_adjustment.get(); }
    int curMethod() const { return _curMethod; }
    const QByteArray& curParam() const { return _curParam; }
    void setCurParam(const QByteArray& param) { _curParam = param; }
    int hasPreviewInputFromFullRes() const { return _hasPreviewInputFromFullRes; }
    ProgressLVA* progressWindow() const { return m_progress.get(); }
    bool workerRunning() const { return m_worker.joinable(); }

    // ----- Step 3 and Save (step3_run.cpp, step3_save.cpp)

    enum class Step3Save {
        Saved,     // the file is written: the job ends and step 1 starts over
        RunAgain,  // no path chosen, or the save failed: the window runs again as Save found it
        NoImage,   // no finished image after the full-size refresh: nothing to save
    };
    /// The hand-over to step 3 on the GUI thread: its modal loop, then back to step 2 or the end.
    void showStep3Finish();
    /// Save after step 3 ended with 1; a failure puts the finished image back as Save found it.
    Step3Save saveFromStep3(FinishController& finish);
    const QString& openInAppPath() const { return m_openInAppPath; }
    const QString& lastSavedPath() const { return m_lastSavedPath; }
    FinishController* finishController() const { return m_finish.get(); }

    // ----- The exposure report (exposure_analysis.cpp)

    void clickRecommendations();
    void showRecommendations(bool show);
    /// exclusion: writes the exclusion list; else the report page.
    void analyseSourcePhotos(bool exclusion);
    static QString getHtmlStart();
    bool reportShown() const { return m_reportShown; }
    const QString& reportHtml() const { return m_reportHtml; }
    int cntSelectedPhotos() const { return _cntSelectedPhotos; }

  signals:
    void fullResJobEnded(int code);  ///< 0 handed over to step 3, else the failure code
    void listChanged();
    void stateChanged();
    void statusShownNow();
    void savedAndReset();

  private:
    // The stages of step 3's run and of its Save (step3_run.cpp, step3_save.cpp).
    friend class Step3Run;
    friend class Step3SaveRun;
    struct ProbedPhoto;
    // The list, probing and loading.
    void setStatus(const QString& text, bool drawNow);
    void stopObserving();
    /// photo: the upright size the probe found for the photo.
    bool embeddedThumbnail(const QString& path, const QByteArray& exifBuf, int orientation,
                           QSize photo, QByteArray& pixels, int& width, int& height,
                           int& spp) const;
    int refuse(const QString& message) const;
    int probePhoto(const QString& path, int index, SourceBatch& batch) const;
    int uprightCodeOfFile(const QString& path, int type) const;
    /// The samples of the job's photos: a grey set is loaded as three equal samples.
    int jobSamples() const { return _sppOrigImage == 1 ? 3 : std::max(_sppOrigImage, 1); }
    QVariantMap loadPhoto(const QString& path, int retrievalType) const;
    // Next, in its order.
    bool mergeOptionsAccepted(const QRect& step1Frame);
    void previewSizeFor(int maxLevel);
    bool photosLeftByAnalysis();
    void freezeJob(const MergeSettings& merge);
    std::vector<int> photosToLoad() const;
    bool loadJobPhotos(bool reduce, QList<QByteArray>& photos, QVariantList& metadata,
                       QByteArray& profile, QString& failure);
    bool takeLoadedSize(const QVariantMap& photo, int i, bool raw, bool photosBefore, bool& reduce,
                        QString& failure);
    QByteArray previewPixels(QVariantMap& photo, bool reducedBeside, bool reduceFailed, int i,
                             const QString& name, bool reduce);
    bool mergePreview(QList<QByteArray> photos, const QByteArray& profile);
    void setUpStep2(int count, const QVariantMap& levels);
    void detectPreviewGhosts(int count);
    void showStatusFromWork(const QString& text);
    void failJob(const QString& message);
    MergeState mergeState() const;
    void takeMergeState(const MergeState& state);
    // The full-size pass.
    void startFullRes(ImageAdjustmentController& adjustment);
    FullResInput reusedResults();
    bool noiseReductionAnswer();
    void openProgressWindow(ImageAdjustmentController& adjustment);
    void startWorker(FullResInput input);
    void fullResEnded(FullResResult result);
    bool readBackSourcePhotos(int count, size_t size, QList<QByteArray>& photos) const;
    void finishSourcePhotosDump();
    void failFullRes(int code);
    void joinWorker();
    void closeProgressWindow();

    platform::Defaults& m_defaults;
    const platform::Bundle& m_bundle;
    bool m_resultShown = false;
    int m_currentTab = 0;
    QString m_statusText;
    QList<QStringList> m_waiting;
    unsigned long long m_draggedToken = 0, m_checkboxToken = 0;
    // The job: what Next froze (the worker is handed a copy), its calls, document and windows.
    JobInputs m_job;
    JobCalls m_jobCalls;
    std::unique_ptr<LVHdrImageDocument> m_document;
    std::unique_ptr<ImageAdjustmentController> m_adjustment;
    std::unique_ptr<FinishController> m_finish;
    QString m_openInAppPath, m_lastSavedPath;
    int _indexBasePhoto = -1, _curMethod = 0, _hasPreviewInputFromFullRes = 0;
    QByteArray _curParam;
    int _cntSelectedPhotos = 0;
    bool m_step1ButtonsEnabled = true, m_reportShown = false;
    QString m_reportHtml;
    int m_lastMergeResult = 0;
    bool m_lastMergeAlerted = false;
    int m_listExifFound = 0;  // the list's exposure flag, which a job may clear for itself
    bool m_jobRunning = false;
    // The full-size pass: its worker (joined, never detached), progress window, the temporary
    // file held locked while the document records it, the file being written while step 3
    // runs, and the quit that drops what the worker left queued.
    std::thread m_worker;
    std::unique_ptr<ProgressLVA> m_progress;
    std::unique_ptr<platform::ExclusiveFile> m_dumpFile;
    std::unique_ptr<AlignedPhotosWrite> m_dump;
    bool m_quitting = false;
    std::atomic<bool> m_workerDone{true};
    // The worker's hand-back finds the controller through this: one destroyed takes none.
    QPointer<ImageSelectionController> m_self{this};
};
