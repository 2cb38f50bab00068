// ImageSelectionController: the controller of one step-1 window and the driver of one job.
// Its source duties are here: typing a file by its extension, probing a
// batch of photos (headers, profiles, metadata, the checks that they belong together) and
// loading one photo upright as 8-bit interleaved pixels. No widget is included here: the window
// reads this state and calls these methods.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "ImagingLibs/reglib/align.h"
#include "app/saving.h"
#include "imaging/core/resample.h"
#include "imaging/merge/merge.h"
#include "objects/merge/merge_to_hdr.h"
#include "platform/bitmap.h"

class FinishController;
class Fusion;
class ImageAdjustmentController;
class LVHdrImageDocument;
class ProgressLVA;
class QWidget;
class ToneMap;

namespace platform {
class Bundle;
class Defaults;
class ExclusiveFile;
struct Notification;
}  // namespace platform

class ImageSelectionController : public QObject {
    Q_OBJECT

  public:
    /// The processor count behind nbProc(); tests replace it. Its answer is clamped to 1..32.
    using ProcessorCountQuery = std::function<long long()>;

    /// Set-up: the edition flag, the processor count, every size and flag member zeroed (the
    /// output bits 8), the metadata blocks null and the extension tables built.
    /// @param defaults  the user-defaults store ("ImageSelectionDefaultFolder" is written,
    ///                  "MaxNumberOfCores" read); must outlive the controller.
    /// @param bundle    where the ICC profile resources are; must outlive the controller.
    explicit ImageSelectionController(platform::Defaults& defaults, const platform::Bundle& bundle,
                                      QObject* parent = nullptr);
    /// The same on the application's defaults and bundle.
    explicit ImageSelectionController(QObject* parent = nullptr);

    /// Installs the processor-count query used by controllers made afterwards; an empty query
    /// restores platform::cpuCount(). Returns the previous query.
    static ProcessorCountQuery setProcessorCountQuery(ProcessorCountQuery query);

    // ----- Typing

    /// The source type code of a path by the extension of its last component, compared
    /// exactly: 1 TIFF, 2 JPEG, 3 PSD, 11 to 23 camera raw, 0 for anything else.
    int determineTypeFichier(const QString& path) const;

    // ----- Probing

    /// Probes a batch of photos and, when all of them belong with the list, records them:
    /// their ExifBufs and turning codes are appended to the per-photo lists and the job's
    /// reference values are committed. The first path is stored under
    /// "ImageSelectionDefaultFolder" (and written to disk) first, whatever follows.
    /// A refusal shows one alert (title "Error", button "OK") and changes nothing else.
    /// Returns: 0 accepted (also for an empty batch), -1 refused.
    int checkSourceAndGetInfo(const QStringList& paths);

    // ----- Loading

    /// Loads one photo as upright 8-bit interleaved pixels. retrievalType 0 (the full-size
    /// job) and 1 (thumbnails, Next) load alike. TIFF and JPEG go through the image decoder,
    /// PSD through bmpFromPSD, camera raw always through bmpFromRAW.
    /// Returns: "wImage", "hImage", "sppImage" (1 or 3), "bpsImage" (8), "imageBufData"
    ///          (rows without padding) and, when the decoded photo carries a profile,
    ///          "colorSyncProfileData"; an empty map when the photo cannot be loaded (no
    ///          alert: the callers report it).
    QVariantMap getImageData(const QString& path, int retrievalType) const;

    /// The loaded-photo map of a decoded bitmap: its samples as 8 bits (high bytes of 16-bit
    /// samples, alpha dropped: 1 sample of 2, 3 of 4; other depths black), turned upright by
    /// the EXIF orientation code, on up to nThreads threads (the bytes do not depend on it).
    /// Returns: the map as getImageData gives it; empty for a null bitmap, one above the
    ///          decoder's pixel limit, or without memory.
    static QVariantMap loadedPhotoFromBitmap(const platform::Bitmap& bitmap, int code,
                                             int nThreads);

    /// The pixels of a PSD photo through Manip::readPSD (3 samples, 8 or 16 bits).
    /// Returns: the null bitmap when the header or the pixels cannot be read.
    platform::Bitmap bmpFromPSD(const QString& path) const;

    /// Converts a camera raw file with the raw converter into a 16-bit RGB bitmap in sensor
    /// orientation, of the size the converter wrote.
    /// @param rawInfoData  the RawInfo (288 bytes) that get_raw_info has just filled.
    /// @param options      "ConversionType" (required; 0 to 2, else 0), "OutputColorSpace" (1
    ///                     when absent), "Temperature" (0 when absent: the camera's white
    ///                     balance), "HighlightRecoveryNeeded" (1 asks for recovery).
    /// Returns: the null bitmap without "ConversionType", for a short or impossible RawInfo,
    ///          a buffer above the decoder's pixel limit or out of memory, or when the
    ///          converter fails.
    platform::Bitmap bmpFromRAW(const QString& path, const QByteArray& rawInfoData,
                                const QVariantMap& options) const;

    /// The thread count bmpFromRAW hands the converter: "MaxNumberOfCores" from the user
    /// defaults, 0 when absent, limited to 0..32.
    int rawConversionThreads() const;

    /// The 52-byte ImageDimsRecord of the current image: words 0 to 8 and 10 from the members,
    /// 9, 11 and 12 zero.
    QByteArray getImageDimsData() const;

    // ----- Taking photos in

    /// The most photos one list holds.
    static constexpr int kMaxPhotos = 19;

    /// Asks for photos with the open panel (several files, the table's extensions, starting at
    /// the folder of the photo stored under "ImageSelectionDefaultFolder"), then adds the chosen
    /// ones and draws the list. Nothing happens when the user cancels.
    void showOpenPanel(QWidget* parent = nullptr);
    void clickBrowse(QWidget* parent = nullptr) { showOpenPanel(parent); }
    /// Starts over (resetImageSelection), then asks for photos.
    void clickRestart(QWidget* parent = nullptr);

    /// The paths of a drop: every URL a local file whose extension equals one of the table's
    /// extensions exactly (a drop with one foreign or remote file is refused whole); empty
    /// when refused.
    QStringList acceptedDropPaths(const QList<QUrl>& urls) const;
    /// The operation a drop takes: link when the source allows it, else copy, else none.
    static Qt::DropAction dropOperation(Qt::DropActions allowed);
    /// A drop's paths, taken as a batch: adds them and draws the list.
    void performDrop(const QStringList& paths);

    /// "draggedFilesToIcon": the paths of its "draggedFiles" (not filtered) are added.
    void receiveDraggedFilesToIconNotif(const platform::Notification& notification);

    /// Adds a batch of photos to the list: refused whole (alert "Error") when 19 are listed,
    /// cut to the places left (alert "Information") when it would pass 19; probed; then
    /// thumbnailed, and the photos before the first that cannot be thumbnailed are listed (an
    /// alert names that one). Every per-photo list keeps one entry per listed photo. While this
    /// window's job runs the batch waits, in arrival order, until the job ends.
    /// Returns: the photos listed (0 when refused); -1 when the batch waits.
    int addPhotosWithPath(const QStringList& paths);

    /// The thumbnails of a batch already probed (its ExifBufs are the last of sourceMetadata):
    /// "ThumbImageDataArr" and "ThumbHistoArr" for the photos made, in order, and
    /// "FailedIndex", the index of the photo that stopped the batch (-1 when none did). The
    /// embedded EXIF thumbnail is used when it lies inside the file, decodes within the size
    /// limit with 1 or 3 samples and has its photo's upright shape; else the photo is decoded.
    /// The first photo of an empty list sets the list's size (wCurImage x hCurImage).
    QVariantMap getThumbnail(const QStringList& paths);

    /// Asks the window to draw the list again; then showResultAndNext with whether a box is on.
    void showSourceList();

    // ----- Check boxes and counts

    /// "ThumbnailCheckboxClicked": toggles the box at "ThumbIndex"; no user info: nothing.
    void thumbnailCheckboxClickedNotif(const platform::Notification& notification);
    /// Toggles box index and shows Next while a box is on; outside the list: nothing.
    void handleChangedStateAtIndex(int index);
    /// A click on box index in the list: toggles that box only (Next stays as it is).
    void clickCheckBox(int index);
    /// The state of every listed photo's box: 1 takes part, 0 left out.
    const QList<int>& sourceCheckbox() const { return _sourceCheckbox; }
    /// Checked photos the exposure analysis keeps (the exclusion list counts only while more
    /// than one photo is listed).
    int imageCount() const;

    /// The step-1 buttons' state: YES when a photo is checked (Next shown and on Return).
    void showResultAndNext(bool shown);
    bool resultShown() const { return m_resultShown; }
    /// Empties the lists and the list's size; keeps the metadata blocks, the profile and the
    /// reference size, which the next first photo replaces.
    void resetImageSelection();

    /// The flag of this window's running job (set at Next, cleared when the job ends or is
    /// cancelled). Clearing it adds the batches that waited, in order.
    int isDuringProcessAndSave() const { return _duringProcessAndSave; }
    void setDuringProcessAndSave(int during);
    int waitingBatches() const { return int(m_waiting.size()); }

    /// The window has been closed: the controller stops observing the notifications, so that
    /// a window nobody sees takes no more photos.
    void windowClosed();
    bool isObserving() const { return m_draggedToken != 0; }

    // ----- What the window shows

    const QStringList& sourcePath() const { return _sourcePath; }
    const QList<QByteArray>& sourceThumbnail() const { return _sourceThumbnail; }
    const QVariantList& sourceHisto() const { return _sourceHisto; }
    const QVariantList& excludedPhotos() const { return _excludedPhotos; }
    void setExcludedPhotos(const QVariantList& excluded) { _excludedPhotos = excluded; }
    int wThumbImage() const { return _wThumbImage; }
    int hThumbImage() const { return _hThumbImage; }
    int sppThumbImage() const { return _sppThumbImage; }
    /// The tab shown: 0 the invitation, 1 the list.
    int currentTab() const { return m_currentTab; }
    /// The step-1 status line ("Generating thumbnails...", batches waiting); empty: hidden.
    const QString& statusText() const { return m_statusText; }
    QString restartTitle() const;
    QString nextTitle() const;
    /// The exposure-check button, its hint and the help box are offered from two photos on.
    bool offersExposureCheck() const { return _sourcePath.size() >= 2; }

    // ----- State the window and the job read

    int isRealtorEdition() const { return _isRealtorEdition; }
    /// The bundle of the resources and strings this controller's window shows.
    const platform::Bundle& bundle() const { return m_bundle; }
    int nbProc() const { return _nbProc; }
    const QList<QStringList>& fileTypes() const { return _fileTypes; }
    const QStringList& types4OpenPanel() const { return _types4OpenPanel; }

    int wOrigImage() const { return _wOrigImage; }
    int hOrigImage() const { return _hOrigImage; }
    int sppOrigImage() const { return _sppOrigImage; }
    int bpsOrigImage() const { return _bpsOrigImage; }
    int wOrigInit() const { return _wOrigInit; }
    int hOrigInit() const { return _hOrigInit; }
    int bpsOrigInit() const { return _bpsOrigInit; }
    int iccLength() const { return _iccLength; }
    int iptcLen() const { return _iptcLen; }
    int dpi() const { return _dpi; }
    int orientation() const { return _orientation; }
    int is16to8() const { return _is16to8; }
    int bpsOut() const { return _bpsOut; }
    int exifFound() const { return _exifFound; }
    const QByteArray& profileData() const { return _profileData; }
    const QByteArray& exifData() const { return _exifData; }
    const QByteArray& gpsData() const { return _gpsData; }
    const QByteArray& iptcData() const { return _iptcData; }
    /// One ExifBuf (240 bytes) per listed photo, in list order.
    const QVariantList& sourceMetadata() const { return _sourceMetadata; }
    /// The EXIF orientation code (1 to 8) by which each listed photo is turned upright on
    /// loading, in step with sourceMetadata().
    const QList<int>& sourceOrientation() const { return _sourceOrientation; }

    /// The current image: its size, samples and bits (the thumbnails', the preview's or the
    /// full size, as the job goes on).
    void setCurImage(int width, int height, int spp, int bps);
    int wCurImage() const { return _wCurImage; }
    int hCurImage() const { return _hCurImage; }
    int sppCurImage() const { return _sppCurImage; }
    int bpsCurImage() const { return _bpsCurImage; }

    // ----- The job: Next, the preview merge and the hand-off to step 2 (next_job.cpp,
    // preview_merge.cpp, step2_handoff.cpp)

    /// What a job calls outside the controller; the real functions and windows by default.
    /// Tests replace them with fakes: a loader of tiny photos, failing imaging calls, a dialog
    /// and a step-2 window that answer as scripted.
    struct JobCalls {
        /// Loads one photo as getImageData does; empty by default (getImageData itself).
        std::function<QVariantMap(const QString& path, int retrievalType)> loadPhoto;
        std::function<decltype(lv_downsample)> downsample = lv_downsample;
        std::function<decltype(rt_align)> align = rt_align;
        std::function<decltype(denoise2)> denoise = denoise2;
        std::function<decltype(lv_ghost_detect)> ghostDetect = lv_ghost_detect;
        MergeToHDR::ImagingCalls mergeCalls;
        /// The merge-options dialog, run modally over the step-1 window's frame; its loop's
        /// code (0 cancels the job). Empty by default: MergeOptions itself
        /// (runMergeOptionsDialog on the controller's defaults).
        std::function<int(const QRect& step1Frame)> mergeOptions;
        /// Runs step 2 modally and returns its code (1 process, 0 closed); empty: runModal().
        std::function<int(ImageAdjustmentController& adjustment)> step2;
        /// The full-size worker's tone-mapping run of method 1 to 4 on the ToneMap it set up;
        /// empty: the ToneMap's own run.
        std::function<QByteArray(ToneMap& toneMap, int method, const QByteArray& hdr)> toneMap;
        /// The full-size worker's fusion render; empty: Fusion::processFusion.
        std::function<QByteArray(Fusion& fusion, QByteArray photos, const QByteArray& mask,
                                 int method)>
            fusion;
        /// Writes the temporary file of aligned photos whole (true) through its descriptor;
        /// empty: the plain write.
        std::function<bool(int fd, const char* data, size_t bytes)> writeDump;
        /// The folder of the temporary file; empty: platform::Paths::temporaryFolder().
        QString dumpFolder;
        /// Step 3 whole, run at the hand-over once the progress window is closed; empty: the
        /// step-3 window (showStep3Finish's own run).
        std::function<void()> step3;
        /// Runs the step-3 window's modal loop and returns its code (1 save, 0 back to step
        /// 2); empty: FinishController::runModal().
        std::function<int(FinishController& finish)> step3Modal;
        /// Failures injected into the reduction to the output size (tests).
        saving::ReductionHooks reductionHooks;
    };
    void setJobCalls(JobCalls calls);
    const JobCalls& jobCalls() const { return m_jobCalls; }

    /// One photo of the running job, as Next loaded it. The full-size worker and the saver read
    /// these, never the list, which the user may change while the job runs.
    struct JobPhoto {
        int listIndex = -1;
        QString path;
        int type = 0;
        QByteArray exifBuf;
    };

    /// Next: loads the checked photos that the exposure analysis keeps at preview size, merges
    /// them, sets up the step-2 controller and runs step 2. Blocks the window for the merge
    /// (the status line is painted before each stage). A failure shows one alert and ends the
    /// job as a cancel does. step1Frame: the step-1 window's frame for the merge-options
    /// dialog (a null rectangle without a window).
    void clickNext(const QRect& step1Frame = QRect());
    /// Enables (true) or disables Browse, Restart and Next together.
    void handleStateStep1Buttons(bool enabled);
    bool step1ButtonsEnabled() const { return m_step1ButtonsEnabled; }

    /// The preview levels of the listed photos' size ("PreviewMinSize", "PreviewMaxSize",
    /// "PreviewDefaultSize").
    QVariantMap getBasePreviewSizes() const;

    /// Noise reduction, alignment and merge of photos (each holding at least one current-image
    /// photo at its start), into the job document. isPreview: from Next (the preview keys and
    /// buffers); at full size (neither flag) the stages are reported, the aligned photos
    /// written to the temporary file and the HDR image kept as the full-size one. Each photo
    /// is let go once copied into the merge buffer: a caller that moves its list in holds the
    /// photos once, not twice.
    /// Returns: the merged PlanarRgbeImage, or null (lastMergeResult() says why).
    QByteArray mergedHDRimageFrom(QList<QByteArray> photos, int alignType, bool needNR,
                                  bool needDeghost, bool isThumb, bool isPreview);
    /// One run of MergeToHDR on count photos of the current image in buffer; sets
    /// _indexBasePhoto. exif non-zero: the exposures of deltaT's ExifBufs; else the base photo
    /// is the middle one of the brightness ranking. Returns: the merged image or null.
    QByteArray processGenerateHDR(int count, const QByteArray& buffer, bool isFullRes,
                                  const QVariantList& deltaT, int exif, float ev, bool needDeghost,
                                  int iccLength, const QByteArray& profileData);
    /// Reduces the noise of the darker photos of buffer in place (which ones: the merge
    /// settings' choice, by exposure with EXIF, else by brightness); a photo whose reduction
    /// fails stays as it was. Photos the full-size worker reduced beside their loading are
    /// left as they are.
    void applyNoiseReductionTo(QByteArray& buffer, const QVariantList& metaData);
    /// The merge object's code of the last merge (0 success; MergeToHDR codes; -4 without
    /// memory for the merge buffer) and whether its failure was already shown in an alert.
    int lastMergeResult() const { return m_lastMergeResult; }
    bool lastMergeAlerted() const { return m_lastMergeAlerted; }

    /// Step 2: runs it, stores the chosen method, its record and preset name in the defaults
    /// (whatever the code), and on a cancel releases the step-2 controller and resets the job.
    void showStep2AdjustFor(ImageAdjustmentController& adjustment);
    /// Ends a job: the document goes, the current image falls back to the thumbnails', the
    /// output bits to 8, the list's exposure flag comes back, the step-1 buttons are enabled and
    /// the job flag cleared (batches that waited are added then).
    void cancelAdjustmentController();

    LVHdrImageDocument* document() const { return m_document.get(); }
    ImageAdjustmentController* adjustmentController() const { return m_adjustment.get(); }
    const QVariantList& selectedMetadata() const { return _selectedMetadata; }
    void setSelectedMetadata(const QVariantList& metadata) { _selectedMetadata = metadata; }
    int indexBasePhoto() const { return _indexBasePhoto; }
    int curMethod() const { return _curMethod; }
    const QByteArray& curParam() const { return _curParam; }
    void setCurParam(const QByteArray& param) { _curParam = param; }
    int hasPreviewInputFromFullRes() const { return _hasPreviewInputFromFullRes; }
    /// The job's photos in load order and the first checked photo's path (the proposed save
    /// name), recorded at Next.
    const QList<JobPhoto>& jobPhotos() const { return m_jobPhotos; }
    const QString& jobFirstCheckedPath() const { return m_jobFirstCheckedPath; }

    // ----- Full-resolution processing (full_res_worker.cpp, aligned_photos_file.cpp)

    /// What the worker is handed when it starts, one record in place of a loose dictionary:
    /// load (and align) the photos, reduce their noise, the full-size HDR image reused, the
    /// photos read back from the temporary file.
    struct FullResArgs {
        bool needLoadAndAlignAtFullRes = true;
        bool needNR = true;
        QByteArray mergedHdrData;
        QList<QByteArray> selectedSourceOrig;
        bool needDeghost = false;
        int alignType = 0;
    };
    /// The worker's body, on the worker thread: loads, aligns, merges and tone-maps, or fuses,
    /// into the document's finished image, then hands over on the GUI thread. Touches no
    /// widget: its reports and its failure reach the GUI thread in the order made.
    void processAtFullRes(FullResArgs args);
    /// Back from step 3: the preview HDR image made once from the full-size one, then step 2
    /// again with the same controller.
    void cancelStep3(ImageAdjustmentController& adjustment);
    /// The first top-level window, in the application's order, whose "nibName" property is
    /// nibName; nullptr when none.
    static QWidget* getWinCtrlForNib(const QString& nibName);
    /// The progress window of this controller's running job.
    ProgressLVA* progressWindow() const { return m_progress.get(); }
    bool workerRunning() const { return m_worker.joinable(); }
    /// The hand-over to step 3 (GUI thread, step3_run.cpp): the progress window closed, the
    /// step-3 controller made and its window placed at the step-2 window's top-left, the modal
    /// loop; back to step 2 (code 0 with a step-2 controller and a document) or, whatever
    /// else ends it, the job ends.
    void showStep3Finish();

    /// What became of Save in step 3 (step3_save.cpp).
    enum class Step3Save {
        Saved,     // the file is written: the job ends and step 1 starts over
        RunAgain,  // no path chosen, or the save failed: the window runs again as Save found it
        NoImage,   // no finished image after the full-size refresh: nothing to save
    };
    /// Save, after the window's loop ended with 1: the current image at full size and 16 bits,
    /// the proposed path and the save panel (pathToSave), the full-size refresh, the reduction
    /// to the chosen output size, and the save with the base photo's tags. A failure shows its
    /// alerts ("Could not save image file: ...") and puts the document's finished image back as
    /// Save found it, so that nothing of the render is lost.
    Step3Save saveFromStep3(FinishController& finish);
    /// The application the last save panel chose to open the saved file in, or empty.
    const QString& openInAppPath() const { return m_openInAppPath; }
    /// The file the last save of this window wrote, or empty.
    const QString& lastSavedPath() const { return m_lastSavedPath; }
    /// The step-3 controller while step 3 runs, else nullptr.
    FinishController* finishController() const { return m_finish.get(); }
    /// Ends the job for the application's quit: waits for a running worker, drops its alert
    /// and hand-over, releases the job (its temporary file goes with the document).
    void endJobForQuit();

    /// Where the progress window's top-left corner goes, in y-up coordinates: centred over the
    /// step-2 window (left, width, top edge), its top 10 points above step 2's top but at least
    /// 10 points below the top of the screen's visible area.
    static QPointF progressTopLeftYUp(double step2Left, double step2Width, double step2Top,
                                      double progressWidth, double visibleTop);
    /// The temporary file's name (before a number that makes it free).
    static QString sourceDumpBaseName();
    /// Removes the temporary files left in folder (default: Paths::temporaryFolder()) that no
    /// process holds locked: a crash's leftovers, never a running instance's. Returns how
    /// many went.
    static int removeLeftoverSourceDumps(const QString& folder = {});

    // ----- Exposure analysis and the shooting report (exposure_analysis.cpp)

    /// The exposure-check button: shows and refreshes the report, or asks for two photos.
    void clickRecommendations();
    /// Shows or hides the report box, then writes the report.
    void showRecommendations(bool show);
    /// The analysis of the checked photos' histograms and exposures: exclusion (true) writes
    /// the exclusion list, report (false) the report page.
    void analyseSourcePhotos(bool exclusion);
    /// The head of every report page.
    static QString getHtmlStart();
    bool reportShown() const { return m_reportShown; }
    /// The report page the report box shows (empty until the first report).
    const QString& reportHtml() const { return m_reportHtml; }
    int cntSelectedPhotos() const { return _cntSelectedPhotos; }
    /// The histograms the analysis reads, one per listed photo (the list fills them).
    void setSourceHisto(const QVariantList& histos) { _sourceHisto = histos; }

  signals:
    /// A full-size job ended on the GUI thread: 0 handed over to step 3, else the failure code.
    void fullResJobEnded(int code);
    /// The list changed: the window draws it again.
    void listChanged();
    /// Buttons, titles, tabs or the status line changed: the window updates its controls.
    void stateChanged();
    /// The status line changed while the controller works: the window draws it at once.
    void statusShownNow();
    /// A save ended the job and the list was reset: the window shows its first tab and comes
    /// to the front.
    void savedAndReset();

  public:
    ~ImageSelectionController() override;

  private:
    // The stages of step 3's run and of its Save (step3_run.cpp, step3_save.cpp).
    friend class Step3Run;
    friend class Step3SaveRun;
    struct ProbedPhoto;
    void setStatus(const QString& text, bool drawNow);
    void stopObserving();
    bool embeddedThumbnail(const QString& path, const QByteArray& exifBuf, int orientation,
                           QByteArray& pixels, int& width, int& height, int& spp) const;
    struct BatchState;
    int refuse(const QString& message) const;
    /// The samples of the job's photos: a grey set is loaded as three equal samples.
    int jobSamples() const { return _sppOrigImage == 1 ? 3 : std::max(_sppOrigImage, 1); }
    QVariantMap loadPhoto(const QString& path, int retrievalType) const;
    void previewSizeFor(int maxLevel);
    void failJob(const QString& message);
    bool loadJobPhotos(bool reduce, QList<QByteArray>& photos, QVariantList& metadata,
                       QByteArray& profile);
    void detectPreviewGhosts(int count);
    int probePhoto(const QString& path, int index, BatchState& batch) const;
    int uprightCodeOfFile(const QString& path, int type) const;
    void alignPhotosIn(QByteArray& buffer, int count);
    void startFullRes(ImageAdjustmentController& adjustment);
    bool readBackSourcePhotos(int count, size_t size, QList<QByteArray>& photos) const;
    /// Starts writing the temporary file of aligned photos (of a fusion, or merged to HDR) on
    /// a thread of its own, which holds `buffer` until the photos are written.
    void startSourcePhotosDump(QByteArray buffer, bool fusion, int count);
    /// Waits for the file started last: the document records it when it was written whole;
    /// else the failure is logged (the job goes on without it). Nothing when none is pending.
    void finishSourcePhotosDump();
    /// Both, one after the other.
    void writeSourcePhotosDump(QByteArray buffer, bool fusion, int count);
    void postReport(const QString& text, const QString& description, float status);
    void failFullRes(int code);
    void joinWorker();
    void closeProgressWindow();

    platform::Defaults& m_defaults;
    const platform::Bundle& m_bundle;

    // Sizes, samples and bits of the listed photos, and the reference added photos must match.
    int _wOrigImage = 0, _hOrigImage = 0, _sppOrigImage = 0, _bpsOrigImage = 0;
    int _wOrigInit = 0, _hOrigInit = 0, _bpsOrigInit = 0;
    // The current image, described to the other steps by getImageDimsData.
    int _wCurImage = 0, _hCurImage = 0, _sppCurImage = 0, _bpsCurImage = 0;
    int _iccLength = 0, _iptcLen = 0, _dpi = 0, _orientation = 0, _is16to8 = 0, _bpsOut = 8;
    int _exifFound = 0;
    QByteArray _profileData, _exifData, _gpsData, _iptcData;
    QVariantList _sourceMetadata;
    QList<int> _sourceOrientation;
    QList<QStringList> _fileTypes;
    QStringList _types4OpenPanel;
    int _isRealtorEdition = 0;
    int _nbProc = 1;

    QStringList _sourcePath;
    QList<int> _sourceCheckbox;
    QList<QByteArray> _sourceThumbnail;
    QVariantList _sourceHisto;
    QVariantList _excludedPhotos;
    int _wThumbImage = 0, _hThumbImage = 0, _sppThumbImage = 0;
    int _duringProcessAndSave = 0;
    bool m_resultShown = false;
    int m_currentTab = 0;
    QString m_statusText;
    QList<QStringList> m_waiting;
    unsigned long long m_draggedToken = 0, m_checkboxToken = 0;

    // The job.
    JobCalls m_jobCalls;
    std::unique_ptr<LVHdrImageDocument> m_document;
    std::unique_ptr<ImageAdjustmentController> m_adjustment;
    std::unique_ptr<FinishController> m_finish;
    QString m_openInAppPath;
    QString m_lastSavedPath;
    QVariantList _selectedMetadata;
    int _indexBasePhoto = -1;
    int _curMethod = 0;
    QByteArray _curParam;
    int _hasPreviewInputFromFullRes = 0;
    int _cntSelectedPhotos = 0;
    bool m_step1ButtonsEnabled = true;
    bool m_reportShown = false;
    QString m_reportHtml;
    int m_lastMergeResult = 0;
    bool m_lastMergeAlerted = false;
    // The list's exposure flag, which a job may clear for itself, restored when it ends.
    int m_listExifFound = 0;
    bool m_jobRunning = false;
    QList<JobPhoto> m_jobPhotos;
    QString m_jobFirstCheckedPath;
    // The full-size job: its worker (joined, never detached), progress window, the temporary
    // file held open and locked while the document records it, and the quit that drops what
    // the worker left queued.
    std::thread m_worker;
    std::unique_ptr<ProgressLVA> m_progress;
    std::unique_ptr<platform::ExclusiveFile> m_dumpFile;
    // The temporary file being written while step 3 runs (only the way back from it reads the
    // file): its thread, and the file once written whole. Joined by whoever comes next on the
    // GUI thread: the end of step 3, a new pass, the quit.
    struct DumpWrite {
        std::thread thread;
        std::unique_ptr<platform::ExclusiveFile> file;
        bool fusion = false;
        int count = 0;
    };
    std::unique_ptr<DumpWrite> m_dump;
    // The aligned photos of the tone-mapping pass, kept from the merge for the file written
    // once the finished image is made.
    QByteArray m_photosToDump;
    // Per photo of the next merge buffer: reduced already, beside its loading at full size
    // (the merge's noise reduction leaves it). The worker sets it; the merge clears it.
    std::vector<char> m_reducedAtLoad;
    bool m_quitting = false;
    std::atomic<bool> m_workerDone{true};
    // Calls the worker queues for the GUI thread find the controller through this: one
    // destroyed meanwhile takes none.
    QPointer<ImageSelectionController> m_self{this};
};
