// ToneMap: one tone-mapping run per call over the plain operators. Every run keeps the same
// contract at its edge (finishRun): no exception leaves it, and a null result leaves its code
// in lastResult() and one log line naming the method and the code. An operator that reports a
// band thread that could not start is run once more on the caller's thread: the operators'
// bytes do not depend on the thread count, so the fallback renders the clean picture.
#include "objects/tonemap/tone_map.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include <QString>
#include <QVariantMap>

#include "imaging/core/status.h"
#include "imaging/merge/merge.h"
#include "imaging/merge/progress_report.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/byte_arrays.h"
#include "objects/image_dims.h"
#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"

namespace {

constexpr char kLogCategory[] = "tonemap";

constexpr char kToneMappingStatus[] = "Tone mapping...";
constexpr char kToneMappingExplanation[] =
    "Tone Mapping compresses the tonal range of the image.  This has the effect of revealing "
    "highlight and shadow details, and is necessary to view the full tonal range captured by "
    "bracketed photos on the low dynamic range of monitors and prints.";

constexpr size_t kRecordBytes = sizeof(MethodSettings);

constexpr char kDetailsEnhancer[] = "Details Enhancer";
constexpr char kToneCompressor[] = "Tone Compressor";
constexpr char kContrastOptimizer[] = "Contrast Optimizer";
constexpr char kToneBalancer[] = "Tone Balancer";

// The record copy that a run works on: at most 240 bytes of the record, the rest 0.
void load_record(const QByteArray& record, MethodSettings* work) {
    *work = MethodSettings{};
    std::memcpy(work, record.constData(),
                std::min(kRecordBytes, size_t(std::max<qsizetype>(record.size(), 0))));
}

// The operator's result of render(), or, when one of its band threads could not start, of
// restart() and one more render() on the caller's thread.
template <typename Render, typename Restart>
int render_or_fall_back(const char* method, int threads, Render&& render, Restart&& restart) {
    const int rc = render();
    if (rc != kErrThreadStart || threads < 2) return rc;
    platform::logFormat(kLogCategory,
                        "%s: a thread could not start; rendering on the caller's thread", method);
    restart();
    return render();
}

QByteArray record_of(const MethodSettings& s) {
    return QByteArray(reinterpret_cast<const char*>(&s), qsizetype(sizeof s));
}

}  // namespace

std::optional<long long> ToneMap::systemProcessorCount() {
    return static_cast<long long>(std::thread::hardware_concurrency());
}

ToneMap::ToneMap(const ProcessorCountQuery& processorCount) {
    const std::optional<long long> count = processorCount ? processorCount() : std::nullopt;
    m_nbProc = int(std::clamp<long long>(count.value_or(0), 0, kMaxThreads));
}

ToneMap::~ToneMap() = default;

void ToneMap::setImageDimsFrom(const QByteArray& record) {
    read_image_dims(record, kLogCategory, m_iMax, m_jMax, m_spp, m_bpsIn, m_bpsOut, m_rowOut);
}

void ToneMap::setParamToDefault() {
    MethodSettings s{};
    setTMParam2(record_of(s));
    def_param(kMethodDetailsEnhancer, &s);
    setTMParam1(record_of(s));
    def_param(kMethodContrastOptimizer, &s);
    setTMParam3(record_of(s));
}

bool ToneMap::openRun(const QByteArray& record, size_t outputBytes, RunFrame* frame) {
    load_record(record, &frame->work);
    init_optim_param(&frame->optim);
    frame->optim.nbProc = m_nbProc;
    init_dim_param(&frame->dim);
    // The pages of a result handed back when it fits, else fresh ones: at full size their
    // first touch costs more than the clearing, which the threads share.
    frame->output = lv_objects::filled_result(m_spareResult, nullptr, outputBytes, m_nbProc);
    return !frame->output.isNull();
}

void ToneMap::restartRun(const QByteArray& record, RunFrame* frame) {
    load_record(record, &frame->work);
    frame->optim.nbProc = 1;
    std::memset(frame->output.data(), 0, size_t(frame->output.size()));
}

template <typename Run>
QByteArray ToneMap::finishRun(const char* method, Run&& run) {
    QByteArray result;
    const char* why = nullptr;
    int code;
    try {
        code = run(&result, &why);
    } catch (const std::bad_alloc&) {
        // Whatever the run held is released by now.
        result = QByteArray();
        code = kErrNoMemory;
    }
    m_lastResult = code;
    if (code > 0 && !result.isNull()) return result;
    // After a failure the next run starts afresh, and memory may be short.
    releaseWorkMemory();
    if (why)
        platform::logFormat(kLogCategory, "%s refused with %d: %s", method, code, why);
    else
        platform::logFormat(kLogCategory, "%s failed with %d", method, code);
    return {};
}

QByteArray ToneMap::compressorToneMap(bool /*fullResolution*/, const QByteArray& source) {
    return finishRun(kToneCompressor, [&](QByteArray* result, const char** why) {
        return renderCompressor(source, result, why);
    });
}

int ToneMap::renderCompressor(const QByteArray& source, QByteArray* result, const char** why) {
    auto refuse = [why](const char* reason) {
        *why = reason;
        return kBadInput;
    };
    if (source.isNull()) return refuse("no source");
    if (m_iMax < 1 || m_jMax < 1 || m_spp < 1)
        return refuse("width, height or samples per pixel below 1");
    if (m_bpsOut != 8 && m_bpsOut != 16) return refuse("output bits other than 8 and 16");
    const size_t pixels = size_t(m_iMax) * size_t(m_jMax);
    if (size_t(source.size()) / 4 < pixels) return refuse("source shorter than the image");

    // Output rows: the requested length, at least one row of pixels; it must fit the
    // operator's 32-bit row length and the whole output an addressable array.
    const int64_t row = std::max<int64_t>(m_rowOut, int64_t(m_iMax) * m_spp);
    size_t bytes = 0;
    if (row > std::numeric_limits<int32_t>::max() ||
        __builtin_mul_overflow(size_t(row), size_t(m_jMax), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(m_bpsOut / 8), &bytes))
        return refuse("output too large");

    LogLumStats stats{};
    float table[256];
    exp_lut(table, -8);
    const auto* src = reinterpret_cast<const uint8_t*>(source.constData());
    // Only a shortage of memory stops the statistics; a record left at 0 would read as a flat
    // scene at luminance 1 and render grey, which would hide the reason.
    const int measured = logMinMaxMoy(m_iMax, m_jMax, table, src, &stats, m_nbProc);
    if (measured < 0) return measured;

    RunFrame frame;
    if (!openRun(m_tmParam2, bytes, &frame)) return kErrNoMemory;
    frame.dim = make_dim_params(m_iMax, m_jMax, m_spp, 8, m_bpsOut, 0, int32_t(row));
    const int rc = render_or_fall_back(
        kToneCompressor, frame.optim.nbProc,
        [&] {
            return tm_simple(frame.work.slot, nullptr, &stats, table, src, frame.output.data(),
                             frame.dim, frame.optim);
        },
        [&] { restartRun(m_tmParam2, &frame); });
    if (rc > 0) *result = std::move(frame.output);
    return rc;
}

QByteArray ToneMap::enhancerToneMap(bool fullResolution, const QByteArray& source) {
    return finishRun(kDetailsEnhancer, [&](QByteArray* result, const char** why) {
        return renderEnhancer(fullResolution, source, result, why);
    });
}

int ToneMap::renderEnhancer(bool fullResolution, const QByteArray& source, QByteArray* result,
                            const char** why) {
    auto refuse = [why](const char* reason) {
        *why = reason;
        return kBadInput;
    };
    if (source.isNull()) return refuse("no source");
    const int w = m_iMax, h = m_jMax, spp = m_spp, kind = m_docType;
    if (w < 1 || h < 1 || spp < 1) return refuse("width, height or samples per pixel below 1");
    if (m_bpsOut != 8 && m_bpsOut != 16) return refuse("output bits other than 8 and 16");
    const int64_t row = std::max<int64_t>(m_rowOut, int64_t(w) * spp);
    if (row > std::numeric_limits<int32_t>::max()) return refuse("output rows too long");
    const int bpsIn = kind == 0 ? 32 : kind == 1 ? 16 : 8;
    // The source must hold the whole image: nothing past its end is read.
    size_t need = 0;
    if (kind == 0) {
        if (__builtin_mul_overflow(size_t(4) * size_t(w), size_t(h), &need))
            return refuse("image too large");
    } else if (__builtin_mul_overflow(size_t(h) * size_t(row), size_t(bpsIn / 8), &need)) {
        return refuse("image too large");
    }
    if (size_t(source.size()) < need) return refuse("source shorter than the image");
    size_t outBytes = 0;
    if (__builtin_mul_overflow(size_t(row) * size_t(h), size_t(m_bpsOut / 8), &outBytes))
        return refuse("output too large");

    RunFrame frame;
    load_record(m_tmParam1, &frame.work);
    float table[256];
    exp_lut(table, -8);
    std::vector<float> curve(kind == 0 ? 1 : kind == 1 ? 65536 : 256, 0.0f);
    if (kind != 0) camcurve(0, int(curve.size()), curve.data());
    init_optim_param(&frame.optim);
    frame.optim.nbProc = m_nbProc;
    frame.optim.runMode = fullResolution && std::max(w, h) > 2000 ? 1 : 0;
    frame.dim = make_dim_params(w, h, spp, bpsIn, m_bpsOut, int32_t(row), int32_t(row));

    size_t total = 0;
    int64_t plan[2];
    mem4enhancer(kind, frame.work.slot, plan, &total, frame.dim);
    if (total < outBytes) return refuse("no work plan for the image");
    // The work block is the one kept from the last run (pages in use: clearing them on the
    // threads costs a fraction of faulting in fresh ones), so that every render of a job
    // reuses it.
    uint8_t* work = m_work.take(total);
    if (!work) return kErrNoMemory;
    lv_objects::fill_in_parts(reinterpret_cast<char*>(work), nullptr, total, m_nbProc);
    LogLumStats stats{};
    const ProgressCallback callback =
        fullResolution ? &ToneMap::UpdateProgressToneMappingProc : nullptr;
    const int rc = render_or_fall_back(
        kDetailsEnhancer, frame.optim.nbProc,
        [&] {
            return lv_tm_enhancer(kind, frame.work.slot, nullptr, &stats, table, curve.data(),
                                  frame.dim, frame.optim, callback,
                                  reinterpret_cast<const uint8_t*>(source.constData()), work);
        },
        [&] {
            load_record(m_tmParam1, &frame.work);
            frame.optim.nbProc = 1;
            stats = LogLumStats{};
            std::memset(work, 0, total);
        });
    if (rc < 1) return rc;
    *result = lv_objects::filled_result(m_spareResult, reinterpret_cast<const char*>(work),
                                        outBytes, m_nbProc);
    return result->isNull() ? kErrNoMemory : rc;
}

QByteArray ToneMap::balancerTonemapped(bool /*fullResolution*/, const QByteArray& source) {
    return finishRun(kToneBalancer, [&](QByteArray* result, const char** why) {
        return renderBalancer(source, result, why);
    });
}

int ToneMap::renderBalancer(const QByteArray& source, QByteArray* result, const char** why) {
    auto refuse = [why](const char* reason) {
        *why = reason;
        return kBadInput;
    };
    if (source.isNull()) return refuse("no source");
    if (m_iMax < 1 || m_jMax < 1 || m_spp < 1)
        return refuse("width, height or samples per pixel below 1");
    const int bpsIn = m_docType == 0 ? 32 : m_docType == 1 ? 16 : 8;
    const size_t pixels = size_t(m_iMax) * size_t(m_jMax);
    const size_t srcPixel = bpsIn == 32 ? 4 : size_t(m_spp) * size_t(bpsIn / 8);
    if (size_t(source.size()) / srcPixel < pixels) return refuse("source shorter than the image");
    const int64_t row = int64_t(m_iMax) * m_spp;
    size_t bytes = 0;
    if (row > std::numeric_limits<int32_t>::max() ||
        __builtin_mul_overflow(size_t(row), size_t(m_jMax), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(std::max(m_bpsOut, 0) / 8), &bytes))
        return refuse("output too large");
    RunFrame frame;
    if (!openRun(m_tmParam4, bytes, &frame)) return kErrNoMemory;
    frame.dim = make_dim_params(m_iMax, m_jMax, m_spp, bpsIn, m_bpsOut, int32_t(row), int32_t(row));
    const auto* src = reinterpret_cast<const uint8_t*>(source.constData());
    const int rc = render_or_fall_back(
        kToneBalancer, frame.optim.nbProc,
        [&] {
            return lv_tm_balancer(0, frame.work.slot, nullptr, nullptr, src, frame.output.data(),
                                  frame.dim, frame.optim);
        },
        [&] { restartRun(m_tmParam4, &frame); });
    if (rc > 0) *result = std::move(frame.output);
    return rc;
}

void ToneMap::UpdateProgressToneMappingProc(int32_t* /*stop*/, float fraction) {
    QVariantMap info;
    info.insert(kProgressTextKey, platform::localizedString(kToneMappingStatus));
    info.insert(kProgressDescriptionKey, platform::localizedString(kToneMappingExplanation));
    info.insert(kProgressStatusKey, fraction * 100.0f);
    platform::NotificationCenter::defaultCenter().post(kProgressReportUpdated, nullptr, info);
}

QByteArray ToneMap::optimizerToneMap(bool fullResolution, bool sameCore, const QByteArray& source,
                                     const QByteArray& work) {
    return finishRun(kContrastOptimizer, [&](QByteArray* result, const char** why) {
        return renderOptimizer(fullResolution, sameCore, source, work, result, why);
    });
}

// The operator renders the bands of a thread that could not start on the caller's thread
// itself, so this run needs no fallback of its own.
int ToneMap::renderOptimizer(bool fullResolution, bool sameCore, const QByteArray& source,
                             const QByteArray& work, QByteArray* result, const char** why) {
    auto refuse = [why](const char* reason) {
        *why = reason;
        return kBadInput;
    };
    if (source.isNull()) return refuse("no source");
    if (m_iMax < 2 || m_jMax < 2 || m_spp < 1) return refuse("width or height below 2");
    if (m_bpsOut != 8 && m_bpsOut != 16) return refuse("output bits other than 8 and 16");
    const int64_t packedRow = int64_t(m_iMax) * m_spp;
    const int64_t rowIn = std::max<int64_t>(m_rowOut, packedRow);
    const int bitsIn = m_docType == 0 ? 32 : (m_docType == 1 ? 16 : 8);
    size_t needed = 0, outBytes = 0;
    const size_t sourceRow = bitsIn == 32 ? 4 * size_t(m_iMax) : size_t(rowIn) * size_t(bitsIn / 8);
    if (rowIn > std::numeric_limits<int32_t>::max() ||
        __builtin_mul_overflow(sourceRow, size_t(m_jMax), &needed) ||
        __builtin_mul_overflow(size_t(packedRow) * size_t(m_jMax), size_t(m_bpsOut / 8), &outBytes))
        return refuse("image too large");
    if (size_t(source.size()) < needed) return refuse("source shorter than the image");

    RunFrame frame;
    // The returned rows are packed.
    const DimParams dim = make_dim_params(m_iMax, m_jMax, m_spp, bitsIn, m_bpsOut, int32_t(rowIn),
                                          int32_t(packedRow));
    size_t extra = 0;
    if (fullResolution && mem4contrast_optimizer(m_nbProc, &extra, dim) < 1) extra = 0;
    const size_t area = std::max(4 * size_t(m_iMax) * size_t(m_jMax), outBytes);
    // The output area and (full size) the work memory after it are the block kept from the
    // last run, or one the work allocator kept, cleared on the threads; the packed image is
    // copied out of it at the end. A preview's object renders once, so its block is the
    // allocator's: pages in use, where a new array for the area would fault in fresh ones and
    // then be copied again to shrink it to the image.
    load_record(m_tmParam3, &frame.work);
    init_optim_param(&frame.optim);
    frame.optim.nbProc = m_nbProc;
    uint8_t* out = m_work.take(area + extra);
    if (!out) return kErrNoMemory;
    lv_objects::fill_in_parts(reinterpret_cast<char*>(out), nullptr, area + extra, m_nbProc);
    frame.dim = dim;

    const size_t workBytes = 4 * size_t(pyram_len2(m_iMax, m_jMax));
    QByteArray buffer;
    if (!fullResolution && size_t(work.size()) == workBytes) buffer = work;
    const bool keep = !sameCore && !buffer.isNull();
    float* workFloats = nullptr;
    if (keep) {
        // our own copy: it is written, and the caller's array stays as it was
        if (!lv_objects::make_private(buffer, m_nbProc)) return kErrNoMemory;
        workFloats = reinterpret_cast<float*>(buffer.data());
    } else if (!buffer.isNull()) {  // same core: the map is only read
        workFloats = const_cast<float*>(reinterpret_cast<const float*>(buffer.constData()));
    }

    float* s = frame.work.slot;
    const auto* src = reinterpret_cast<const uint8_t*>(source.constData());
    int rc;
    if (fullResolution) {
        rc = lv_tm_optimizer(UpdateProgressToneMappingProc, s, nullptr, sameCore, nullptr, src,
                             frame.dim, frame.optim, extra, out);
    } else {
        if (keep) s[19] = 2.0f;
        if (sameCore && m_tm3DR > 0) s[18] = m_tm3DR;
        rc = lv_tm_optimizer(nullptr, s, nullptr, sameCore, workFloats, src, frame.dim, frame.optim,
                             0, out);
    }
    if (!sameCore) m_tm3DR = s[18];
    if (rc <= 0) return rc;
    *result = lv_objects::filled_result(m_spareResult, reinterpret_cast<const char*>(out), outBytes,
                                        m_nbProc);
    if (result->isNull()) return kErrNoMemory;
    if (keep) setTm3WorkPreview(buffer);
    return rc;
}
