// The job as a value: what Next freezes of the step-1 list and of the preferences, the calls a
// job makes outside the controller, and the state its merges update. The step-1 controller
// holds one of each for the GUI thread; the full-size worker is handed copies of its own, so
// that nothing it reads can change under it while the user works in the step-1 window.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "ImagingLibs/reglib/align.h"
#include "app/saving.h"
#include "imaging/core/resample.h"
#include "imaging/merge/merge.h"
#include "objects/merge/merge_to_hdr.h"

class FinishController;
class Fusion;
class ImageAdjustmentController;
class ToneMap;

namespace platform {
class Defaults;
}

/// What a job calls outside the controller; the real functions and windows by default. Tests
/// replace them with fakes: a loader of tiny photos, failing imaging calls, a dialog and a
/// step-2 window that answer as scripted.
struct JobCalls {
    /// Loads one photo as getImageData does; empty by default (getImageData itself).
    std::function<QVariantMap(const QString& path, int retrievalType)> loadPhoto;
    std::function<decltype(lv_downsample)> downsample = lv_downsample;
    std::function<decltype(rt_align)> align = rt_align;
    std::function<decltype(denoise2)> denoise = denoise2;
    std::function<decltype(lv_ghost_detect)> ghostDetect = lv_ghost_detect;
    MergeToHDR::ImagingCalls mergeCalls;
    /// The merge-options dialog, run modally over the step-1 window's frame; its loop's code
    /// (0 cancels the job). Empty: MergeOptions itself (runMergeOptionsDialog).
    std::function<int(const QRect& step1Frame)> mergeOptions;
    /// Runs step 2 modally and returns its code (1 process, 0 closed); empty: runModal().
    std::function<int(ImageAdjustmentController& adjustment)> step2;
    /// The full-size worker's tone-mapping run of method 1 to 4 on the ToneMap it set up;
    /// empty: the ToneMap's own run.
    std::function<QByteArray(ToneMap& toneMap, int method, const QByteArray& hdr)> toneMap;
    /// The full-size worker's fusion render; empty: Fusion::processFusion.
    std::function<QByteArray(Fusion& fusion, QByteArray photos, const QByteArray& mask, int method)>
        fusion;
    /// Writes the temporary file of aligned photos whole (true) through its descriptor;
    /// empty: the plain write.
    std::function<bool(int fd, const char* data, size_t bytes)> writeDump;
    /// The folder of the temporary file; empty: platform::Paths::temporaryFolder().
    QString dumpFolder;
    /// Step 3 whole, run at the hand-over once the progress window is closed; empty: the
    /// step-3 window (showStep3Finish's own run).
    std::function<void()> step3;
    /// Runs the step-3 window's modal loop and returns its code (1 save, 0 back to step 2);
    /// empty: FinishController::runModal().
    std::function<int(FinishController& finish)> step3Modal;
    /// Failures injected into the reduction to the output size (tests).
    saving::ReductionHooks reductionHooks;
};

/// One photo of the running job, as Next loaded it. The full-size worker and the saver read
/// these, never the list, which the user may change while the job runs.
struct JobPhoto {
    int listIndex = -1;
    QString path;
    int type = 0;
    QByteArray exifBuf;
};

/// The merge settings of a job, read from the preferences once, when Next or a full-size pass
/// starts; a change in the preferences meanwhile concerns the next pass.
struct MergeSettings {
    bool needDeghost = false;            ///< ghost removal on ("NeedGhostRemoval" 1)
    int deghostStrength = 70;            ///< ghost detection strength; below 1: no ghost removal
    int alignType = 1;                   ///< 1 align, -1 do not
    bool alignCrop = true;               ///< crop the aligned photos to their common area
    int noiseReductionWhere = 0;         ///< which of the darker photos noise reduction takes
    bool previewNoiseReduction = false;  ///< Next's merge reduces noise ("NeedNoiseReduction" 0)

    static MergeSettings read(const platform::Defaults& defaults);
};

/// Size, samples per pixel and bits per sample of a job's current image.
struct JobImage {
    int width = 0, height = 0, spp = 0, bps = 0;
    /// Bytes of one photo of this image (bits below 8 count as 8); 0 for a negative size.
    size_t photoBytes() const;
};

/// What Next freezes: the photos it loaded and their records, the exclusions it applied, the
/// merge settings and the photos' size, samples, profile and metadata.
struct JobInputs {
    QList<JobPhoto> photos;
    QString firstCheckedPath;  ///< the first checked photo: the proposed save name
    QVariantList excluded;     ///< the exposure analysis's exclusion list at Next
    MergeSettings merge;
    int wOrig = 0, hOrig = 0;  ///< the photos' size (a raw's converted size)
    int sppOrig = 3;           ///< samples of the loaded photos (grey loads as three)
    int iccLength = 0;
    QByteArray profileData;
    QVariantList selectedMetadata;  ///< the ExifBufs of the loaded photos, in load order
    int nbProc = 1;
};

/// What one merge reads and changes: the current image (a cropping alignment shrinks it), the
/// exposure flag (repeated exposures clear it for the rest of the job) and the base photo; then
/// the merge's outcome and what it leaves for the temporary file.
struct MergeState {
    JobImage cur;
    int exifFound = 0;
    int indexBasePhoto = -1;
    /// The merge object's code of the last merge (0 success; -4 without memory for the merge
    /// buffer) and whether its failure was already shown in an alert.
    int lastResult = 0;
    bool lastAlerted = false;
    /// Per photo of the next merge buffer: reduced already, beside its loading at full size.
    std::vector<char> reducedAtLoad;
    /// The aligned photos of a full-size merge, for the temporary file.
    QByteArray photosToDump;
};

class LVHdrImageDocument;

/// The merge machinery of one job on one thread: noise reduction, alignment and one run of
/// MergeToHDR on a buffer of photos of the current image. It reads only what it is given and
/// changes only `state` and the document.
class JobMerge {
  public:
    /// Posts a progress report (text, description) of a full-size merge.
    using Report = std::function<void(const QString& text, const QString& description)>;

    JobMerge(const JobCalls& calls, const MergeSettings& settings, int nbProc, MergeState& state,
             Report report = {})
        : m_calls(calls),
          m_settings(settings),
          m_nbProc(nbProc),
          m_state(state),
          m_report(std::move(report)) {}

    /// The photos (each at least one current-image photo at its start) reduced in noise,
    /// aligned and merged; isPreview: the document gets the preview keys and buffers; at full
    /// size (neither flag) the stages are reported, the aligned photos kept for the temporary
    /// file and the HDR image stored as the full-size one. document may be null for a
    /// thumbnail merge. Returns: the merged PlanarRgbeImage, or null (state.lastResult).
    QByteArray merged(QList<QByteArray> photos, const QVariantList& metadata, int alignType,
                      bool needNR, bool needDeghost, bool isThumb, bool isPreview, int iccLength,
                      const QByteArray& profileData, LVHdrImageDocument* document);
    /// One run of MergeToHDR on count photos in buffer; sets state.indexBasePhoto.
    QByteArray generateHDR(int count, const QByteArray& buffer, bool isFullRes,
                           const QVariantList& deltaT, int exif, bool needDeghost, int iccLength,
                           const QByteArray& profileData);
    /// Reduces the noise of the darker photos of buffer in place.
    void reduceNoise(QByteArray& buffer, const QVariantList& metaData);
    /// Aligns count photos in buffer; with crop on, packs them at the aligned size.
    void align(QByteArray& buffer, int count);

  private:
    const JobCalls& m_calls;
    const MergeSettings& m_settings;
    int m_nbProc;
    MergeState& m_state;
    Report m_report;
};
