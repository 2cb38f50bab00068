// ImageSelectionController: Next. The checked photos that the exposure analysis keeps are
// loaded in list order, reduced to the preview size of the largest zoom level step 2 allows
// (the size at which "Contrast Optimizer" renders it, which is larger), merged, and handed to a
// new step-2 controller with the job document.
//
// Every way Next can fail ends in one alert and the reset of the job, so that pressing Next is
// never answered by nothing. The job records its photos once here: the full-size worker and
// the saver read that record, not the list, which stays live while the job runs.
#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <vector>

#include <QFileInfo>
#include <QSize>

#include "adjust/image_adjustment_controller.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/image_selection_controller.h"
#include "app/merge_options.h"
#include "app/sources_internal.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/app/merge_settings.h"
#include "objects/app/preview_levels.h"
#include "objects/fileio/meta_data.h"
#include "objects/image_dims.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "platform/threads.h"

namespace {

using adjust::tr_;

constexpr int kFirstRawType = 10;

void errorAlert(const QString& message) {
    platform::Alerts::run(tr_("Error"), message, {tr_("OK")});
}

int intOf(const QVariantMap& map, const char* key) {
    return map.value(QString::fromLatin1(key)).toInt();
}

}  // namespace

void ImageSelectionController::setJobCalls(JobCalls calls) {
    m_jobCalls = std::move(calls);
}

QVariantMap ImageSelectionController::loadPhoto(const QString& path, int retrievalType) const {
    // The job takes a grey set as three equal samples: every method renders it, and the
    // finished picture is an RGB one.
    return lv_app_internal::grey_as_colour(m_jobCalls.loadPhoto
                                               ? m_jobCalls.loadPhoto(path, retrievalType)
                                               : getImageData(path, retrievalType));
}

void ImageSelectionController::handleStateStep1Buttons(bool enabled) {
    m_step1ButtonsEnabled = enabled;
    emit stateChanged();
}

QVariantMap ImageSelectionController::getBasePreviewSizes() const {
    return lv_objects::getBasePreviewSizes(_wOrigImage, _hOrigImage, m_defaults);
}

void ImageSelectionController::previewSizeFor(int maxLevel) {
    const QSizeF orig(_wOrigImage, _hOrigImage);
    const QSizeF preview =
        VexoMiscUtils::previewDimForSizeLevel(maxLevel, orig.width(), orig.height());
    const QSizeF buffers = VexoMiscUtils::tm3BasePreviewSize(preview, orig);
    _wCurImage = int(buffers.width());
    _hCurImage = int(buffers.height());
}

void ImageSelectionController::showStatusFromWork(const QString& text) {
    // The status line belongs to the GUI thread: work that runs beside it posts the change.
    if (platform::isMainThread()) {
        setStatus(text, true);
        return;
    }
    platform::postTo(this, [this, text] { setStatus(text, true); });
}

void ImageSelectionController::failJob(const QString& message) {
    // The status line keeps its last text: it says where Next stopped.
    if (!message.isEmpty()) errorAlert(message);
    cancelAdjustmentController();
}

namespace {

// A photo loaded for the job, with its preview-size copy when one was made beside the load.
struct LoadedPhoto {
    QVariantMap photo;
    QSize reducedTo;            // the size of the copy in "imageBufData"; empty: not reduced
    bool reduceFailed = false;  // the reduction was tried and gave nothing
};

// Reduces width x height x spp 8-bit samples to target; a null array when the reduction gives
// nothing or no memory is left for it.
QByteArray reduced_copy(const std::function<decltype(lv_downsample)>& downsample,
                        const QByteArray& pixels, int width, int height, int spp, QSize target) {
    const size_t len = size_t(target.width()) * size_t(target.height()) * size_t(spp);
    QByteArray out;
    try {
        out = QByteArray(qsizetype(len), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (downsample(width, height, width * spp, target.width(), target.height(),
                   target.width() * spp, spp, 8, pixels.constData(), out.data()) <= 0)
        return {};
    return out;
}

// What a photo's load beside the others needs: the loader, the reduction, the probe's size and
// samples, the preview size, and whether the photos need reducing.
struct PreviewLoad {
    std::function<QVariantMap(const QString&)> load;
    std::function<decltype(lv_downsample)> downsample;
    QSize orig;
    int sppOrig = 3;
    QSize target;
    bool reduce = false;
};

// A photo loaded and, when its size is the probe's, reduced to the preview size at once.
LoadedPhoto load_for_preview(const PreviewLoad& job, const QString& path) {
    const QString bufKey = QStringLiteral("imageBufData");
    LoadedPhoto loaded;
    loaded.photo = job.load(path);
    const QVariantMap& p = loaded.photo;
    const int w = intOf(p, "wImage"), h = intOf(p, "hImage"), spp = intOf(p, "sppImage");
    const QByteArray pixels = p.value(bufKey).toByteArray();
    if (!job.reduce || QSize(w, h) != job.orig || spp != job.sppOrig || spp < 1 ||
        size_t(pixels.size()) < size_t(w) * size_t(h) * size_t(spp))
        return loaded;
    const QByteArray copy = reduced_copy(job.downsample, pixels, w, h, spp, job.target);
    if (copy.isNull()) {
        loaded.reduceFailed = true;
        loaded.photo.remove(bufKey);
    } else {
        loaded.photo.insert(bufKey, copy);
        loaded.reducedTo = job.target;
    }
    return loaded;
}

}  // namespace

std::vector<int> ImageSelectionController::photosToLoad() const {
    // In list order: checked, and kept by the exposure analysis.
    const int listed = int(_sources.size());
    std::vector<int> order;
    int checkedBefore = 0;
    for (int i = 0; i < listed; ++i) {
        if (_sources[i].checkbox != 1) continue;
        const int k = checkedBefore++;
        if (listed >= 2 && k < _excludedPhotos.size() && _excludedPhotos[k].toInt() != -1) continue;
        order.push_back(i);
    }
    return order;
}

bool ImageSelectionController::loadJobPhotos(bool reduce, QList<QByteArray>& photos,
                                             QVariantList& metadata, QByteArray& profile,
                                             QString& failure) {
    const std::vector<int> order = photosToLoad();
    // Photos other than camera raw are decoded a few at a time on threads of their own, each
    // reduced there to the preview size as soon as it is decoded, so that its full-size pixels
    // go at once. Raws load in turn: their size may replace the probe's, and with it the
    // preview size. Results are taken in list order, so the status line, the photo list and
    // the first failure are those of a load one after another.
    // As many at once as there are processors, within about 1 GiB of full-size pixels.
    const size_t photoBytes =
        std::max<size_t>(1, size_t(std::max(_wOrigImage, 1)) * size_t(std::max(_hOrigImage, 1)) *
                                size_t(jobSamples()));
    const int ahead = int(std::clamp<size_t>(
        std::min<size_t>(size_t(_nbProc), (size_t(1) << 30) / photoBytes), 1, 32));
    std::vector<std::future<LoadedPhoto>> pending(order.size());
    auto start = [&](size_t n) {
        if (n >= order.size()) return;
        const QString path = _sources[order[n]].path;
        if (determineTypeFichier(path) >= kFirstRawType) return;
        const PreviewLoad load{[this](const QString& p) { return loadPhoto(p, 1); },
                               m_jobCalls.downsample,
                               QSize(_wOrigImage, _hOrigImage),
                               jobSamples(),
                               QSize(_wCurImage, _hCurImage),
                               reduce};
        pending[n] =
            std::async(std::launch::async, [load, path] { return load_for_preview(load, path); });
    };
    for (size_t n = 0; n < size_t(ahead); ++n)
        start(n);

    for (size_t n = 0; n < order.size(); ++n) {
        const int i = order[n];
        const QString& path = _sources[i].path;
        const QString name = QFileInfo(path).fileName();
        const int type = determineTypeFichier(path);
        const bool raw = type >= kFirstRawType;
        if (raw) {
            const QString shown =
                name.size() >= 15 ? name.left(4) + QStringLiteral("...") + name.right(7) : name;
            showStatusFromWork(tr_("Loading RAW file %@...").replace(QStringLiteral("%@"), shown));
        }
        LoadedPhoto loaded;
        if (pending[n].valid())
            loaded = pending[n].get();
        else
            loaded.photo = loadPhoto(path, 1);
        start(n + size_t(ahead));
        if (loaded.photo.isEmpty()) {
            failure = tr_("Could not read %@\r\n").replace(QStringLiteral("%@"), name);
            return false;
        }
        if (!takeLoadedSize(loaded.photo, i, raw, !photos.isEmpty(), reduce, failure)) return false;
        QByteArray pixels = previewPixels(loaded.photo, !loaded.reducedTo.isEmpty(),
                                          loaded.reduceFailed, i, name, reduce);
        if (pixels.isNull()) continue;
        photos << pixels;
        const QByteArray exif = _sources[i].metadata;
        metadata << exif;
        const QString profileKey = QStringLiteral("colorSyncProfileData");
        if (profile.isNull() && loaded.photo.contains(profileKey))
            profile = loaded.photo.value(profileKey).toByteArray();
        m_job.photos << JobPhoto{i, path, type, exif};
    }
    return true;
}

bool ImageSelectionController::takeLoadedSize(const QVariantMap& photo, int i, bool raw,
                                              bool photosBefore, bool& reduce, QString& failure) {
    const int w = intOf(photo, "wImage"), h = intOf(photo, "hImage");
    const int spp = intOf(photo, "sppImage");
    if (w == _wOrigImage && h == _hOrigImage && spp == jobSamples()) return true;
    platform::logFormat("next",
                        "inconsistent dimensions for loaded images - %d x %d  %d   vs  "
                        " %d x %d  %d",
                        _wOrigImage, _hOrigImage, jobSamples(), w, h, spp);
    const QString sizes =
        tr_("Images do not have the same dimension - first image is "
            "%dx%d but image # %d is %dx%d");
    const QString message =
        QString::asprintf(sizes.toUtf8().constData(), _wOrigImage, _hOrigImage, i + 1, w, h);
    if (!raw || w < 1 || h < 1) {
        failure = message;
        return false;
    }
    // The converter's size wins for a raw. The preview size was worked out from the probe's:
    // it is worked out again, so that the photo keeps its own shape; photos already reduced to
    // the old size could not be merged with it.
    const int oldW = _wCurImage, oldH = _hCurImage;
    _wOrigImage = w;
    _hOrigImage = h;
    _sppOrigImage = spp;
    previewSizeFor(intOf(getBasePreviewSizes(), lv_objects::kPreviewMaxSizeKey));
    reduce = _wOrigImage > _wCurImage;
    if (photosBefore && (!reduce || _wCurImage != oldW || _hCurImage != oldH)) {
        failure = message;
        return false;
    }
    return true;
}

QByteArray ImageSelectionController::previewPixels(QVariantMap& photo, bool reducedBeside,
                                                   bool reduceFailed, int i, const QString& name,
                                                   bool reduce) {
    const QString bufKey = QStringLiteral("imageBufData");
    if (reduceFailed) {
        // The full-size pixels would be read as a preview-size photo: a garbled merge.
        platform::logFormat("next", "photo %d could not be reduced: left out", i + 1);
        return {};
    }
    if (!photo.contains(bufKey)) return {};
    const int w = intOf(photo, "wImage"), h = intOf(photo, "hImage");
    const int spp = intOf(photo, "sppImage"), bps = intOf(photo, "bpsImage");
    QByteArray pixels = photo.value(bufKey).toByteArray();
    photo.remove(bufKey);
    _sppCurImage = jobSamples();
    _bpsCurImage = 8;
    _bpsOrigImage = bps;
    // Reduced beside its load, to the size still in force (only a raw changes it).
    if (reducedBeside) return pixels;
    // The loader's sizes are trusted no further than its bytes.
    const size_t full = size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * size_t(std::max(spp, 0));
    if (full == 0 || size_t(pixels.size()) < full) {
        platform::logFormat("next", "photo %d (%s) holds fewer samples than its size: left out",
                            i + 1, qUtf8Printable(name));
        return {};
    }
    if (!reduce && bps <= 8) {
        _wCurImage = w;
        _hCurImage = h;
        _sppCurImage = spp;
        return pixels;
    }
    // The reduced copy stands for the photo: its full-size pixels go now.
    const QByteArray copy = reduced_copy(m_jobCalls.downsample, pixels, _wOrigImage, _hOrigImage,
                                         _sppCurImage, QSize(_wCurImage, _hCurImage));
    if (copy.isNull())
        platform::logFormat("next", "photo %d could not be reduced: left out", i + 1);
    return copy;
}

void ImageSelectionController::clickNext(const QRect& step1Frame) {
    // The exclusion list of an earlier Next judged another selection: counted without it, and
    // the analysis below writes a fresh one.
    _excludedPhotos.clear();
    if (imageCount() < 1) {
        errorAlert(tr_("Please select at least one of the photos to proceed further"));
        return;
    }
    handleStateStep1Buttons(false);
    m_listExifFound = _exifFound;
    m_jobRunning = true;
    if (!mergeOptionsAccepted(step1Frame)) return;

    // The merge settings hold for the whole of Next.
    const MergeSettings merge = MergeSettings::read(m_defaults);
    QVariantMap levels = getBasePreviewSizes();
    previewSizeFor(intOf(levels, lv_objects::kPreviewMaxSizeKey));
    const bool reduce = _wOrigImage > _wCurImage;
    if (!photosLeftByAnalysis()) return;

    freezeJob(merge);
    setStatus(tr_("Loading images..."), true);
    QList<QByteArray> photos;
    QVariantList metadata;
    QByteArray profile;
    QString failure;
    bool loaded = false;
    // The photos load while the windows keep painting; the list cannot change meanwhile (its
    // boxes are off, added photos wait) and the user's input waits until they are loaded.
    platform::runKeepingWindowsAlive(
        [&] { loaded = loadJobPhotos(reduce, photos, metadata, profile, failure); });
    if (m_quitting) return;
    if (!loaded) {
        failJob(failure);
        return;
    }
    // A raw's own size may have replaced the probe's: the levels follow it.
    levels = getBasePreviewSizes();
    setSelectedMetadata(metadata);
    m_job.wOrig = _wOrigImage;
    m_job.hOrig = _hOrigImage;
    m_job.sppOrig = jobSamples();
    const int n = int(photos.size());

    setStatus(tr_("Preparing preview image..."), true);
    if (!mergePreview(std::move(photos), profile)) return;
    setStatus(QString(), true);
    setUpStep2(n, levels);
    if (merge.needDeghost) detectPreviewGhosts(n);
    m_adjustment->pointToLVDocInfo(m_document.get());
    showStep2AdjustFor(*m_adjustment);
}

bool ImageSelectionController::mergeOptionsAccepted(const QRect& step1Frame) {
    if (_sources.size() < 2) return true;
    const std::optional<qint64> skip = m_defaults.integerForKey(QStringLiteral("SkipMergeOptions"));
    if (!skip || *skip == 1) return true;
    const int code = m_jobCalls.mergeOptions ? m_jobCalls.mergeOptions(step1Frame)
                                             : runMergeOptionsDialog(step1Frame, m_defaults);
    if (code != 0) return true;
    cancelAdjustmentController();
    return false;
}

bool ImageSelectionController::photosLeftByAnalysis() {
    if (_sources.size() < 2) return true;
    setExcludedPhotos({});
    analyseSourcePhotos(true);
    if (imageCount() >= 1) return true;
    // Every checked photo is too dark to use: said in the analysis's own words.
    int checked = 0;
    for (const SourcePhoto& photo : _sources)
        checked += photo.checkbox == 1;
    failJob(checked == 1
                ? tr_("The underexposed photo is too dark. Lumivex won't be able to use it.")
                : tr_("The underexposed photos are too dark. Lumivex won't be able to use them."));
    return false;
}

void ImageSelectionController::freezeJob(const MergeSettings& merge) {
    // The job's inputs are frozen from here: the list stays live, but its check boxes are off
    // and added photos wait until the job ends.
    setDuringProcessAndSave(1);
    m_job = JobInputs();
    m_job.merge = merge;
    m_job.excluded = _excludedPhotos;
    for (const SourcePhoto& photo : _sources)
        if (photo.checkbox == 1) {
            m_job.firstCheckedPath = photo.path;
            break;
        }
}

bool ImageSelectionController::mergePreview(QList<QByteArray> photos, const QByteArray& profile) {
    // The merge runs while the windows keep painting, on its own state and a document the GUI
    // thread cannot reach meanwhile (a quit releases the job without waiting for it).
    std::unique_ptr<LVHdrImageDocument> document = std::move(m_document);
    if (!document) document = std::make_unique<LVHdrImageDocument>();
    MergeState state = mergeState();
    const JobCalls calls = m_jobCalls;
    const JobInputs job = m_job;
    const int nbProc = _nbProc, iccLength = _reference.iccLength;
    const QByteArray profileData = _reference.profile;
    QByteArray hdr;
    platform::runKeepingWindowsAlive([&] {
        hdr = JobMerge(calls, job.merge, nbProc, state)
                  .merged(std::move(photos), job.selectedMetadata, job.merge.alignType,
                          job.merge.previewNoiseReduction, job.merge.needDeghost, false, true,
                          iccLength, profileData, document.get());
    });
    if (m_quitting) return false;
    m_document = std::move(document);
    takeMergeState(state);
    if (hdr.isNull()) {
        platform::logMessage(QStringLiteral("next"),
                             QStringLiteral("clickNext - could not merge into HDR image"));
        // A failed merge with ghost removal has shown its own alert.
        failJob(m_lastMergeAlerted
                    ? QString()
                    : tr_("Could not merge images to HDR - return code is: %d")
                          .replace(QStringLiteral("%d"), QString::number(m_lastMergeResult)));
        return false;
    }
    if (m_document && !profile.isNull()) {
        QVariantMap meta;
        meta.insert(QString::fromLatin1(LVHdrImageDocument::kColorSyncProfileData),
                    QByteArray(profile.constData(), profile.size()));
        m_document->setMetadataDico(meta);
    }
    return true;
}

void ImageSelectionController::setUpStep2(int count, const QVariantMap& levels) {
    // The step-2 controller, given its values in the order it expects them.
    const int nbProc = _nbProc;
    m_adjustment = std::make_unique<ImageAdjustmentController>(
        m_defaults, platform::NotificationCenter::defaultCenter(),
        [nbProc]() -> std::optional<long long> { return nbProc; });
    m_adjustment->setIsRealtorEdition(_isRealtorEdition);
    m_adjustment->setImageCount(count);
    m_adjustment->setOrigImageDim(QSizeF(_wOrigImage, _hOrigImage));
    m_adjustment->setIndexBasePhoto(_indexBasePhoto);
    m_adjustment->setSelectedMetadata(m_job.selectedMetadata);
    m_adjustment->setBiggestPreviewDim(QSizeF(_wCurImage, _hCurImage));
    std::optional<ImageDimsRecord> dims = image_dims_from_data(getImageDimsData());
    if (dims) {
        dims->previewSizeLevel = intOf(levels, lv_objects::kPreviewDefaultSizeKey);
        m_adjustment->setImageDimsData(image_dims_to_data(*dims));
    }
    m_adjustment->setMinMaxPreviewSize(QPointF(intOf(levels, lv_objects::kPreviewMinSizeKey),
                                               intOf(levels, lv_objects::kPreviewMaxSizeKey)));
}

void ImageSelectionController::detectPreviewGhosts(int count) {
    if (!m_document || m_document->getAlignedPhotosForPreview().isEmpty() || count < 1) return;
    const QByteArray& photos = m_document->getAlignedPhotosForPreview();
    const size_t photoLen = size_t(_wCurImage) * size_t(_hCurImage) * size_t(_sppCurImage);
    if (size_t(photos.size()) < photoLen * size_t(count)) return;
    std::vector<float> exposures(size_t(count), 0.0f);
    if (!m_job.selectedMetadata.isEmpty()) {
        const QByteArray ev = MetaData().getEV(m_job.selectedMetadata);
        std::memcpy(exposures.data(), ev.constData(),
                    std::min(size_t(ev.size()), exposures.size() * sizeof(float)));
    }
    const size_t maskLen = ((size_t(_wCurImage) * size_t(_hCurImage)) >> 3) + 1;
    QByteArray mask;
    try {
        mask = QByteArray(qsizetype(maskLen), '\0');
    } catch (const std::bad_alloc&) {
        return;
    }
    DeghostParams params[kDeghostParamCount] = {};
    const int strength = m_job.merge.deghostStrength;
    params[kDeghostStrength] = float(strength > 0 ? strength : 70);
    m_jobCalls.ghostDetect(params, count, _wCurImage, _hCurImage, _sppCurImage, _bpsCurImage,
                           _exifFound <= 0 ? 2.0f : -1.0f, 0, exposures.data(),
                           reinterpret_cast<const uint8_t*>(photos.constData()),
                           reinterpret_cast<uint8_t*>(mask.data()));
    m_document->setGhostMasksForPreview(mask);
}
