// The preset pictures' batch. Per picture the dispatcher gets its own copy of the source (the
// fusion methods write over their photos) and of the preset's record (the dispatcher writes
// run-time values into the record it is given); the buffers a picture needs are kept from one
// preset to the next and zero-filled again, so that 42 pictures do not pay 42 times for fresh
// pages. The two sources come from the imaging work memory, so that the allocation hook of the
// tests can refuse them.
#include "adjust/preset_thumbs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "adjust/window_helpers.h"
#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"
#include "platform/diagnostics.h"

namespace adjust {

namespace {

constexpr size_t kRecordBytes = sizeof(MethodSettings);
bool isToneMappingMethod(int method) {
    return method <= 9;
}

// The buffers of one picture, kept across presets.
struct Scratch {
    std::vector<uint8_t> source;
    std::vector<uint8_t> cache;
    std::vector<uint8_t> output;
    std::vector<int32_t> fixedExpo;
};

void zeroed(std::vector<uint8_t>& v, size_t bytes) {
    v.assign(bytes, 0);
}

// The moving areas of the fusion pictures: the ghost mask at the pictures' size (null: none)
// and the photo that fills them.
struct Ghosts {
    uint8_t* mask = nullptr;
    int referencePhoto = 0;
};

QByteArray renderOne(Scratch& scratch, int method, const QByteArray& record, const uint8_t* source,
                     size_t sourceBytes, int w, int h, int spp, int photoCount, int threads,
                     const HdrProcessFn& process, int fullLevels = 0, Ghosts ghosts = {}) {
    if (!process || !source || w < 1 || h < 1 || spp < 1 || spp > 4) return {};
    if (record.size() != qsizetype(kRecordBytes)) return {};
    const size_t pixels = size_t(w) * size_t(h);
    const size_t pictureBytes = pixels * size_t(spp);
    int32_t bitsIn = 32;
    bool outputInPicture = true;
    size_t cacheBytes = 0, outputBytes = pictureBytes;
    bool fixedExpo = false;
    switch (method) {
        case kMethodDetailsEnhancer:
            cacheBytes = (6 * pixels) & ~size_t(3);
            break;
        case kMethodToneCompressor:
        case kMethodToneBalancer:
            break;
        case kMethodContrastOptimizer:
            cacheBytes = size_t(pyram_len2(w, h)) * sizeof(float);
            outputBytes = pixels * 4;
            outputInPicture = false;
            break;
        case kMethodFusionNatural:
        case kMethodFusionInterior:
            bitsIn = 8;
            outputBytes = size_t(pyram_len2(w, h)) * size_t(spp) * sizeof(uint16_t);
            outputInPicture = false;
            fixedExpo = true;
            if (method == kMethodFusionInterior) cacheBytes = pictureBytes * sizeof(uint16_t);
            break;
        default:
            return {};
    }
    MethodSettings settings;
    // Through a view: constData() may fall back to Qt's one-byte empty array, which a record
    // of this size never is, yet the optimiser sees that branch and warns of a read past it.
    std::memcpy(&settings, QByteArrayView(record).data(), kRecordBytes);
    if (method == kMethodFusionInterior) settings[14] = 0;
    // A picture some halvings below the full size lights its levels as the full size does.
    if (method == kMethodContrastOptimizer) settings[co_slot::kFullSizeLevels] = float(fullLevels);
    LogLumStats stats{};
    QByteArray picture;
    try {
        picture = QByteArray(qsizetype(pictureBytes), '\0');
        scratch.source.assign(source, source + sourceBytes);
        zeroed(scratch.cache, cacheBytes);
        if (!outputInPicture) zeroed(scratch.output, outputBytes);
        if (fixedExpo) scratch.fixedExpo.assign(size_t(std::max(photoCount, 0)), -1);
    } catch (const std::bad_alloc&) {
        return {};
    }
    uint8_t* ghostMask = nullptr;
    if (fixedExpo && ghosts.mask && !scratch.fixedExpo.empty() && ghosts.referencePhoto >= 0 &&
        ghosts.referencePhoto < photoCount) {
        scratch.fixedExpo[0] = ghosts.referencePhoto;
        ghostMask = ghosts.mask;
    }
    uint8_t* out =
        outputInPicture ? reinterpret_cast<uint8_t*>(picture.data()) : scratch.output.data();
    const int result = process(
        threads, photoCount, w, h, spp, w * spp, bitsIn, 8, method, &settings[0], nullptr, &stats,
        0, 0, 0, 0, cacheBytes ? scratch.cache.data() : nullptr,
        fixedExpo ? scratch.fixedExpo.data() : nullptr, ghostMask, scratch.source.data(), out);
    if (result <= 0) return {};
    if (!outputInPicture) std::memcpy(picture.data(), scratch.output.data(), pictureBytes);
    return picture;
}

// One pass over the presets of a kind, from source.
void renderPass(const PresetThumbJob& job, bool (*inPass)(int), const uint8_t* source,
                size_t sourceBytes, int w, int h, const std::atomic<bool>& stop,
                const std::function<void(PresetThumbPicture)>& deliver, const HdrProcessFn& process,
                Ghosts ghosts = {}) {
    Scratch scratch;
    for (size_t i = 0; i < job.presets.size(); ++i) {
        if (stop.load()) return;
        const PresetThumbJob::Preset& preset = job.presets[i];
        if (!inPass(preset.method)) continue;
        QByteArray pixels =
            renderOne(scratch, preset.method, preset.record, source, sourceBytes, w, h, job.spp,
                      job.photoCount, job.threads, process,
                      co_level_count(job.fullSize.width(), job.fullSize.height()), ghosts);
        if (pixels.isNull()) continue;
        PresetThumbPicture picture;
        picture.index = i;
        picture.pixels = std::move(pixels);
        picture.width = w;
        picture.height = h;
        picture.spp = job.spp;
        deliver(std::move(picture));
    }
}

}  // namespace

QSize presetThumbCalculSize(int w0, int h0) {
    if (w0 < 1 || h0 < 1) return QSize(std::max(w0, 0), std::max(h0, 0));
    const float half = 0.5f * (float(w0) + float(h0));
    const int n = int(std::log(half) / std::log(2.0f));
    int w = w0, h = h0;
    for (int i = 0; i < n; ++i) {
        if (w < 4 || h < 4) break;
        const int w2 = (w >> 1) + (w & 1), h2 = (h >> 1) + (h & 1);
        if (w2 + h2 < 402) {
            if (w2 + h2 >= 400) return QSize(w2, h2);
            return QSize(w, h);
        }
        w = w2;
        h = h2;
    }
    return QSize(w, h);
}

QByteArray hdrProcessedImageForMethod(int method, const QByteArray& record, const uint8_t* source,
                                      size_t sourceBytes, int width, int height, int spp,
                                      int photoCount, int threads, const HdrProcessFn& process) {
    Scratch scratch;
    return renderOne(scratch, method, record, source, sourceBytes, width, height, spp, photoCount,
                     threads, process);
}

void calculateThumbImages(const PresetThumbJob& job, const std::atomic<bool>& stop,
                          const std::function<void(PresetThumbPicture)>& deliver,
                          const HdrProcessFn& process) {
    const int w0 = job.w0, h0 = job.h0, s = job.spp, p = job.photoCount;
    if (w0 < 1 || h0 < 1 || s < 1 || s > 4 || p < 1) return;
    const QSize calcul = presetThumbCalculSize(w0, h0);
    const int w = calcul.width(), h = calcul.height();
    const size_t pixels = size_t(w) * size_t(h);

    // Tone-mapping source: the preview HDR image decimated to W x H.
    {
        const size_t hdrBytes = size_t(w0) * size_t(h0) * 4;
        if (size_t(job.hdrImage.size()) < hdrBytes) {
            platform::logFormat("step2", "preset pictures: HDR image of %lld bytes, %zu needed",
                                static_cast<long long>(job.hdrImage.size()), hdrBytes);
            return;
        }
        WorkBuffer<uint8_t> source = alloc_work<uint8_t>(pixels * 4, true);
        if (!source) return;
        if (extract_basepreview(32, w0, h0, s, s * w0, w, h, 0, job.hdrImage.constData(), nullptr,
                                source.get()) <= 0)
            return;
        renderPass(job, isToneMappingMethod, source.get(), pixels * 4, w, h, stop, deliver,
                   process);
    }
    if (stop.load() || p < 2) return;

    // Fusion source: each photo decimated to W x H, one after another. The document holds the
    // photos at the largest preview size, whatever its halving level for the read target: they
    // are read at that size (read at a halved size, a photo would take rows of the next ones).
    const int wp = w0, hp = h0;
    const size_t photoBytes = size_t(wp) * size_t(hp) * size_t(s);
    if (wp < 1 || hp < 1 || size_t(job.photos.size()) / size_t(p) < photoBytes) {
        platform::logFormat("step2", "preset pictures: photos of %lld bytes, %d of %zu needed",
                            static_cast<long long>(job.photos.size()), p, photoBytes);
        return;
    }
    const size_t slotBytes = pixels * size_t(s);
    WorkBuffer<uint8_t> photos = alloc_work<uint8_t>(slotBytes * size_t(p), true);
    if (!photos) return;
    const auto* from = reinterpret_cast<const uint8_t*>(job.photos.constData());
    for (int k = 0; k < p; ++k) {
        if (extract_basepreview(8, wp, hp, s, s * wp, w, h, 1, from + size_t(k) * photoBytes,
                                nullptr, photos.get() + size_t(k) * slotBytes) <= 0)
            return;
    }
    // The ghost mask taken at the same pixels as the photos, when the preview has one.
    Ghosts ghosts;
    WorkBuffer<uint8_t> mask(nullptr, WorkFree{0});
    const size_t maskBytes = (pixels >> 3) + 1;
    if (!job.ghostMask.isNull()) {
        if (size_t(job.ghostMask.size()) < ((size_t(wp) * size_t(hp)) >> 3) + 1) {
            platform::logFormat("step2", "preset pictures: ghost mask of %lld bytes too short",
                                static_cast<long long>(job.ghostMask.size()));
            return;
        }
        mask = alloc_work<uint8_t>(maskBytes, true);
        if (!mask) return;
        if (extract_basepreview(1, wp, hp, 1, wp, w, h, 0, job.ghostMask.constData(), nullptr,
                                mask.get()) <= 0)
            return;
        ghosts.mask = mask.get();
        ghosts.referencePhoto = job.referencePhoto;
    }
    renderPass(job, isFusion, photos.get(), slotBytes * size_t(p), w, h, stop, deliver, process,
               ghosts);
}

PresetThumbBatch::PresetThumbBatch(PresetThumbJob job, HdrProcessFn process, QObject* receiver,
                                   Picture picture, Ended ended) {
    m_thread = std::thread([this, job = std::move(job), process = std::move(process), receiver,
                            picture = std::move(picture), ended = std::move(ended)] {
        // Posted with the receiver as context: a receiver that is gone drops them. The owner
        // joins this thread before the receiver goes, so nothing is posted to a freed one.
        calculateThumbImages(
            job, m_stop,
            [&](PresetThumbPicture p) {
                QMetaObject::invokeMethod(
                    receiver, [picture, p = std::move(p)]() mutable { picture(std::move(p)); },
                    Qt::QueuedConnection);
            },
            process);
        QMetaObject::invokeMethod(
            receiver, [ended] { ended(); }, Qt::QueuedConnection);
    });
}

PresetThumbBatch::~PresetThumbBatch() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace adjust
