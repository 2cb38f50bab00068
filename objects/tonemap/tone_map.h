// ToneMap: one tone-mapping render of a merged HDR image for the step-2 preview or the
// full-resolution worker, with the progress callback the longer methods report through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>

#include "imaging/core/core.h"
#include "objects/image_dims.h"
#include "objects/kept_buffer.h"

/// The tone-mapping object: configured by its setters, used for one run, then dropped.
/// A null QByteArray stands for "no data". Settings records are 240-byte MethodSettings.
///
/// Every run answers a failure with a null array and no alert: lastResult() then holds the
/// code and one log line (category "tonemap") names the method and the code. No exception
/// leaves a run.
///
/// Threads: a run happens on the caller's thread (the main thread for the preview, a
/// worker at full size); the operators split their work into row bands on up to nbProc()
/// threads and join them before the run returns. When a band thread cannot start, the run
/// renders on the caller's thread instead (the same bytes). One object serves one run at a
/// time.
class ToneMap {
  public:
    /// Code of a refused run: no source, a source shorter than the image, or a geometry or
    /// output depth the method cannot render (the reason is logged).
    static constexpr int kBadInput = -2;

    /// The processor count the object asks for when it is made; nullopt when it cannot be
    /// read. Tests replace it.
    using ProcessorCountQuery = std::function<std::optional<long long>()>;

    /// std::thread::hardware_concurrency(), 0 when the system does not know it.
    static std::optional<long long> systemProcessorCount();

    /// Thread count from the query, clamped to 0..32 (a failed query gives 0, which the
    /// operators take as "work on the caller's thread"); width and height 0, 3 samples per
    /// pixel, 8 input bits, 16 output bits, row length 0, source kind 0, no records.
    explicit ToneMap(const ProcessorCountQuery& processorCount = systemProcessorCount);
    ~ToneMap();
    ToneMap(const ToneMap&) = delete;
    ToneMap& operator=(const ToneMap&) = delete;

    /// Takes words 0 to 5 of an ImageDimsRecord: width, height, samples per pixel, input
    /// bits, output bits, output row length in samples. A record shorter than 52 bytes
    /// leaves the geometry unchanged (logged).
    void setImageDimsFrom(const QByteArray& record);
    /// Source kind: 0 PlanarRgbeImage (every caller), 1 16-bit, other values 8-bit.
    void setDocType(int docType) { m_docType = docType; }

    /// The record of method 1 "Details Enhancer", 2 "Tone Compressor", 3 "Contrast
    /// Optimizer", 4 "Tone Balancer"; a null array clears it. Runs read only their own.
    void setTMParam1(const QByteArray& record) { m_tmParam1 = record; }
    void setTMParam2(const QByteArray& record) { m_tmParam2 = record; }
    void setTMParam3(const QByteArray& record) { m_tmParam3 = record; }
    void setTMParam4(const QByteArray& record) { m_tmParam4 = record; }

    /// Method 2 gets 240 zero bytes, methods 1 and 3 their def_param defaults; method 4's
    /// record is left as it is (both callers hand over a record when they have one).
    void setParamToDefault();

    /// The Details Enhancer run (method 1) from the record of setTMParam1.
    /// @param fullResolution  YES: the full-size worker: progress posted, and the large-image
    ///                        path (run mode 1) for a long side above 2000; NO (step-2
    ///                        preview): no progress, never the large-image path
    /// @param source          PlanarRgbeImage (docType 0: 4 x w x h bytes), else h rows of
    ///                        max(rowOut, w x spp) 16-bit (docType 1) or 8-bit samples
    /// Returns: h x max(rowOut, w x spp) samples of outputBits() bits, or a null array for a
    /// null or short source, output bits other than 8 and 16, no memory, or an operator
    /// result below 1 (a final-stage 0 included, although the output was written).
    /// lastResult(): the operator's result; kBadInput; kErrNoMemory.
    QByteArray enhancerToneMap(bool fullResolution, const QByteArray& source);

    /// The Tone Compressor run (method 2). fullResolution changes nothing: the method
    /// reports no progress and needs no reduced copy.
    /// @param source  width x height x 4 bytes of PlanarRgbeImage, not changed
    /// Returns: height x max(rowOut, width x spp) samples of outputBits() bits (padding
    /// samples 0), or a null array for a null or short source, a size or spp below 1,
    /// output bits other than 8 and 16, an output too large to address, no memory, or an
    /// operator failure (an all-black source has no luminance range: kErrNoRange).
    /// lastResult(): the operator's result; kBadInput; kErrNoMemory (also when the source's
    /// statistics cannot be measured).
    QByteArray compressorToneMap(bool fullResolution, const QByteArray& source);

    /// The Contrast Optimizer run (method 3).
    /// @param fullResolution  YES: the work memory joins the output area in the object's kept
    ///                        work block and progress is posted; NO (step-2 preview): no
    ///                        progress, and `work` is used
    /// @param sameCore        YES with a kept work buffer: render straight from its scaled map
    ///                        with the range of setTm3DR (when above 0)
    /// @param source          PlanarRgbeImage (docType 0), or 16-bit (1) or 8-bit samples with
    ///                        rows of max(rowOut, width x spp) samples; not changed
    /// @param work            preview only: 4 x pyram_len2(w, h) bytes, else ignored; the
    ///                        caller's array is not changed
    /// A same-core NO run stores its dynamic range (getTm3DR); a successful preview with
    /// same-core NO and a work buffer keeps the filled buffer (tm3WorkPreview).
    /// Returns: height x width x spp packed samples of outputBits() bits, or a null array
    /// (null or short source, bad geometry, no memory, a failing stage).
    /// lastResult(): the operator's result; kBadInput; kErrNoMemory.
    QByteArray optimizerToneMap(bool fullResolution, bool sameCore, const QByteArray& source,
                                const QByteArray& work);
    void setTm3DR(float range) { m_tm3DR = range; }
    float getTm3DR() const { return m_tm3DR; }
    const QByteArray& tm3WorkPreview() const { return m_tm3WorkPreview; }
    void setTm3WorkPreview(const QByteArray& work) { m_tm3WorkPreview = work; }

    /// The Tone Balancer run (method 4), sRGB output; fullResolution changes nothing.
    /// @param source  a PlanarRgbeImage (source kind 0), else width x height x spp 16-bit
    ///                (kind 1) or 8-bit samples; not changed
    /// Returns: width x height x spp samples of outputBits() bits (rowOut is not used), or a
    /// null array for a null or short source, a size below 1, no memory or an operator
    /// failure (spp below 3 among them: the engine writes three samples a pixel).
    /// lastResult(): the operator's result; kBadInput; kErrNoMemory.
    QByteArray balancerTonemapped(bool fullResolution, const QByteArray& source);

    /// The operators' ProgressCallback for full-size runs: posts "progressReportUpdated" with
    /// no sender, "progressText" "Tone mapping...", the tone-mapping explanation and
    /// "progressStatus" the fraction x 100, on the calling thread. Never asks to stop.
    static void UpdateProgressToneMappingProc(int32_t* stop, float fraction);

    /// The last run's result: the operator's (above 0 with an image), or the code of a null
    /// result; 0 before any run.
    int lastResult() const { return m_lastResult; }

    /// A result of an earlier run that the caller no longer needs: the next run writes its
    /// result into the same pages when the sizes match and no one else holds the array, since
    /// pages in use cost a fraction of fresh ones. Until then the object holds it.
    void giveBackResult(QByteArray result) { m_spareResult = std::move(result); }

    /// Gives back the memory kept from run to run (the Details Enhancer's work block, the
    /// full-size Contrast Optimizer's output and work block, a result given back); a failed run
    /// and the object's destruction do the same.
    void releaseWorkMemory() {
        m_work.release();
        m_spareResult = QByteArray();
    }
    int nbProc() const { return m_nbProc; }
    int width() const { return m_iMax; }
    int height() const { return m_jMax; }
    int samplesPerPixel() const { return m_spp; }
    int inputBits() const { return m_bpsIn; }
    int outputBits() const { return m_bpsOut; }
    int rowOut() const { return m_rowOut; }
    int docType() const { return m_docType; }
    const QByteArray& tmParam1() const { return m_tmParam1; }
    const QByteArray& tmParam2() const { return m_tmParam2; }
    const QByteArray& tmParam3() const { return m_tmParam3; }
    const QByteArray& tmParam4() const { return m_tmParam4; }

  private:
    /// What every run shares: the private record copy, the operator records, the output.
    struct RunFrame {
        MethodSettings work{};  ///< the method's record, or 60 zeros
        OptimParams optim{};
        DimParams dim{};
        QByteArray output;  ///< zero-filled, owned by the result
    };
    /// Copies the record (at most 240 bytes, the rest 0), builds the operator records and
    /// allocates outputBytes zero-filled bytes. false when the output cannot be had.
    bool openRun(const QByteArray& record, size_t outputBytes, RunFrame* frame);
    /// Makes the frame as openRun left it, for a second render on the caller's thread.
    static void restartRun(const QByteArray& record, RunFrame* frame);
    /// Runs run(&result, &why) -> code, a thrown std::bad_alloc counting as kErrNoMemory;
    /// keeps the code in m_lastResult and, for a null result, logs the method's name, the
    /// code and a refusal's reason. Returns the result for a code above 0, else null.
    template <typename Run>
    QByteArray finishRun(const char* method, Run&& run);
    // The runs behind the public ones: their code; the image in result when it is above 0.
    int renderCompressor(const QByteArray& source, QByteArray* result, const char** why);
    int renderEnhancer(bool fullResolution, const QByteArray& source, QByteArray* result,
                       const char** why);
    int renderOptimizer(bool fullResolution, bool sameCore, const QByteArray& source,
                        const QByteArray& work, QByteArray* result, const char** why);
    int renderBalancer(const QByteArray& source, QByteArray* result, const char** why);

    int m_iMax = 0;
    int m_jMax = 0;
    int m_spp = 3;
    int m_bpsIn = 8;  ///< stored, read by no run (the source kind says what the source is)
    int m_bpsOut = 16;
    int m_rowOut = 0;
    int m_docType = 0;
    int m_iccLength = 0;       ///< the source's ICC profile length; no operation uses it
    QByteArray m_profileData;  ///< the source's ICC profile; no operation uses it
    QByteArray m_tmParam1;
    QByteArray m_tmParam2;
    QByteArray m_tmParam3;
    QByteArray m_tmParam4;
    QByteArray m_tm3WorkPreview;  ///< Contrast Optimizer work pyramid kept between previews
    float m_tm3DR = 0;            ///< Contrast Optimizer dynamic range kept between previews
    int m_nbProc = 0;
    int m_lastResult = 0;
    // The large work block of the last run, for the next: a job renders many times, and at
    // full size the first touch of fresh pages costs more than clearing pages in use.
    lv_objects::KeptBuffer m_work;
    QByteArray m_spareResult;  ///< see giveBackResult
};
