// The step-2 preview's rendering and sizing on the controller's side: the zoom level to the
// preview size and the "Contrast Optimizer" sizes (at rest, and the draft while a slider is
// followed), the buffers reduced once per zoom change (the draft's at its first render), one
// render of the current method through the render seam, and the picture for the view in sRGB.
//
// Every buffer a render or a reduction reads is measured against the bytes it needs first: the
// document's buffers may be short, and a reduced buffer kept after a failed reduction may have
// the size of another level. A short one means no render, and the previous picture stays.
// Reduced buffers come from the work allocator, as the imaging operators' memory does, so that
// a refused block leaves the previous buffer in place rather than throwing.
#include "adjust/step2_preview.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "adjust/image_adjustment_controller.h"
#include "adjust/preview_render_thread.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/image_dims.h"
#include "objects/tonemap/tone_map.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/display_image.h"

namespace adjust {

QImage scaledForPreview(const QImage& picture, const QSize& shown) {
    if (picture.isNull() || picture.size() == shown) return picture;
    // Qt averages the area each pixel covers only on 32-bit pixels; 24-bit RGB and grey are
    // interpolated from the nearest pixels, which leaves a one-pixel grid reduced by less
    // than half as coarse stripes.
    const QImage source = picture.format() == QImage::Format_RGB32
                              ? picture
                              : picture.convertToFormat(QImage::Format_RGB32);
    return source.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

PreviewRenderResult renderPreviewRequest(const PreviewRenderRequest& request,
                                         const Fusion::Driver& driver) {
    PreviewRenderResult result;
    if (isFusion(request.method)) {
        Fusion fusion;
        if (request.record.isNull())
            fusion.setParamToDefault();
        else
            fusion.setParam(request.record);
        fusion.setImageDimsFrom(request.dims);
        fusion.setImageCount(request.imageCount);
        // The full size's records: its ghost mask's moving areas are filled from the photo
        // they give, and so must the preview's, or it shows another pose of the subject.
        fusion.setMetadataArr(request.metadata);
        if (driver) fusion.setDriver(driver);
        // The object copies the photos before the Interior rendering writes into them, since
        // the request shares them with the controller's kept buffers.
        result.bytes = fusion.processFusion(request.photos, request.ghostMask, request.method);
        return result;
    }
    if (!isToneMapping(request.method)) return result;
    ToneMap toneMap;
    if (request.record.isNull()) {
        toneMap.setParamToDefault();
    } else {
        switch (request.method) {
            case kMethodDetailsEnhancer:
                toneMap.setTMParam1(request.record);
                break;
            case kMethodToneCompressor:
                toneMap.setTMParam2(request.record);
                break;
            case kMethodContrastOptimizer:
                toneMap.setTMParam3(request.record);
                break;
            default:
                toneMap.setTMParam4(request.record);
                break;
        }
    }
    toneMap.setImageDimsFrom(request.dims);
    toneMap.setDocType(0);
    switch (request.method) {
        case kMethodDetailsEnhancer:
            result.bytes = toneMap.enhancerToneMap(false, request.source);
            break;
        case kMethodToneCompressor:
            result.bytes = toneMap.compressorToneMap(false, request.source);
            break;
        case kMethodToneBalancer:
            result.bytes = toneMap.balancerTonemapped(false, request.source);
            break;
        default:
            if (request.sameCore && request.tm3DR > 0) toneMap.setTm3DR(request.tm3DR);
            result.bytes =
                toneMap.optimizerToneMap(false, request.sameCore, request.source, request.tm3Work);
            result.tm3WorkPreview = toneMap.tm3WorkPreview();
            if (!request.sameCore) result.tm3DR = toneMap.getTm3DR();
            break;
    }
    return result;
}

}  // namespace adjust

namespace {

std::optional<MethodSettings> recordOf(const QByteArray& data) {
    if (data.size() != qsizetype(sizeof(MethodSettings))) return std::nullopt;
    MethodSettings record;
    std::memcpy(&record, data.constData(), sizeof record);
    return record;
}

using adjust::isFusion;
using adjust::isToneMapping;

// bytes zero-filled bytes from the work allocator, copied into a new array once filled by
// fill (which answers whether it succeeded); null when the memory or the fill fails.
template <typename Fill>
QByteArray reducedBuffer(size_t bytes, Fill&& fill) {
    if (bytes == 0 || bytes > size_t(std::numeric_limits<qsizetype>::max())) return {};
    WorkBuffer<uint8_t> work = alloc_work<uint8_t>(bytes, true);
    if (!work || !fill(work.get())) return {};
    try {
        return QByteArray(reinterpret_cast<const char*>(work.get()), qsizetype(bytes));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Whether buffer holds the bytes a reader needs. The document's buffers may be longer (the
// aligned photos keep their loaded length after a cropping alignment); the controller's own
// reduced buffers are made at exactly their level's size, so another size is a stale one.
bool holds(const QByteArray& buffer, uint64_t bytes, bool exact) {
    const uint64_t size = uint64_t(buffer.size());
    return exact ? size == bytes : size >= bytes;
}

uint64_t maskBytes(int w, int h) {
    return (uint64_t(w) * uint64_t(h) >> 3) + 1;
}

}  // namespace

QSize ImageAdjustmentController::previewSize() const {
    const std::optional<ImageDimsRecord> dims = image_dims_from_data(m_imageDimsData);
    return dims ? QSize(dims->width, dims->height) : QSize();
}

void ImageAdjustmentController::leavePresets() {
    m_presetType = 0;
    m_curPresetName.clear();
}

int ImageAdjustmentController::clickZoomMinus() {
    if (m_previewSizeLevel > m_sizeMinLevel) --m_previewSizeLevel;
    return m_previewSizeLevel;
}

int ImageAdjustmentController::clickZoomPlus() {
    if (m_previewSizeLevel < m_sizeMaxLevel) ++m_previewSizeLevel;
    return m_previewSizeLevel;
}

void ImageAdjustmentController::changeBasePreviewSizeTo(int level) {
    std::optional<ImageDimsRecord> dims = image_dims_from_data(m_imageDimsData);
    if (!dims) return;
    level = std::clamp(level, std::min(m_sizeMinLevel, m_sizeMaxLevel), m_sizeMaxLevel);
    m_previewSizeLevel = level;

    const QSizeF orig = m_origImageDim;
    const QSizeF p = VexoMiscUtils::previewDimForSizeLevel(level, orig.width(), orig.height());
    // "Contrast Optimizer" and the fusion methods render at one of the photos' halvings, so
    // that their pyramids sample the scene where the full size's do: at rest the one at or
    // above the preview, reduced to it for the view, which keeps the detail of the saved
    // picture; while a slider is followed the nearer one, which may be below the preview and
    // costs at most twice its pixels.
    const double bwf = m_biggestPreviewDim.width(), bhf = m_biggestPreviewDim.height();
    auto within = [&](const QSizeF& s) {
        return QSize(int(std::min(s.width(), bwf)), int(std::min(s.height(), bhf)));
    };
    const QSize t = within(VexoMiscUtils::tm3BasePreviewSize(p, orig));
    const QSize draft = within(VexoMiscUtils::renderedHalvingSize(p, orig));
    const int pw = int(std::min(p.width(), bwf)), ph = int(std::min(p.height(), bhf));
    m_tm3BasePreviewW = t.width();
    m_tm3BasePreviewH = t.height();
    m_draftPreviewW = draft.width();
    m_draftPreviewH = draft.height();
    // Made for this level by the first render that follows a slider.
    m_draftHdrImageBuf.clear();
    m_draftPhotosBuf.clear();
    m_draftGhostMaskBuf.clear();

    dims->width = pw;
    dims->height = ph;
    setImageDimsData(image_dims_to_data(*dims));
    m_defaults.setInteger(QStringLiteral("PreviewDefaultSize"), level);

    const int bw = int(bwf);
    if (pw >= bw || pw < 1 || ph < 1) {
        // Every method renders from the document's buffers at this level.
        m_fusionPhotosBuf.clear();
        m_fusionGhostMaskBuf.clear();
        return;
    }

    // Each reduced buffer is replaced only by a whole new one.
    auto keep = [](QByteArray& kept, const QByteArray& reduced) {
        if (!reduced.isNull()) kept = reduced;
    };
    // The HDR image at the preview size and at the "Contrast Optimizer" size.
    keep(m_downsizedHdrImageBuf, reducedHdr(pw, ph));
    if (m_tm3BasePreviewW < bw && m_tm3BasePreviewH >= 1)
        keep(m_tm3HdrImageBuf, reducedHdr(m_tm3BasePreviewW, m_tm3BasePreviewH));

    // The ghost mask only when the fusion preview is to use one: a mask of an earlier zoom
    // with ghost removal on would mark the wrong pixels.
    const bool masked = fusionUsesGhostMask();
    keep(m_downsizedAlignedPhotosBuf, reducedPhotos(pw, ph));
    if (masked)
        keep(m_downsizedGhostMaskBuf, reducedGhostMask(pw, ph));
    else
        m_downsizedGhostMaskBuf.clear();
    // The fusion preview is rendered at the "Contrast Optimizer" size for the same reason: its
    // pyramid has as many levels as the shorter side allows, so at any other size its coarse
    // levels blend the photos over other parts of the scene than the full-size fusion does.
    if (m_tm3BasePreviewW < bw && QSize(m_tm3BasePreviewW, m_tm3BasePreviewH) != QSize(pw, ph)) {
        keep(m_fusionPhotosBuf, reducedPhotos(m_tm3BasePreviewW, m_tm3BasePreviewH));
        if (masked)
            keep(m_fusionGhostMaskBuf, reducedGhostMask(m_tm3BasePreviewW, m_tm3BasePreviewH));
        else
            m_fusionGhostMaskBuf.clear();
    } else {
        m_fusionPhotosBuf.clear();
        m_fusionGhostMaskBuf.clear();
    }
}

QByteArray ImageAdjustmentController::reducedHdr(int w, int h) const {
    const int bw = int(m_biggestPreviewDim.width()), bh = int(m_biggestPreviewDim.height());
    if (w < 1 || h < 1 || !holds(m_hdrImageBuf, uint64_t(bw) * bh * 4, false)) return {};
    return reducedBuffer(size_t(w) * h * 4, [&](uint8_t* out) {
        return lv_downsample(bw, bh, 0, w, h, 3 * w, 3, 32, m_hdrImageBuf.constData(), out) > 0;
    });
}

QByteArray ImageAdjustmentController::reducedPhotos(int w, int h) const {
    // All or none: a photo that cannot be reduced would fuse as a black one.
    const int bw = int(m_biggestPreviewDim.width()), bh = int(m_biggestPreviewDim.height());
    const std::optional<ImageDimsRecord> dims = image_dims_from_data(m_imageDimsData);
    const int spp = dims ? dims->samplesPerPixel : 0;
    const uint64_t srcPhoto = uint64_t(bw) * bh * uint64_t(std::max(spp, 0));
    if (w < 1 || h < 1 || spp < 1 ||
        !holds(m_alignedPhotosBuf, srcPhoto * uint64_t(m_imageCount), false))
        return {};
    const uint64_t outPhoto = uint64_t(w) * h * uint64_t(spp);
    return reducedBuffer(size_t(outPhoto * uint64_t(m_imageCount)), [&](uint8_t* out) {
        const auto* src = reinterpret_cast<const uint8_t*>(m_alignedPhotosBuf.constData());
        for (int i = 0; i < m_imageCount; ++i) {
            if (lv_downsample(bw, bh, spp * bw, w, h, spp * w, spp, 8, src + srcPhoto * uint64_t(i),
                              out + outPhoto * uint64_t(i)) <= 0)
                return false;
        }
        return true;
    });
}

QByteArray ImageAdjustmentController::reducedGhostMask(int w, int h) const {
    const int bw = int(m_biggestPreviewDim.width()), bh = int(m_biggestPreviewDim.height());
    if (w < 1 || h < 1 || !holds(m_ghostMaskBuf, maskBytes(bw, bh), false)) return {};
    return reducedBuffer(size_t(maskBytes(w, h)), [&](uint8_t* out) {
        return downsample_decimate(bw, bh, w, h, 0, 0, 1, 0, 0, 0, m_ghostMaskBuf.constData(),
                                   out) > 0;
    });
}

bool ImageAdjustmentController::makeDraftBuffers() {
    const int w = m_draftPreviewW, h = m_draftPreviewH;
    if (m_curMethod == kMethodContrastOptimizer) {
        if (m_draftHdrImageBuf.isNull()) m_draftHdrImageBuf = reducedHdr(w, h);
        return !m_draftHdrImageBuf.isNull();
    }
    if (m_draftPhotosBuf.isNull()) m_draftPhotosBuf = reducedPhotos(w, h);
    if (!fusionUsesGhostMask())
        m_draftGhostMaskBuf.clear();
    else if (m_draftGhostMaskBuf.isNull())
        m_draftGhostMaskBuf = reducedGhostMask(w, h);
    return !m_draftPhotosBuf.isNull() && (!fusionUsesGhostMask() || !m_draftGhostMaskBuf.isNull());
}

bool ImageAdjustmentController::fusionUsesGhostMask() const {
    return m_imageCount >= 2 && VexoMiscUtils::needDeghosting(&m_defaults) &&
           !m_ghostMaskBuf.isNull();
}

QSize ImageAdjustmentController::renderedPreviewSize(bool continuous) const {
    if (m_curMethod == kMethodContrastOptimizer || isFusion(m_curMethod))
        return continuous ? QSize(m_draftPreviewW, m_draftPreviewH)
                          : QSize(m_tm3BasePreviewW, m_tm3BasePreviewH);
    return previewSize();
}

std::optional<ImageAdjustmentController::PreparedRender> ImageAdjustmentController::prepareRender(
    bool continuous) {
    if (m_settingValuesDico.isEmpty() || !m_previewOn) return std::nullopt;
    const std::optional<ImageDimsRecord> dims = image_dims_from_data(m_imageDimsData);
    if (!dims) return std::nullopt;
    PreparedRender p;
    p.continuous = continuous;
    p.w = dims->width;
    p.h = dims->height;
    p.spp = dims->samplesPerPixel;
    p.method = m_curMethod;
    // The draft has buffers of its own, made here once a level; without them the render is
    // made at rest.
    p.draft =
        continuous && renderedPreviewSize(true) != renderedPreviewSize() && makeDraftBuffers();
    const QSize rendered = renderedPreviewSize(p.draft);
    p.wr = rendered.width();
    p.hr = rendered.height();
    if (p.wr < 1 || p.hr < 1 || p.spp < 1) return std::nullopt;
    const uint64_t n = uint64_t(p.spp) * uint64_t(p.wr) * uint64_t(p.hr);
    const int bw = int(m_biggestPreviewDim.width());
    const bool reduced = p.wr < bw;

    adjust::PreviewRenderRequest& request = p.request;
    request.method = p.method;
    request.record = recordForMethod(p.method);
    request.imageCount = m_imageCount;
    if (isFusion(p.method)) {
        const bool atPreview = p.wr == p.w && p.hr == p.h;
        request.photos = !reduced    ? m_alignedPhotosBuf
                         : p.draft   ? m_draftPhotosBuf
                         : atPreview ? m_downsizedAlignedPhotosBuf
                                     : m_fusionPhotosBuf;
        request.ghostMask = !reduced    ? m_ghostMaskBuf
                            : p.draft   ? m_draftGhostMaskBuf
                            : atPreview ? m_downsizedGhostMaskBuf
                                        : m_fusionGhostMaskBuf;
        request.metadata = m_selectedMetadata;
        if (!holds(request.photos, n * uint64_t(m_imageCount), reduced)) return std::nullopt;
        if (!request.ghostMask.isNull() &&
            !holds(request.ghostMask, maskBytes(p.wr, p.hr), reduced))
            return std::nullopt;
        // The fusion object takes the larger of word 5 and W x S as its row length; word 5 of
        // the step-2 record is the photos' resolution, which may exceed a narrow preview's row.
        ImageDimsRecord fusionDims = *dims;
        fusionDims.width = p.wr;
        fusionDims.height = p.hr;
        fusionDims.resolutionOrRowLength = p.wr * p.spp;
        request.dims = image_dims_to_data(fusionDims);
    } else if (isToneMapping(p.method)) {
        ImageDimsRecord renderDims = *dims;
        renderDims.width = p.wr;
        renderDims.height = p.hr;
        renderDims.bitsPerSample = 8;
        renderDims.bitsPerSampleOut = 8;
        renderDims.resolutionOrRowLength = p.spp * p.wr;
        request.dims = image_dims_to_data(renderDims);
        request.source = !reduced                               ? m_hdrImageBuf
                         : p.method != kMethodContrastOptimizer ? m_downsizedHdrImageBuf
                         : p.draft                              ? m_draftHdrImageBuf
                                                                : m_tm3HdrImageBuf;
        if (!holds(request.source, uint64_t(p.wr) * p.hr * 4, reduced)) return std::nullopt;
        if (p.method == kMethodContrastOptimizer) {
            // Rendered some halvings below the full size, it lights its levels as the
            // full-size rendering lights the same scales.
            if (request.record.size() == qsizetype(sizeof(MethodSettings))) {
                const float levels = float(
                    co_level_count(int(m_origImageDim.width()), int(m_origImageDim.height())));
                std::memcpy(request.record.data() + co_slot::kFullSizeLevels * sizeof(float),
                            &levels, sizeof levels);
            }
            const uint64_t pyramidBytes = uint64_t(pyram_len2(p.wr, p.hr)) * sizeof(float);
            const Tm3Pyramid& kept = m_tm3Kept[p.draft ? 1 : 0];
            if (!kept.work.isNull() && uint64_t(kept.work.size()) == pyramidBytes) {
                request.tm3Work = kept.work;
                // The pyramid depends only on its source and the core settings, and a render
                // that reuses it only reads it; so it serves every render while both stay the
                // same. Ask the pyramid's own source and record: requests may be dropped
                // between two renders on the render thread, and the pyramid outlives the last
                // stored change. On the GUI thread the stored-change flag must agree as well.
                const std::optional<MethodSettings> made = recordOf(kept.record);
                const std::optional<MethodSettings> now = recordOf(request.record);
                request.sameCore = kept.source.isSharedWith(request.source) && made && now &&
                                   has_same_hdr_settings(3, &*made, &*now) == 1 &&
                                   (m_renderOnThread || m_isSameCoreHdrParam);
                // The range measured with this pyramid: the other one's run measured another
                // size.
                if (request.sameCore && kept.range > 0) request.tm3DR = kept.range;
            } else {
                request.tm3Work =
                    reducedBuffer(size_t(pyramidBytes), [](uint8_t*) { return true; });
                if (request.tm3Work.isNull()) return std::nullopt;
            }
        }
    } else {
        return std::nullopt;
    }
    return p;
}

void ImageAdjustmentController::keepTm3Pyramid(const PreparedRender& p,
                                               const adjust::PreviewRenderResult& result) {
    if (p.method != kMethodContrastOptimizer || p.request.sameCore) return;
    // A run that computed the pyramid replaces the kept one of its size (or drops it when it
    // kept none); a run that reused it leaves it, its source and its record as they were.
    Tm3Pyramid& kept = m_tm3Kept[p.draft ? 1 : 0];
    if (result.tm3WorkPreview.isNull())
        kept = {};
    else
        kept = {result.tm3WorkPreview, p.request.source, p.request.record, result.tm3DR};
}

QImage ImageAdjustmentController::finishRender(const PreparedRender& p,
                                               const adjust::PreviewRenderResult& result) {
    const uint64_t n = uint64_t(p.spp) * uint64_t(p.wr) * uint64_t(p.hr);
    if (uint64_t(result.bytes.size()) != n) {
        if (!result.bytes.isNull())
            platform::logFormat("step2", "preview of %lld bytes dropped, %llu expected",
                                static_cast<long long>(result.bytes.size()),
                                static_cast<unsigned long long>(n));
        return {};
    }
    // A rendering that arrives after the zoom or the method changed belongs to neither.
    if (p.method != m_curMethod || QSize(p.w, p.h) != previewSize()) return {};
    const QImage picture = displayPicture(result.bytes, p.wr, p.hr, p.spp, QSize(p.w, p.h));
    if (picture.isNull()) return {};
    m_tonemappedImageData = result.bytes;
    // Switched off while it rendered: kept for the switch, the base photo stays shown.
    return m_previewOn ? picture : QImage();
}

QImage ImageAdjustmentController::refreshPreview(bool continuous) {
    std::optional<PreparedRender> p = prepareRender(continuous);
    if (!p) return {};
    if (m_renderOnThread && startRenderThread()) {
        const uint64_t serial = ++m_renderSerial;
        m_renderThread->submit(serial, p->request);
        m_inFlight.emplace(serial, std::move(*p));
        // The indicator belongs to the newest request: a render that follows a moving slider
        // shows none, also when it replaces one that showed it.
        setRefreshIndicated(!continuous);
        return {};
    }
    const adjust::PreviewRenderResult result =
        m_renderer ? m_renderer(p->request) : adjust::renderPreviewRequest(p->request);
    keepTm3Pyramid(*p, result);
    return finishRender(*p, result);
}

bool ImageAdjustmentController::startRenderThread() {
    if (m_renderThread) return true;
    try {
        m_renderThread = std::make_unique<adjust::PreviewRenderThread>(
            m_renderer, this, [this](uint64_t serial, adjust::PreviewRenderResult result) {
                renderDelivered(serial, std::move(result));
            });
    } catch (const std::exception& e) {
        platform::logFormat("step2", "no render thread (%s): rendering on the GUI thread",
                            e.what());
        m_renderOnThread = false;
        return false;
    }
    return true;
}

void ImageAdjustmentController::setRefreshIndicated(bool shown) {
    if (m_refreshIndicated == shown) return;
    m_refreshIndicated = shown;
    emit refreshIndicatorChanged(shown);
}

void ImageAdjustmentController::renderDelivered(uint64_t serial,
                                                adjust::PreviewRenderResult result) {
    const auto it = m_inFlight.find(serial);
    if (it == m_inFlight.end()) return;
    const PreparedRender p = std::move(it->second);
    // Requests before this one were replaced while waiting and will not come.
    m_inFlight.erase(m_inFlight.begin(), std::next(it));
    // The pyramid serves the positions that follow, whether or not this one is still wanted.
    keepTm3Pyramid(p, result);
    const bool newest = serial == m_renderSerial;
    if (!newest) {
        // A newer request is on its way. While a slider is followed (the newest request is one
        // of its positions), the hand moves faster than renders end when they take longer than
        // its steps: every render that ends is shown, or nothing would be until it stops. At
        // rest only the newest is, so that the last picture is the one for the last change.
        const auto newer = m_inFlight.find(m_renderSerial);
        if (newer == m_inFlight.end() || !newer->second.continuous) return;
    }
    const QImage picture = finishRender(p, result);
    if (newest) setRefreshIndicated(false);
    if (!picture.isNull()) emit previewRendered(picture);
}

void ImageAdjustmentController::setPreviewRenderer(adjust::PreviewRenderer renderer) {
    m_renderer = std::move(renderer);
    // The worker holds the renderer it started with.
    const bool onThread = m_renderOnThread;
    setRenderOnThread(false);
    m_renderOnThread = onThread;
}

void ImageAdjustmentController::setRenderOnThread(bool onThread) {
    m_renderOnThread = onThread;
    if (!onThread) {
        m_renderThread.reset();
        m_inFlight.clear();
        setRefreshIndicated(false);
    }
}

bool ImageAdjustmentController::waitForPreview(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The render thread hands its picture over through the event queue, which wakes this loop;
    // in between the thread sleeps instead of polling (the timer only bounds the wait).
    QTimer wake;
    wake.start(std::max(1, std::min(timeoutMs, 50)));
    while (renderPending()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QImage ImageAdjustmentController::displayPicture(const QByteArray& bytes, int wr, int hr, int spp,
                                                 const QSize& shown) const {
    const QImage picture =
        platform::imageForDisplay(reinterpret_cast<const uchar*>(bytes.constData()), wr, hr, spp,
                                  qsizetype(spp) * wr, m_colorSyncProfileData);
    // A "Contrast Optimizer" or fusion rendering of another size is shown at the preview size.
    return adjust::scaledForPreview(picture, shown);
}

QImage ImageAdjustmentController::setPreviewState(bool on) {
    m_previewOn = on;
    const std::optional<ImageDimsRecord> dims = image_dims_from_data(m_imageDimsData);
    if (!dims) return {};
    const int w = dims->width, h = dims->height, spp = dims->samplesPerPixel;
    if (w < 1 || h < 1 || spp < 1) return {};
    if (on) {
        const QSize rendered = renderedPreviewSize();
        const int wr = rendered.width(), hr = rendered.height();
        const uint64_t n = uint64_t(spp) * uint64_t(wr) * uint64_t(hr);
        // The kept rendering belongs to another zoom level when the level changed while the
        // preview was off: render anew rather than show nothing.
        if (uint64_t(m_tonemappedImageData.size()) != n) return refreshPreview();
        return displayPicture(m_tonemappedImageData, wr, hr, spp, QSize(w, h));
    }
    const bool reduced = w < int(m_biggestPreviewDim.width());
    const QByteArray& photos = reduced ? m_downsizedAlignedPhotosBuf : m_alignedPhotosBuf;
    int index = m_indexBasePhoto;
    if (index < 0 || index >= m_imageCount || m_imageCount == 1) index = 0;
    const uint64_t photoBytes = uint64_t(spp) * uint64_t(w) * uint64_t(h);
    if (!holds(photos, photoBytes * uint64_t(m_imageCount), reduced)) return {};
    return platform::imageForDisplay(
        reinterpret_cast<const uchar*>(photos.constData()) + photoBytes * uint64_t(index), w, h,
        spp, qsizetype(spp) * w, QByteArray());
}
