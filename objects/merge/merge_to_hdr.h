// MergeToHDR: one merge of aligned photos into a PlanarRgbeImage, plain or with ghost removal,
// with progress reports for the progress window and an alert when ghost removal fails.
#pragma once

#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

#include "imaging/merge/merge.h"
#include "imaging/merge/progress_report.h"
#include "objects/image_dims.h"

/// The merge object: configured by its setters, used for one mergeImagesToHDR, then dropped.
/// A null QByteArray stands for "no data".
///
/// Threads: runs entirely on the caller's thread (the main thread for the preview, a worker
/// at full size) and posts its notifications there. A failure of ghost handling shows its
/// alert on the GUI thread through platform::Alerts, blocking a worker until it is answered.
class MergeToHDR {
  public:
    /// The imaging calls of a merge; the real functions by default. Tests replace them to
    /// make them fail or to look at their arguments.
    struct ImagingCalls {
        std::function<decltype(lv_hdr_merge)> hdrMerge = lv_hdr_merge;
        std::function<decltype(lv_ghost_detect)> ghostDetect = lv_ghost_detect;
        std::function<decltype(lv_deghost_with_bracket)> deghost = lv_deghost_with_bracket;
        std::function<decltype(ca_correct)> caCorrect = ca_correct;
        std::function<decltype(denoise1)> denoise = denoise1;
    };

    /// Ghost modes of a GhostRequest (two int32: mode, then detection strength).
    static constexpr int kGhostNone = 0;
    static constexpr int kGhostAutomatic = 2;  ///< any other positive mode is hand-marked

    MergeToHDR();

    /// Takes words 0 to 3 of an ImageDimsRecord (width, height, samples per pixel, bits). A
    /// record shorter than 52 bytes leaves the geometry unchanged (logged).
    void setImageDims(const QByteArray& record);
    void setImageCount(int count) { m_kMax = count; }
    /// count floats, the relative exposure of each photo (larger = more light).
    void setDeltaT(const QByteArray& exposures) { m_deltaT = exposures; }
    void setCamCurve(const QByteArray& curve) { m_camCurve = curve; }
    void setProfileData(const QByteArray& profile) { m_profileData = profile; }
    /// Hand-marked mode: GhostMask byte arrays, and the photo (int) assigned to each.
    void setGhostedMasks(const QVariantList& masks) { m_ghostedMasks = masks; }
    void setPhotoAssignedGhostedRects(const QVariantList& photos) {
        m_photoAssignedGhostedRects = photos;
    }
    void setFinalGhostingMaskInfo(const QVariantMap& info) { m_finalGhostingMaskInfo = info; }
    void setTrc(float trc) { m_trc = trc; }
    /// The photo whose pixels fill ghost areas; -1 chooses the median exposure at merge time.
    void setIndexBasePhoto(int index) { m_indexBasePhoto = index; }

    /// "ghostMask": n GhostMask planes of (width x height) >> 3 bytes, plane b for base photo
    /// b; "indexFixedExpo": count int32, the base photos first, then -1s.
    const QVariantMap& finalGhostingMaskInfo() const { return m_finalGhostingMaskInfo; }
    const QByteArray& camCurve() const { return m_camCurve; }
    float imMin() const { return m_imMin; }
    float imMax() const { return m_imMax; }
    float imMoy() const { return m_imMoy; }
    int indexBasePhoto() const { return m_indexBasePhoto; }
    /// 1 once makeCurve made a batch curve of power 1.0; nothing reads it.
    int linear() const { return m_linear; }
    /// Code of a refused merge: the geometry, the photo data, the exposures, the base photo
    /// or the hand-marked masks do not fit the set (the reason is logged).
    static constexpr int kBadInput = -2;

    /// 0 after a successful mergeImagesToHDR; after a null result its negative code: the
    /// failing imaging call's, kErrNoMemory (-4) when the merge's own memory could not be
    /// had, or kBadInput.
    int lastResult() const { return m_lastResult; }

    /// n floats (65536 for 16-bit photos, else 256): t[i] = (i / n)^power, t[0] = t[1]. A
    /// batch curve of power 1.0 marks the object linear.
    QByteArray makeCurve(float power, int batch);

    /// Merges count photos of width x height x spp interleaved samples of the set bits.
    /// @param batch   0 posts progress reports (two or more photos), non-zero none
    /// @param exif    1 or more: use the setDeltaT exposures, else estimate them
    /// @param ev      exposure step of the estimate, 0 = from the images
    /// @param ghost   GhostRequest (mode, strength) or null for a plain merge
    /// Returns: width x height x 4 bytes of PlanarRgbeImage, or a null array on failure with
    /// lastResult() set. With ghost removal every failure but kBadInput also shows the alert
    /// ("Insufficient memory to merge to HDR with deghosting." for -4, else the code).
    QByteArray mergeImagesToHDR(int batch, const QByteArray& photos, int exif, float ev,
                                const int32_t* ghost);

    /// Corrects a merged image in place: chromatic aberration when reduceCA is non-zero, then
    /// noise when noiseLevel is above 0 (50 to 150, see denoise1). Each step that succeeds
    /// replaces the image; one that fails leaves it as it was before that step (except that
    /// denoise1 itself writes its chroma result into the image before its luma pass, which
    /// a memory failure of that pass leaves there). An array
    /// whose length is not width x height x 4 is logged and left alone. Outside batch mode
    /// each step posts its "progressReportUpdated" (text and status -1, this object), and a
    /// work buffer that cannot be had shows an alert (on the GUI thread).
    void reduceCAorNoise(QByteArray& rgbeData, bool batch, int reduceCA, int noiseLevel);

    /// The merge's ProgressCallback: posts the "Merging to HDR..." report with the fraction
    /// as a percentage and no object; never asks to stop.
    static void UpdateProgressMergeToHDR(int32_t* stop, float fraction);

    /// Pixels of the pyramid that ghost removal works in: width x height plus the halved
    /// levels below it, L = trunc(log2(min side)) - 1 of them.
    static size_t pyramidLength(int width, int height);

    void setImagingCalls(ImagingCalls calls) { m_calls = std::move(calls); }

    /// An HDR image of an earlier merge that the caller no longer needs: a plain merge writes
    /// its result into the same pages when the sizes match and no one else holds the array,
    /// since pages in use cost a fraction of fresh ones. Until then the object holds it.
    void giveBackResult(QByteArray result) { m_spareResult = std::move(result); }

  private:
    struct GhostRun;

    /// Why the set cannot be merged, or null when it can.
    const char* inputProblem(const QByteArray& photos, int exif) const;
    QByteArray mergeWithGhostRemoval(int batch, const QByteArray& photos, int exif, float ev,
                                     int mode, int strength);
    // The stages of mergeWithGhostRemoval; each returns a negative code on failure.
    int detectGhosts(GhostRun& r);
    int gatherMarkedGhosts(GhostRun& r, const char** why);
    void storeGhostInfo(const GhostRun& r);
    int mergeBesideBases(GhostRun& r);
    int removeGhosts(GhostRun& r, QByteArray& result);

    void postStage(const char* status, bool ghosts, const void* object) const;
    /// Logs why, sets kBadInput; returns null.
    QByteArray refuse(const char* why);
    /// Sets code, logs it and shows the ghost-removal failure alert; returns null.
    QByteArray fail(int code);

    int m_iMax = 0;
    int m_jMax = 0;
    int m_spp = 3;
    int m_bps = 8;
    int m_kMax = 0;
    float m_imMin = 0, m_imMax = 0, m_imMoy = 0;
    int m_linear = 0;
    float m_trc = 0;
    QByteArray m_profileData;
    QByteArray m_deltaT;
    QByteArray m_camCurve;
    QVariantList m_ghostedMasks;
    QVariantList m_photoAssignedGhostedRects;
    int m_indexBasePhoto = -1;
    QVariantMap m_finalGhostingMaskInfo;
    int m_lastResult = 0;
    ImagingCalls m_calls;
    QByteArray m_spareResult;  ///< see giveBackResult
};
