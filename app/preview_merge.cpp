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

#include "adjust/window_helpers.h"
#include "app/full_res_internal.h"
#include "app/image_selection_controller.h"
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

QByteArray ImageSelectionController::mergedHDRimageFrom(QList<QByteArray> photos, int alignType,
                                                        bool needNR, bool needDeghost, bool isThumb,
                                                        bool isPreview) {
    m_lastMergeResult = MergeToHDR::kBadInput;
    m_lastMergeAlerted = false;
    // What the worker reduced beside loading concerns this merge only.
    std::vector<char> reducedAtLoad = std::exchange(m_reducedAtLoad, {});
    if (photos.isEmpty()) return {};
    const int count = int(photos.size());
    const size_t len = size_t(std::max(_wCurImage, 0)) * size_t(std::max(_hCurImage, 0)) *
                       size_t(std::max(_sppCurImage, 0)) * size_t(std::max(_bpsCurImage / 8, 1));
    if (len == 0) return {};
    const QVariantList metadata = _selectedMetadata;

    QByteArray buffer = lv_fullres::packPhotos(photos, len, _nbProc);
    if (buffer.isNull()) {
        m_lastMergeResult = kErrNoMemory;
        return {};
    }

    if (needNR) {
        if (!isThumb && !isPreview)
            postReport(tr_("Reducing noise..."), tr_(lv_fullres::kReducingNoiseDescription), -1.0f);
        m_reducedAtLoad = std::move(reducedAtLoad);
        applyNoiseReductionTo(buffer, metadata);
        m_reducedAtLoad.clear();
    }

    const bool fullRes = !isThumb && !isPreview;
    if (alignType == 1 && count >= 2) {
        if (fullRes)
            postReport(tr_("Aligning source images..."), tr_(lv_fullres::kAligningDescription),
                       -1.0f);
        alignPhotosIn(buffer, count);
    }

    if (_exifFound > 0 && metadata.size() == count && count >= 2) {
        for (int k = 1; k < count; ++k)
            if (sameExposure(metadata[k - 1].toByteArray(), metadata[k].toByteArray())) {
                _exifFound = 0;
                break;
            }
    }

    QByteArray hdr = processGenerateHDR(count, buffer, fullRes, metadata, _exifFound, 0.0f,
                                        needDeghost, _iccLength, _profileData);

    if (!isThumb) {
        if (!m_document) m_document = std::make_unique<LVHdrImageDocument>();
        if (isPreview) {
            QVariantMap infos;
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kWidthPreview), _wCurImage);
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kHeightPreview), _hCurImage);
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kSamplesPerPixel), _sppCurImage);
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kBitsPerSampleOrig), _bpsCurImage);
            infos.insert(QString::fromLatin1(LVHdrImageDocument::kCountSourcePhotos), count);
            m_document->setLVImageInfosFrom(infos);
            m_document->setAlignedPhotosForPreview(buffer);
            m_document->setMergedHdrForPreview(hdr);
        } else {
            // The aligned (and reduced) photos stay on disk for a later pass of the job, which
            // merges or fuses them again without loading and aligning. The worker writes the
            // file once tone mapping is done: beside it, the write would slow it more than it
            // takes.
            m_photosToDump = std::move(buffer);
            m_document->setMergedHdrFullRes(hdr);
        }
    }
    return hdr;
}

void ImageSelectionController::alignPhotosIn(QByteArray& buffer, int count) {
    const std::optional<QVariantMap> settings =
        m_defaults.dictionaryForKey(QString::fromLatin1(lv_objects::kAlignmentSettingsKey));
    bool crop = true;
    if (settings && settings->contains(QString::fromLatin1(lv_objects::kCropKey)))
        crop = settings->value(QString::fromLatin1(lv_objects::kCropKey)).toInt() != 0;
    int aligned[2] = {crop ? 0 : 1, 0};
    const int r = m_jobCalls.align(_nbProc, int(_wCurImage * 0.1), int(_hCurImage * 0.1), 1, count,
                                   _wCurImage, _hCurImage, _sppCurImage, _bpsCurImage, aligned,
                                   reinterpret_cast<uint8_t*>(buffer.data()), nullptr);
    if (r < 0) {
        platform::logFormat("merge", "alignment could not proceed - returned code is:  %d", r);
    } else if (crop && (aligned[0] != _wCurImage || aligned[1] != _hCurImage)) {
        if (aligned[0] < 1 || aligned[1] < 1 || aligned[0] > _wCurImage ||
            aligned[1] > _hCurImage) {
            // A success that names no usable size: the photos are taken as they lie.
            platform::logFormat("merge", "alignment reported a size of %d x %d: ignored",
                                aligned[0], aligned[1]);
        } else {
            preserve_aspect_ratio(count, _wCurImage, _hCurImage, _sppCurImage, _bpsCurImage,
                                  aligned, reinterpret_cast<uint8_t*>(buffer.data()));
            _wCurImage = aligned[0];
            _hCurImage = aligned[1];
        }
    }
}

QByteArray ImageSelectionController::processGenerateHDR(int count, const QByteArray& buffer,
                                                        bool isFullRes, const QVariantList& deltaT,
                                                        int exif, float ev, bool needDeghost,
                                                        int iccLength,
                                                        const QByteArray& profileData) {
    Q_UNUSED(ev);  // the merge estimates its own step
    MergeToHDR merge;
    merge.setImagingCalls(m_jobCalls.mergeCalls);
    ImageDimsRecord dims;
    dims.width = _wCurImage;
    dims.height = _hCurImage;
    dims.samplesPerPixel = _sppCurImage;
    dims.bitsPerSample = _bpsCurImage;
    merge.setImageDims(image_dims_to_data(dims));
    merge.setImageCount(count);

    if (exif) {
        merge.setDeltaT(MetaData().getEV(deltaT));
    } else if (count >= 1) {
        std::vector<int> ranking(size_t(count), 0);
        std::vector<float> unused(size_t(count), 0.0f);
        average_images(count, _wCurImage, _hCurImage, _wCurImage * _sppCurImage, _sppCurImage,
                       _bpsCurImage, buffer.constData(), ranking.data());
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

    const int strength = lv_objects::getDeghostingStrength(m_defaults);
    int32_t ghost[2] = {needDeghost ? MergeToHDR::kGhostAutomatic : MergeToHDR::kGhostNone,
                        strength};
    if (strength < 1) ghost[0] = MergeToHDR::kGhostNone;

    QByteArray hdr = merge.mergeImagesToHDR(isFullRes ? 0 : 1, buffer, exif, 0.0f, ghost);
    m_lastMergeResult = hdr.isNull() ? merge.lastResult() : 0;
    // The merge with ghost removal shows its own alert for every failure but a refusal.
    m_lastMergeAlerted = hdr.isNull() && ghost[0] == MergeToHDR::kGhostAutomatic &&
                         merge.lastResult() != MergeToHDR::kBadInput;
    _indexBasePhoto = merge.indexBasePhoto();
    if (_indexBasePhoto < 0 && exif && !hdr.isNull()) {
        // A plain merge on EXIF exposures chooses no base photo, yet step 2 and saving need
        // one: the photo of median exposure, as the merge itself would choose for ghosts.
        const QByteArray ev = MetaData().getEV(deltaT);
        if (ev.size() >= qsizetype(count * sizeof(float))) {
            std::vector<int> order(size_t(count), 0);
            fClassementCroissant(count, reinterpret_cast<const float*>(ev.constData()),
                                 order.data());
            _indexBasePhoto = order[size_t(count / 2)];
        }
    }
    return hdr;
}

void ImageSelectionController::applyNoiseReductionTo(QByteArray& buffer,
                                                     const QVariantList& metaData) {
    const size_t photoLen = size_t(std::max(_wCurImage, 0)) * size_t(std::max(_hCurImage, 0)) *
                            size_t(std::max(_sppCurImage, 0)) *
                            size_t(std::max(_bpsCurImage / 8, 1));
    if (photoLen == 0) return;
    const int n = int(std::min<size_t>(size_t(metaData.size()), size_t(buffer.size()) / photoLen));
    if (n < 1) return;

    // Which photos are darkest: by their exposures when the set carries them, else by their
    // mean brightness (every photo's EXIF exposure would be the same).
    std::vector<float> light(size_t(n), 0.0f);
    if (_exifFound > 0) {
        const QByteArray ev = MetaData().getEV(metaData.mid(0, n));
        std::memcpy(light.data(), ev.constData(),
                    std::min(size_t(ev.size()), light.size() * sizeof(float)));
    } else {
        std::vector<int> brightness(size_t(n), 0);
        average_images(n, _wCurImage, _hCurImage, _wCurImage * _sppCurImage, _sppCurImage,
                       _bpsCurImage, buffer.constData(), brightness.data());
        for (int k = 0; k < n; ++k)
            light[size_t(k)] = float(brightness[size_t(k)]);
    }
    std::vector<int> chosen =
        lv_objects::photosToReduce(light, lv_objects::getNoiseReductionWhere(m_defaults));
    // The photos the worker reduced beside their loading are done.
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                [this](int k) {
                                    return k >= 0 && size_t(k) < m_reducedAtLoad.size() &&
                                           m_reducedAtLoad[size_t(k)];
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

    const int tile = lv_fullres::noiseReductionTile(_nbProc);
    for (int k : chosen) {
        if (k < 0 || k >= n) continue;
        char* photo = buffer.data() + size_t(k) * photoLen;
        NRParams params;
        nr_def(&params);
        if (m_jobCalls.denoise(_wCurImage, _hCurImage, _sppCurImage, _wCurImage * _sppCurImage,
                               _bpsCurImage, tile, _nbProc, &params, nullptr, photo,
                               work.data()) >= 0)
            lv_objects::fill_in_parts(photo, work.constData(), photoLen, _nbProc);
    }
}
