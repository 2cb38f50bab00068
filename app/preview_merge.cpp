// ImageSelectionController: the merge of a job's photos. The photos are copied into one merge
// buffer in list order; noise reduction, alignment and its crop work on it in place; one
// MergeToHDR run turns it into a PlanarRgbeImage, which the job document keeps with the buffer.
//
// Without EXIF exposures the merge estimates them from the images, and its base photo (the one
// that fills ghost areas) is the middle one of the brightness ranking. Two neighbours with the
// same exposure settings make the EXIF exposures useless for the rest of the job; the list's
// own flag comes back when the job ends.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/full_res_internal.h"
#include "app/image_selection_controller.h"
#include "app/job.h"
#include "imaging/core/image_ops.h"
#include "imaging/core/status.h"
#include "imaging/fileio/image_files.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/app/merge_settings.h"
#include "objects/fileio/meta_data.h"
#include "objects/fresh_pages.h"
#include "objects/image_dims.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"

namespace {

// ExifBuf words compared between neighbours: exposure time and F-number (numerator and
// denominator each) and ISO.
constexpr int kRepeatWords[] = {0, 1, 2, 3, 5};

int32_t exifWord(const QByteArray& exif, int word) {
    int32_t v = 0;
    if (exif.size() >= qsizetype((word + 1) * 4))
        std::memcpy(&v, exif.constData() + word * 4, sizeof v);
    return v;
}

bool sameExposure(const QByteArray& a, const QByteArray& b) {
    for (int word : kRepeatWords)
        if (exifWord(a, word) != exifWord(b, word)) return false;
    return true;
}

}  // namespace

QByteArray lv_fullres::packPhotos(QList<QByteArray>& photos, size_t len, int threads) {
    const size_t count = size_t(photos.size());
    const size_t total = len * count;
    if (count != 0 && total / count != len) return {};
    QByteArray buffer;
    try {
        buffer = QByteArray(qsizetype(total), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return {};
    }
    // Fresh memory: the first touch of its pages costs more than the copy, so it gets huge
    // pages and is filled in 2 MiB parts on several threads.
    char* to = buffer.data();
    lv_objects::advise_huge_pages(to, total);
    for (size_t k = 0; k < count; ++k) {
        const size_t have = std::min(len, size_t(photos[qsizetype(k)].size()));
        lv_objects::fill_in_parts(to + k * len, photos[qsizetype(k)].constData(), have, threads);
        if (have < len)
            lv_objects::fill_in_parts(to + k * len + have, nullptr, len - have, threads);
        photos[qsizetype(k)] = QByteArray();
    }
    return buffer;
}

QByteArray lv_fullres::reducedNoiseCopy(const std::function<decltype(denoise2)>& denoise,
                                        const QVariantMap& photo, int threads) {
    const int w = photo.value(QStringLiteral("wImage")).toInt();
    const int h = photo.value(QStringLiteral("hImage")).toInt();
    const int spp = photo.value(QStringLiteral("sppImage")).toInt();
    if (!denoise || photo.value(QStringLiteral("bpsImage")).toInt() != 8 || w < 1 || h < 1 ||
        spp < 1)
        return {};
    const QByteArray pixels = photo.value(QStringLiteral("imageBufData")).toByteArray();
    const size_t len = size_t(w) * size_t(h) * size_t(spp);
    if (size_t(pixels.size()) < len || size_t(w) * size_t(spp) > size_t(INT_MAX)) return {};
    QByteArray out;
    try {
        out = QByteArray(qsizetype(len), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return {};
    }
    lv_objects::advise_huge_pages(out.data(), len);
    NRParams params;
    nr_def(&params);
    if (denoise(w, h, spp, w * spp, 8, noiseReductionTile(threads), threads, &params, nullptr,
                pixels.constData(), out.data()) < 0)
        return {};
    return out;
}

namespace {

using adjust::tr_;

}  // namespace

size_t JobImage::photoBytes() const {
    return size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * size_t(std::max(spp, 0)) *
           size_t(std::max(bps / 8, 1));
}

MergeSettings MergeSettings::read(const platform::Defaults& defaults) {
    MergeSettings s;
    s.needDeghost = VexoMiscUtils::needDeghosting(&defaults);
    s.deghostStrength = lv_objects::getDeghostingStrength(defaults);
    s.alignType = lv_objects::getAlignType(defaults);
    const std::optional<QVariantMap> alignment =
        defaults.dictionaryForKey(QString::fromLatin1(lv_objects::kAlignmentSettingsKey));
    const QString cropKey = QString::fromLatin1(lv_objects::kCropKey);
    if (alignment && alignment->contains(cropKey))
        s.alignCrop = alignment->value(cropKey).toInt() != 0;
    s.noiseReductionWhere = lv_objects::getNoiseReductionWhere(defaults);
    const std::optional<QVariantMap> nr =
        defaults.dictionaryForKey(QString::fromLatin1(lv_objects::kNoiseReductionSettingsKey));
    const QString needKey = QString::fromLatin1(lv_objects::kNeedNoiseReductionKey);
    if (nr && nr->contains(needKey)) {
        bool ok = false;
        const int v = nr->value(needKey).toInt(&ok);
        s.previewNoiseReduction = ok && v == 0;
    }
    return s;
}

QByteArray JobMerge::merged(QList<QByteArray> photos, const QVariantList& metadata, int alignType,
                            bool needNR, bool needDeghost, bool isThumb, bool isPreview,
                            int iccLength, const QByteArray& profileData,
                            LVHdrImageDocument* document) {
    m_state.lastResult = MergeToHDR::kBadInput;
    m_state.lastAlerted = false;
    // What the worker reduced beside loading concerns this merge only.
    std::vector<char> reducedAtLoad = std::exchange(m_state.reducedAtLoad, {});
    if (photos.isEmpty()) return {};
    const int count = int(photos.size());
    const size_t len = m_state.cur.photoBytes();
    if (len == 0) return {};

    QByteArray buffer = lv_fullres::packPhotos(photos, len, m_nbProc);
    if (buffer.isNull()) {
        m_state.lastResult = kErrNoMemory;
        return {};
    }

    const bool fullRes = !isThumb && !isPreview;
    if (needNR) {
        if (fullRes && m_report)
            m_report(tr_("Reducing noise..."), tr_(lv_fullres::kReducingNoiseDescription));
        m_state.reducedAtLoad = std::move(reducedAtLoad);
        reduceNoise(buffer, metadata);
        m_state.reducedAtLoad.clear();
    }

    if (alignType == 1 && count >= 2) {
        if (fullRes && m_report)
            m_report(tr_("Aligning source images..."), tr_(lv_fullres::kAligningDescription));
        align(buffer, count);
    }

    if (m_state.exifFound > 0 && metadata.size() == count && count >= 2) {
        for (int k = 1; k < count; ++k)
            if (sameExposure(metadata[k - 1].toByteArray(), metadata[k].toByteArray())) {
                m_state.exifFound = 0;
                break;
            }
    }

    QByteArray hdr = generateHDR(count, buffer, fullRes, metadata, m_state.exifFound, needDeghost,
                                 iccLength, profileData);

    if (!isThumb && document) {
        const JobImage& cur = m_state.cur;
        if (isPreview) {
            QVariantMap infos;
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kWidthPreview), cur.width);
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kHeightPreview), cur.height);
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kSamplesPerPixel), cur.spp);
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kBitsPerSampleOrig), cur.bps);
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kCountSourcePhotos), count);
            document->setLVImageInfosFrom(infos);
            document->setAlignedPhotosForPreview(buffer);
            document->setMergedHdrForPreview(hdr);
        } else {
            // The aligned (and reduced) photos stay on disk for a later pass of the job, which
            // merges or fuses them again without loading and aligning. The worker writes the
            // file once tone mapping is done: beside it, the write would slow it more than it
            // takes.
            m_state.photosToDump = std::move(buffer);
            document->setMergedHdrFullRes(hdr);
        }
    }
    return hdr;
}

void JobMerge::align(QByteArray& buffer, int count) {
    JobImage& cur = m_state.cur;
    int aligned[2] = {m_settings.alignCrop ? 0 : 1, 0};
    const int r = m_calls.align(m_nbProc, int(cur.width * 0.1), int(cur.height * 0.1), 1, count,
                                cur.width, cur.height, cur.spp, cur.bps, aligned,
                                reinterpret_cast<uint8_t*>(buffer.data()), nullptr);
    if (r < 0) {
        platform::logFormat("merge", "alignment could not proceed - returned code is:  %d", r);
    } else if (m_settings.alignCrop && (aligned[0] != cur.width || aligned[1] != cur.height)) {
        if (aligned[0] < 1 || aligned[1] < 1 || aligned[0] > cur.width || aligned[1] > cur.height) {
            // A success that names no usable size: the photos are taken as they lie.
            platform::logFormat("merge", "alignment reported a size of %d x %d: ignored",
                                aligned[0], aligned[1]);
        } else {
            preserve_aspect_ratio(count, cur.width, cur.height, cur.spp, cur.bps, aligned,
                                  reinterpret_cast<uint8_t*>(buffer.data()));
            cur.width = aligned[0];
            cur.height = aligned[1];
        }
    }
}

QByteArray JobMerge::generateHDR(int count, const QByteArray& buffer, bool isFullRes,
                                 const QVariantList& deltaT, int exif, bool needDeghost,
                                 int iccLength, const QByteArray& profileData) {
    const JobImage& cur = m_state.cur;
    MergeToHDR merge;
    merge.setImagingCalls(m_calls.mergeCalls);
    ImageDimsRecord dims;
    dims.width = cur.width;
    dims.height = cur.height;
    dims.samplesPerPixel = cur.spp;
    dims.bitsPerSample = cur.bps;
    merge.setImageDims(image_dims_to_data(dims));
    merge.setImageCount(count);

    if (exif) {
        merge.setDeltaT(MetaData().getEV(deltaT));
    } else if (count >= 1) {
        std::vector<int> ranking(size_t(count), 0);
        std::vector<float> unused(size_t(count), 0.0f);
        average_images(count, cur.width, cur.height, cur.width * cur.spp, cur.spp, cur.bps,
                       buffer.constData(), ranking.data());
        guess_ev(0, count, ranking.data(), unused.data(), 0.0f);
        int base = ranking[size_t(count / 2)];
        if (base > count - 1 || base < 0) base = 0;
        merge.setIndexBasePhoto(base);
    }

    float gamma = 2.2f;
    if (iccLength >= 1 && profileData.size() == iccLength)
        trc_from_profile(reinterpret_cast<const uint8_t*>(profileData.constData()),
                         size_t(iccLength), &gamma);
    merge.setCamCurve(merge.makeCurve(gamma, 1));

    const int strength = m_settings.deghostStrength;
    int32_t ghost[2] = {needDeghost ? MergeToHDR::kGhostAutomatic : MergeToHDR::kGhostNone,
                        strength};
    if (strength < 1) ghost[0] = MergeToHDR::kGhostNone;

    QByteArray hdr = merge.mergeImagesToHDR(isFullRes ? 0 : 1, buffer, exif, 0.0f, ghost);
    m_state.lastResult = hdr.isNull() ? merge.lastResult() : 0;
    // The merge with ghost removal shows its own alert for every failure but a refusal.
    m_state.lastAlerted = hdr.isNull() && ghost[0] == MergeToHDR::kGhostAutomatic &&
                          merge.lastResult() != MergeToHDR::kBadInput;
    m_state.indexBasePhoto = merge.indexBasePhoto();
    if (m_state.indexBasePhoto < 0 && exif && !hdr.isNull()) {
        // A plain merge on EXIF exposures chooses no base photo, yet step 2 and saving need
        // one: the photo of median exposure, as the merge itself would choose for ghosts.
        const QByteArray ev = MetaData().getEV(deltaT);
        if (ev.size() >= qsizetype(count * sizeof(float))) {
            std::vector<int> order(size_t(count), 0);
            fClassementCroissant(count, reinterpret_cast<const float*>(ev.constData()),
                                 order.data());
            m_state.indexBasePhoto = order[size_t(count / 2)];
        }
    }
    return hdr;
}

void JobMerge::reduceNoise(QByteArray& buffer, const QVariantList& metaData) {
    const JobImage& cur = m_state.cur;
    const size_t photoLen = cur.photoBytes();
    if (photoLen == 0) return;
    const int n = int(std::min<size_t>(size_t(metaData.size()), size_t(buffer.size()) / photoLen));
    if (n < 1) return;

    // Which photos are darkest: by their exposures when the set carries them, else by their
    // mean brightness (every photo's EXIF exposure would be the same).
    std::vector<float> light(size_t(n), 0.0f);
    if (m_state.exifFound > 0) {
        const QByteArray ev = MetaData().getEV(metaData.mid(0, n));
        std::memcpy(light.data(), ev.constData(),
                    std::min(size_t(ev.size()), light.size() * sizeof(float)));
    } else {
        std::vector<int> brightness(size_t(n), 0);
        average_images(n, cur.width, cur.height, cur.width * cur.spp, cur.spp, cur.bps,
                       buffer.constData(), brightness.data());
        for (int k = 0; k < n; ++k)
            light[size_t(k)] = float(brightness[size_t(k)]);
    }
    std::vector<int> chosen = lv_objects::photosToReduce(light, m_settings.noiseReductionWhere);
    // The photos the worker reduced beside their loading are done.
    const std::vector<char>& done = m_state.reducedAtLoad;
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                [&done](int k) {
                                    return k >= 0 && size_t(k) < done.size() && done[size_t(k)];
                                }),
                 chosen.end());
    if (chosen.empty()) return;
    QByteArray work;
    try {
        work = QByteArray(qsizetype(photoLen), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return;
    }
    // A full-size photo's worth of fresh pages: huge ones cost a fraction to touch.
    lv_objects::advise_huge_pages(work.data(), photoLen);

    const int tile = lv_fullres::noiseReductionTile(m_nbProc);
    for (int k : chosen) {
        if (k < 0 || k >= n) continue;
        char* photo = buffer.data() + size_t(k) * photoLen;
        NRParams params;
        nr_def(&params);
        if (m_calls.denoise(cur.width, cur.height, cur.spp, cur.width * cur.spp, cur.bps, tile,
                            m_nbProc, &params, nullptr, photo, work.data()) >= 0)
            lv_objects::fill_in_parts(photo, work.constData(), photoLen, m_nbProc);
    }
}

// The controller's merges run on the GUI thread on its own members: they are copied into a
// merge state and back.

MergeState ImageSelectionController::mergeState() const {
    MergeState state;
    state.cur = JobImage{_wCurImage, _hCurImage, _sppCurImage, _bpsCurImage};
    state.exifFound = _exifFound;
    state.indexBasePhoto = _indexBasePhoto;
    return state;
}

void ImageSelectionController::takeMergeState(const MergeState& state) {
    _wCurImage = state.cur.width;
    _hCurImage = state.cur.height;
    _sppCurImage = state.cur.spp;
    _bpsCurImage = state.cur.bps;
    _exifFound = state.exifFound;
    _indexBasePhoto = state.indexBasePhoto;
    m_lastMergeResult = state.lastResult;
    m_lastMergeAlerted = state.lastAlerted;
}

// Noise reduction, alignment and merge of photos (each holding at least one current-image
// photo at its start) into the job document; isPreview: from Next (the preview keys and
// buffers). Each photo is let go once copied into the merge buffer: a caller that moves its
// list in holds the photos once, not twice. Null on failure (lastMergeResult() says why).
QByteArray ImageSelectionController::mergedHDRimageFrom(QList<QByteArray> photos, int alignType,
                                                        bool needNR, bool needDeghost, bool isThumb,
                                                        bool isPreview) {
    if (!isThumb && !m_document) m_document = std::make_unique<LVHdrImageDocument>();
    MergeState state = mergeState();
    QByteArray hdr = JobMerge(m_jobCalls, m_job.merge, _nbProc, state)
                         .merged(std::move(photos), m_job.selectedMetadata, alignType, needNR,
                                 needDeghost, isThumb, isPreview, _reference.iccLength,
                                 _reference.profile, isThumb ? nullptr : m_document.get());
    takeMergeState(state);
    return hdr;
}

// One run of MergeToHDR on count photos of the current image in buffer; sets _indexBasePhoto.
// exif non-zero: the exposures of deltaT's ExifBufs; else the base photo is the middle one of
// the brightness ranking. The merge settings are read from the preferences as they are now.
QByteArray ImageSelectionController::processGenerateHDR(int count, const QByteArray& buffer,
                                                        bool isFullRes, const QVariantList& deltaT,
                                                        int exif, float ev, bool needDeghost,
                                                        int iccLength,
                                                        const QByteArray& profileData) {
    Q_UNUSED(ev);  // the merge estimates its own step
    const MergeSettings settings = MergeSettings::read(m_defaults);
    MergeState state = mergeState();
    QByteArray hdr = JobMerge(m_jobCalls, settings, _nbProc, state)
                         .generateHDR(count, buffer, isFullRes, deltaT, exif, needDeghost,
                                      iccLength, profileData);
    takeMergeState(state);
    return hdr;
}

// Reduces the noise of the darker photos of buffer in place (which ones: the merge settings'
// choice, by exposure with EXIF, else by brightness); a photo whose reduction fails stays as
// it was.
void ImageSelectionController::applyNoiseReductionTo(QByteArray& buffer,
                                                     const QVariantList& metaData) {
    const MergeSettings settings = MergeSettings::read(m_defaults);
    MergeState state = mergeState();
    JobMerge(m_jobCalls, settings, _nbProc, state).reduceNoise(buffer, metaData);
}
