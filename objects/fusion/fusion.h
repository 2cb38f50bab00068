// Fusion: one exposure-fusion render ("Fusion/Natural" or "Fusion/Interior") of the aligned
// photos of a set, for the step-2 preview or the full-resolution worker.
#pragma once

#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QVariantList>

#include "imaging/fusion/fusion.h"
#include "objects/image_dims.h"
#include "objects/kept_buffer.h"

/// The fusion object: configured by its setters, used for a render, then dropped. A null
/// QByteArray stands for "no data"; settings records are 240-byte MethodSettings.
///
/// Threads: a render runs on the caller's thread (the main thread for the preview, a worker at
/// full size); the driver splits its work over platform::cpuCount() threads and joins them
/// before it returns (a band whose thread cannot start runs on the caller's thread, with the
/// same bytes). A failure alert goes to the GUI thread through platform::Alerts, blocking
/// a worker until it is answered; the object touches no widget.
class Fusion {
  public:
    /// The fusion driver; the real lv_fusion5 by default. Tests replace it to look at its
    /// arguments or to make it fail.
    using Driver = std::function<decltype(lv_fusion5)>;

    /// Width and height 0, 3 samples per pixel, 8 input bits, 16 output bits, row length 0,
    /// no records.
    Fusion();

    /// Takes words 0 to 5 of an ImageDimsRecord: width, height, samples per pixel, input bits,
    /// output bits, output row length in samples. A record shorter than 52 bytes leaves the
    /// geometry unchanged (logged).
    void setImageDimsFrom(const QByteArray& record);
    void setImageCount(int count) { m_imageCount = count; }
    /// The method's MethodSettings (240 bytes); processFusion refuses any other length.
    void setParam(const QByteArray& settings) { m_ebParam = settings; }
    /// 240 zero bytes (all settings 0, not the method's defaults).
    void setParamToDefault();
    /// One ExifBuf record per photo, in photo order; empty: none. A list that does not hold
    /// one record per photo is treated as none.
    void setMetadataArr(const QVariantList& records) { m_metadataArr = records; }
    /// An explicit reference list (one int32 per photo), used with a ghost mask when there are
    /// no EXIF records and it holds exactly count x 4 bytes.
    void setIndexFixedExpo(const QByteArray& list) { m_indexFixedExpo = list; }

    /// The photo whose pixels fill the moving areas of a ghost mask when the EXIF records are
    /// metadata: the median exposure (for an even count the upper of the two middle photos;
    /// among equal exposures the higher index ranks first, so records without exposures give
    /// photo count / 2 for an odd count). With no list of one record per photo, photo 0.
    /// The preview and the preset pictures ask it with the records the full size is given,
    /// so that they show the subject the saved picture holds.
    /// Returns: the photo index; -1 when the exposures cannot be had (no memory).
    static int referencePhoto(const QVariantList& metadata, int count);

    /// Code of a refused render: the settings, the geometry, the photos or the ghost mask do
    /// not fit (the reason is logged; no alert). The driver's own "bad arguments" is the
    /// same number, with its alert.
    static constexpr int kBadInput = -2;

    /// Renders the photos by method 10 ("Fusion/Natural") or 15 ("Fusion/Interior").
    /// @param photos     count photos of width x height x spp samples of the input bits,
    ///                   packed. The Interior rendering works in them: a shared array is
    ///                   copied first (into a working copy the object keeps for its next
    ///                   renders), so that no other holder's array changes, and a caller
    ///                   that hands over its only reference pays nothing. The Natural
    ///                   rendering only reads them
    /// @param ghostMask  GhostMask of width x height bits (one layer per listed photo), or null
    /// Returns: R x height samples of the output bits, R = max(row length, width x spp), red
    ///          first; null with lastResult() set when the input does not match the geometry
    ///          (kBadInput, logged, no alert), when memory runs short anywhere, the object's
    ///          own or the driver's (kErrNoMemory and the alert "Insufficient memory to fuse
    ///          images"), or when the driver fails otherwise (its code and the alert "Error
    ///          with exposure fusion"). One alert at most; no exception leaves the call.
    QByteArray processFusion(QByteArray photos, const QByteArray& ghostMask, int method);

    /// The last render's result: the driver's (1 on success), or the negative code of a null
    /// result; 0 before any call.
    int lastResult() const { return m_lastResult; }

    /// A result of an earlier render that the caller no longer needs: the next render writes
    /// its result into the same pages when the sizes match and no one else holds the array,
    /// since pages in use cost a fraction of fresh ones. Until then the object holds it.
    void giveBackResult(QByteArray result) { m_spareResult = std::move(result); }

    /// Gives back the memory kept from render to render (the working copy of the photos, the
    /// driver's output area, a result given back); a failed render and the object's
    /// destruction do the same.
    void releaseWorkMemory();
    void setDriver(Driver driver) { m_driver = std::move(driver); }

    int width() const { return m_iMax; }
    int height() const { return m_jMax; }
    int samplesPerPixel() const { return m_spp; }
    int inputBits() const { return m_bpsIn; }
    int outputBits() const { return m_bpsOut; }
    int rowOut() const { return m_rowOut; }
    int imageCount() const { return m_imageCount; }
    const QByteArray& param() const { return m_ebParam; }

  private:
    /// The render behind processFusion: the result's code, the image in result on success;
    /// refused is set when the input was refused before any work.
    int render(QByteArray photos, const QByteArray& ghostMask, int method, QByteArray* result,
               bool* refused);
    /// Logs the code and shows the failure alert; returns null.
    QByteArray fail(int code);

    int m_iMax = 0;
    int m_jMax = 0;
    int m_spp = 3;
    int m_bpsIn = 8;
    int m_bpsOut = 16;
    int m_rowOut = 0;
    int m_imageCount = 0;
    QByteArray m_ebParam;
    QVariantList m_metadataArr;
    QByteArray m_indexFixedExpo;
    int m_lastResult = 0;
    Driver m_driver = lv_fusion5;
    // Kept from render to render: a job renders many times, and fresh pages cost more to
    // touch at full size than the copy into them.
    lv_objects::KeptBuffer m_photoCopy;
    lv_objects::KeptBuffer m_output;
    QByteArray m_spareResult;  ///< see giveBackResult
};
