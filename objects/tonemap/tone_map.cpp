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
#include "objects/fresh_pages.h"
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

bool ToneMap::openRun(const QByteArray& record, size_t outputBytes, RunFrame* frame) const {
    // A record of another length is read for at most 240 bytes; the rest stays 0.
    std::memcpy(&frame->work, record.constData(),
                std::min(kRecordBytes, size_t(std::max<qsizetype>(record.size(), 0))));
    init_optim_param(&frame->optim);
    frame->optim.nbProc = m_nbProc;
    init_dim_param(&frame->dim);
    if (outputBytes > size_t(std::numeric_limits<qsizetype>::max())) return false;
    try {
        frame->output = QByteArray(qsizetype(outputBytes), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // At full size the first touch of the output's fresh pages (over 500 MB for a 24 MP
    // Contrast Optimizer run) costs more than the zeroing.
    lv_objects::advise_huge_pages(frame->output.data(), outputBytes);
    lv_objects::fill_in_parts(frame->output.data(), nullptr, outputBytes, m_nbProc);
    return true;
}

QByteArray ToneMap::closeRun(RunFrame* frame, int result) {
    if (result > 0) return std::move(frame->output);
    return {};
}

QByteArray ToneMap::compressorToneMap(bool /*fullResolution*/, const QByteArray& source) {
    if (source.isNull()) return {};
    auto refuse = [](const char* why) {
        platform::logFormat(kLogCategory, "tone compressor refused: %s", why);
        return QByteArray();
    };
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
    // A record left at 0 would read as a flat scene at luminance 1 and render grey.
    if (logMinMaxMoy(m_iMax, m_jMax, table, src, &stats, m_nbProc) < 0)
        return refuse("no memory for the statistics");

    RunFrame frame;
    if (!openRun(m_tmParam2, bytes, &frame)) return refuse("no memory for the output");
    frame.dim.width = m_iMax;
    frame.dim.height = m_jMax;
    frame.dim.spp = m_spp;
    frame.dim.bpsOut = m_bpsOut;
    frame.dim.rowOut = int32_t(row);
    const int rc = tm_simple(frame.work.slot, nullptr, &stats, table, src, frame.output.data(),
                             frame.dim, frame.optim);
    return closeRun(&frame, rc);
}

QByteArray ToneMap::enhancerToneMap(bool fullResolution, const QByteArray& source) {
    if (source.isNull()) return {};
    const int w = m_iMax, h = m_jMax, spp = m_spp, kind = m_docType;
    if (w < 1 || h < 1 || spp < 1) return {};
    if (m_bpsOut != 8 && m_bpsOut != 16) return {};
    const int64_t row = std::max<int64_t>(m_rowOut, int64_t(w) * spp);
    if (row > std::numeric_limits<int32_t>::max()) return {};
    const int bpsIn = kind == 0 ? 32 : kind == 1 ? 16 : 8;
    // The source must hold the whole image: nothing past its end is read.
    size_t need = 0;
    if (kind == 0) {
        if (__builtin_mul_overflow(size_t(4) * size_t(w), size_t(h), &need)) return {};
    } else if (__builtin_mul_overflow(size_t(h) * size_t(row), size_t(bpsIn / 8), &need)) {
        return {};
    }
    if (size_t(source.size()) < need) return {};
    size_t outBytes = 0;
    if (__builtin_mul_overflow(size_t(row) * size_t(h), size_t(m_bpsOut / 8), &outBytes)) return {};

    RunFrame frame;
    std::memcpy(&frame.work, m_tmParam1.constData(),
                std::min(kRecordBytes, size_t(std::max<qsizetype>(m_tmParam1.size(), 0))));
    float table[256];
    exp_lut(table, -8);
    std::vector<float> curve(kind == 0 ? 1 : kind == 1 ? 65536 : 256, 0.0f);
    if (kind != 0) camcurve(0, int(curve.size()), curve.data());
    init_optim_param(&frame.optim);
    frame.optim.nbProc = m_nbProc;
    frame.optim.runMode = fullResolution && std::max(w, h) > 2000 ? 1 : 0;
    init_dim_param(&frame.dim);
    frame.dim.width = w;
    frame.dim.height = h;
    frame.dim.spp = spp;
    frame.dim.bpsIn = bpsIn;
    frame.dim.bpsOut = m_bpsOut;
    frame.dim.rowIn = frame.dim.rowOut = int32_t(row);

    size_t total = 0;
    int64_t plan[2];
    mem4enhancer(kind, frame.work.slot, plan, &total, frame.dim);
    if (total < outBytes) return {};
    // The work block comes from the work allocator, which keeps the last large block, so
    // preview refreshes reuse it.
    WorkBuffer<uint8_t> work = alloc_work<uint8_t>(total, true);
    if (!work) return {};
    LogLumStats stats{};
    const ProgressCallback callback = fullResolution ? &ToneMap::UpdateProgressToneMappingProc : nullptr;
    const int rc = lv_tm_enhancer(kind, frame.work.slot, nullptr, &stats, table, curve.data(),
                                  frame.dim, frame.optim, callback,
                                  reinterpret_cast<const uint8_t*>(source.constData()), work.get());
    if (rc < 1) return {};
    try {
        frame.output = QByteArray(qsizetype(outBytes), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return {};
    }
    std::memcpy(frame.output.data(), work.get(), outBytes);
    return std::move(frame.output);
}

QByteArray ToneMap::balancerTonemapped(bool /*fullResolution*/, const QByteArray& source) {
    if (source.isNull() || m_iMax < 1 || m_jMax < 1 || m_spp < 1) return {};
    const int bpsIn = m_docType == 0 ? 32 : m_docType == 1 ? 16 : 8;
    const size_t pixels = size_t(m_iMax) * size_t(m_jMax);
    const size_t srcPixel = bpsIn == 32 ? 4 : size_t(m_spp) * size_t(bpsIn / 8);
    if (size_t(source.size()) / srcPixel < pixels) return {};
    const int64_t row = int64_t(m_iMax) * m_spp;
    size_t bytes = 0;
    if (row > std::numeric_limits<int32_t>::max() ||
        __builtin_mul_overflow(size_t(row), size_t(m_jMax), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(std::max(m_bpsOut, 0) / 8), &bytes))
        return {};
    RunFrame frame;
    if (!openRun(m_tmParam4, bytes, &frame)) return {};
    frame.dim.width = m_iMax;
    frame.dim.height = m_jMax;
    frame.dim.spp = m_spp;
    frame.dim.bpsIn = bpsIn;
    frame.dim.bpsOut = m_bpsOut;
    frame.dim.rowIn = int32_t(row);
    frame.dim.rowOut = int32_t(row);
    const auto* src = reinterpret_cast<const uint8_t*>(source.constData());
    const int rc = lv_tm_balancer(0, frame.work.slot, nullptr, nullptr, src, frame.output.data(),
                                  frame.dim, frame.optim);
    return closeRun(&frame, rc);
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
    if (source.isNull()) return {};
    auto refuse = [](const char* why) {
        platform::logFormat(kLogCategory, "contrast optimizer refused: %s", why);
        return QByteArray();
    };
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
    DimParams dim;
    init_dim_param(&dim);
    dim.width = m_iMax;
    dim.height = m_jMax;
    dim.spp = m_spp;
    dim.bpsIn = bitsIn;
    dim.bpsOut = m_bpsOut;
    dim.rowIn = int32_t(rowIn);
    dim.rowOut = int32_t(packedRow);  // the returned rows are packed
    size_t extra = 0;
    if (fullResolution && mem4contrast_optimizer(m_nbProc, &extra, dim) < 1) extra = 0;
    const size_t area = std::max(4 * size_t(m_iMax) * size_t(m_jMax), outBytes);
    if (!openRun(m_tmParam3, area + extra, &frame)) return refuse("no memory for the output");
    frame.dim = dim;

    const size_t workBytes = 4 * size_t(pyram_len2(m_iMax, m_jMax));
    QByteArray buffer;
    if (!fullResolution && size_t(work.size()) == workBytes) buffer = work;
    const bool keep = !sameCore && !buffer.isNull();
    float* workFloats = nullptr;
    if (keep)
        workFloats = reinterpret_cast<float*>(buffer.data());  // our own copy: it is written
    else if (!buffer.isNull())  // same core: the map is only read
        workFloats = const_cast<float*>(reinterpret_cast<const float*>(buffer.constData()));

    float* s = frame.work.slot;
    const auto* src = reinterpret_cast<const uint8_t*>(source.constData());
    int rc;
    if (fullResolution) {
        rc = lv_tm_optimizer(UpdateProgressToneMappingProc, s, nullptr, sameCore, nullptr, src,
                             frame.dim, frame.optim, extra, frame.output.data());
    } else {
        if (keep) s[19] = 2.0f;
        if (sameCore && m_tm3DR > 0) s[18] = m_tm3DR;
        rc = lv_tm_optimizer(nullptr, s, nullptr, sameCore, workFloats, src, frame.dim,
                             frame.optim, 0, frame.output.data());
    }
    QByteArray result = closeRun(&frame, rc);
    if (!result.isNull()) {
        // hand the work memory back: only the packed image stays
        result.resize(qsizetype(outBytes));
        result.squeeze();
        if (keep) setTm3WorkPreview(buffer);
    } else {
        platform::logFormat(kLogCategory, "contrast optimizer failed with %d", rc);
    }
    if (!sameCore) m_tm3DR = s[18];
    return result;
}

