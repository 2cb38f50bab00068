// ImageSelectionController: full-resolution processing. Once step 2 is accepted, the job decides
// what earlier passes left that it can use again (the full-size HDR image, the aligned photos
// of the temporary file), opens the progress window and starts the worker, which makes the
// finished 16-bit image by tone mapping or fusion and hands over to step 3.
//
// The worker runs on a thread the controller owns and joins: at quit the application waits for
// it rather than destroy what it uses. It touches no widget: its reports, its failure alert and
// its hand-over travel to the GUI thread in one queue, so they arrive in the order made. Every
// failure ends the job there, so that no half-done document is picked up by the next Next.
#include <algorithm>
#include <cstring>
#include <future>
#include <new>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/vexo_misc_utils.h"
#include "adjust/window_helpers.h"
#include "app/finish_controller.h"
#include "app/full_res_internal.h"
#include "app/image_selection_controller.h"
#include "app/progress_lva.h"
#include "imaging/merge/progress_report.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/app/merge_settings.h"
#include "objects/fileio/meta_data.h"
#include "objects/fusion/fusion.h"
#include "objects/image_dims.h"
#include "objects/tonemap/tone_map.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

using adjust::tr_;

constexpr int kFirstRawType = 10;
constexpr int kFirstFusionMethod = 10;

constexpr char kRawDescription[] =
    "RAW files store information captured by your camera's sensor in separate color channels "
    "and encode this information in a proprietary format. This is why a RAW file can't be "
    "viewed or merged until it is converted.";
constexpr char kGhostsDescription[] =
    "'Ghosts' are artifacts that appear when merging bracketed photos of a dynamic scene. For "
    "example, people walking will appear multiple times in the merged image, faded and in "
    "different positions. Lumivex detects ghosts and removes them when merging to HDR.";
constexpr char kFusingDescription[] =
    "Exposure Fusion combines the best parts of your photos into a single image. The details in "
    "the brightest areas are taken from the underexposed photos, and the details from the dark "
    "areas come from the overexposed ones.";

using adjust::key;

// A long file name keeps its start and its end (the extension) in the status line.
QString shownName(const QString& name) {
    return name.size() >= 22 ? name.left(7) + QStringLiteral("...") + name.right(10) : name;
}

QString format2(const QString& format, const QString& a, const QString& b) {
    QString out = format;
    const qsizetype first = out.indexOf(QStringLiteral("%@"));
    if (first < 0) return out;
    out.replace(first, 2, a);
    const qsizetype second = out.indexOf(QStringLiteral("%@"), first + a.size());
    if (second >= 0) out.replace(second, 2, b);
    return out;
}

using adjust::isFusion;
using adjust::isToneMapping;

// A photo loaded at full size; when its noise was reduced beside the loading, its pixels are
// the reduced ones (the loaded ones go at once: a large set would hold both otherwise).
struct LoadedFull {
    QVariantMap photo;
    bool reduced = false;
};

}  // namespace

void ImageSelectionController::postReport(const QString& text, const QString& description,
                                          float status) {
    QVariantMap info;
    info.insert(key(kProgressTextKey), text);
    info.insert(key(kProgressDescriptionKey), description);
    info.insert(key(kProgressStatusKey), status);
    platform::NotificationCenter::defaultCenter().post(key(kProgressReportUpdated), this, info);
}

QPointF ImageSelectionController::progressTopLeftYUp(double step2Left, double step2Width,
                                                     double step2Top, double progressWidth,
                                                     double visibleTop) {
    return QPointF(step2Left + step2Width / 2 - progressWidth / 2,
                   std::min(step2Top + 10, visibleTop - 10));
}

QWidget* ImageSelectionController::getWinCtrlForNib(const QString& nibName) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (window->property("nibName").toString() == nibName) return window;
    return nullptr;
}

void ImageSelectionController::startFullRes(ImageAdjustmentController& adjustment) {
    // The temporary file of the pass before is whole before this pass looks for it.
    finishSourcePhotosDump();
    // Reuse test: a finished pass of this job left its geometry. The uncropped size is that of
    // the full-size HDR image and of the photos in the file; a crop in step 3 changes only the
    // finished image's size.
    const QVariantMap g = m_document ? m_document->getLVImageInfosDico() : QVariantMap();
    const char* const passKeys[] = {
        LVHdrImageDocument::kWidthOrigUncropped, LVHdrImageDocument::kHeightOrigUncropped,
        LVHdrImageDocument::kSamplesPerPixel, LVHdrImageDocument::kBitsPerSampleOrig,
        LVHdrImageDocument::kCountSourcePhotos};
    bool passDone = m_document != nullptr;
    for (const char* k : passKeys)
        passDone = passDone && g.contains(key(k));
    int count = 0;
    size_t size = 0;
    QByteArray candidate;
    if (passDone) {
        _wCurImage = g.value(key(LVHdrImageDocument::kWidthOrigUncropped)).toInt();
        _hCurImage = g.value(key(LVHdrImageDocument::kHeightOrigUncropped)).toInt();
        _sppCurImage = g.value(key(LVHdrImageDocument::kSamplesPerPixel)).toInt();
        _bpsCurImage = g.value(key(LVHdrImageDocument::kBitsPerSampleOrig)).toInt();
        count = g.value(key(LVHdrImageDocument::kCountSourcePhotos)).toInt();
        size = size_t(std::max(_wCurImage, 0)) * size_t(std::max(_hCurImage, 0)) *
               size_t(std::max(_sppCurImage, 0)) * size_t(std::max(_bpsCurImage / 8, 0));
        if (_curMethod < kFirstFusionMethod) candidate = m_document->getMergedHdrFullRes();
    }
    const bool usable = !candidate.isNull() &&
                        uint64_t(candidate.size()) >= uint64_t(std::max(_wCurImage, 0)) *
                                                          uint64_t(std::max(_hCurImage, 0)) * 4;

    FullResArgs args;
    args.needDeghost = VexoMiscUtils::needDeghosting(&m_defaults);
    args.alignType = lv_objects::getAlignType(m_defaults);
    if (usable && _curMethod < kFirstFusionMethod) {
        args.needLoadAndAlignAtFullRes = false;
        args.needNR = true;
        args.mergedHdrData = candidate;
    } else if (passDone && readBackSourcePhotos(count, size, args.selectedSourceOrig)) {
        args.needLoadAndAlignAtFullRes = false;
        args.needNR = true;
    } else {
        args.needLoadAndAlignAtFullRes = true;
        bool ask = false;
        if (_curMethod >= kFirstFusionMethod) {
            args.needNR = true;
        } else {
            const std::optional<QVariantMap> nr =
                m_defaults.dictionaryForKey(key(lv_objects::kNoiseReductionSettingsKey));
            const QString needKey = key(lv_objects::kNeedNoiseReductionKey);
            const int need = nr && nr->contains(needKey) ? nr->value(needKey).toInt() : 2;
            args.needNR = need == 0;
            ask = need != 0 && need != 1;
        }
        if (ask) {
            const bool one = _sourcePath.size() == 1;
            const QString title =
                one ? tr_("Do you want to reduce noise on your image before tone mapping it?")
                    : tr_("Do you want to reduce the noise on your bracketed photos before "
                          "processing?");
            const QString message =
                one ? tr_("\n(Note: You can switch this prompt off in Preferences)")
                    : tr_("Noise reduction adds processing times, but is recommended if your "
                          "photos are RAW files.\n\n(Note: You can switch this prompt off in "
                          "Preferences)");
            args.needNR = platform::Alerts::run(title, message, {tr_("Yes"), tr_("No")}) == 0;
        }
    }

    // Step 2 goes out of sight; its controller stays for the way back from step 3.
    QWidget* step2 = adjustment.builtWindow();
    QRect step2Frame;
    if (step2) {
        step2Frame = step2->frameGeometry();
        step2->hide();
    }

    m_progress = std::make_unique<ProgressLVA>();
    m_progress->setProperty("nibName", QStringLiteral("ProgressLVA"));
    m_progress->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect visible = screen->availableGeometry();
        if (step2Frame.isNull()) step2Frame = visible;
        // The placement is worked out with y pointing up from the bottom of the main screen.
        const double screenHeight = screen->geometry().bottom() + 1;
        const QPointF yUp = progressTopLeftYUp(
            step2Frame.left(), step2Frame.width(), screenHeight - step2Frame.top(),
            m_progress->frameGeometry().width(), screenHeight - visible.top());
        m_progress->move(int(yUp.x()), int(screenHeight - yUp.y()));
    }
    m_progress->show();
    m_progress->startObserving();

    joinWorker();
    m_workerDone = false;
    m_worker = std::thread(
        [this, args = std::move(args)]() mutable { processAtFullRes(std::move(args)); });
}

void ImageSelectionController::processAtFullRes(FullResArgs args) {
    const bool needLoad = args.needLoadAndAlignAtFullRes;
    const int method = _curMethod;
    if (!m_document) m_document = std::make_unique<LVHdrImageDocument>();
    QList<QByteArray> photos = std::move(args.selectedSourceOrig);
    int failure = 0;

    if (needLoad) {
        photos.clear();
        const QList<JobPhoto> job = m_jobPhotos;
        // Photos other than raws decode a few at a time, as at Next; each is let go once the
        // merge buffer holds it. Raws convert in turn, on threads of their own.
        const size_t photoBytes =
            std::max<size_t>(1, size_t(std::max(_wOrigImage, 1)) *
                                    size_t(std::max(_hOrigImage, 1)) * size_t(jobSamples()));
        const size_t ahead = std::clamp<size_t>(
            std::min<size_t>(size_t(_nbProc), (size_t(1) << 30) / photoBytes), 1, 32);
        // With EXIF exposures the merge's choice of the photos to reduce is known before they
        // load: each is reduced on its loading thread as soon as it is decoded, beside the
        // others' loading, into a copy that stands for it in the merge (which leaves it then).
        const bool reduceAtLoad = method >= 1 && method <= 4 && args.needNR &&
                                  args.mergedHdrData.isNull() && _exifFound > 0 &&
                                  _selectedMetadata.size() == job.size() && m_jobCalls.denoise;
        std::vector<char> toReduce(size_t(job.size()), 0);
        if (reduceAtLoad) {
            std::vector<float> light(size_t(job.size()), 0.0f);
            const QByteArray ev = MetaData().getEV(_selectedMetadata);
            std::memcpy(light.data(), ev.constData(),
                        std::min(size_t(ev.size()), light.size() * sizeof(float)));
            for (int k :
                 lv_objects::photosToReduce(light, lv_objects::getNoiseReductionWhere(m_defaults)))
                if (k >= 0 && k < job.size()) toReduce[size_t(k)] = 1;
        }
        const int nbProc = _nbProc;
        auto load = [this, nbProc](const QString& path, bool reduce) {
            LoadedFull loaded;
            loaded.photo = loadPhoto(path, 0);
            if (reduce) {
                QByteArray copy =
                    lv_fullres::reducedNoiseCopy(m_jobCalls.denoise, loaded.photo, nbProc);
                if (!copy.isNull()) {
                    loaded.photo.insert(QStringLiteral("imageBufData"), std::move(copy));
                    loaded.reduced = true;
                }
            }
            return loaded;
        };
        std::vector<std::future<LoadedFull>> pending(size_t(job.size()));
        auto start = [&](size_t n) {
            if (n >= pending.size() || job[qsizetype(n)].type >= kFirstRawType) return;
            const QString path = job[qsizetype(n)].path;
            const bool reduce = toReduce[n] != 0;
            pending[n] =
                std::async(std::launch::async, [load, path, reduce] { return load(path, reduce); });
        };
        std::vector<char> reduced;  // per photo of the merge buffer
        for (size_t n = 0; n < ahead; ++n)
            start(n);
        bool first = true;
        for (size_t n = 0; n < pending.size(); ++n) {
            const JobPhoto& p = job[qsizetype(n)];
            const bool raw = p.type >= kFirstRawType;
            postReport(format2(QStringLiteral("%@ %@..."),
                               raw ? tr_("Converting RAW file") : tr_("Loading"),
                               shownName(QFileInfo(p.path).fileName())),
                       raw ? tr_(kRawDescription) : QString(), -1.0f);
            LoadedFull loaded =
                pending[n].valid() ? pending[n].get() : load(p.path, toReduce[n] != 0);
            start(n + ahead);
            QVariantMap& photo = loaded.photo;
            if (photo.isEmpty()) {
                failure = lv_fullres::kFailurePhotoNotLoaded;
                break;
            }
            const int w = photo.value(QStringLiteral("wImage")).toInt();
            const int h = photo.value(QStringLiteral("hImage")).toInt();
            const int spp = photo.value(QStringLiteral("sppImage")).toInt();
            if (first) {
                setCurImage(w, h, spp, photo.value(QStringLiteral("bpsImage")).toInt());
                first = false;
            } else if (w != _wCurImage || h != _hCurImage || spp != _sppCurImage) {
                platform::logMessage(
                    QStringLiteral("fullres"),
                    QStringLiteral("*** Inconsistent dimensions for loaded images"));
                failure = lv_fullres::kFailureSizesDiffer;
                break;
            }
            const QString bufKey = QStringLiteral("imageBufData");
            if (photo.contains(bufKey)) {
                photos << photo.value(bufKey).toByteArray();
                reduced.push_back(loaded.reduced ? 1 : 0);
            }
        }
        // The merge's noise reduction leaves the photos reduced here.
        if (failure == 0 && reduceAtLoad) m_reducedAtLoad = std::move(reduced);
        if (failure == 0) {
            QVariantMap infos;
            infos.insert(key(LVHdrImageDocument::kCountSourcePhotos), int(photos.size()));
            m_document->setLVImageInfosFrom(infos);
        }
    }

    QByteArray finished;
    int rendererCode = 0;
    const int n = int(photos.size());
    // The aligned photos for the temporary file, written once the finished image is made.
    QByteArray photosToDump;
    if (failure == 0) {
        _bpsOut = 16;
        auto dims = [this] {
            ImageDimsRecord r;
            r.width = _wCurImage;
            r.height = _hCurImage;
            r.samplesPerPixel = _sppCurImage;
            r.bitsPerSample = _bpsCurImage;
            r.bitsPerSampleOut = 16;
            r.resolutionOrRowLength = _wCurImage * _sppCurImage;
            return image_dims_to_data(r);
        };
        if (isFusion(method)) {
            const size_t len = size_t(std::max(_wCurImage, 0)) * size_t(std::max(_hCurImage, 0)) *
                               size_t(std::max(_sppCurImage, 0)) *
                               size_t(std::max(_bpsCurImage / 8, 0));
            QByteArray buffer = lv_fullres::packPhotos(photos, len, _nbProc);
            if (buffer.isNull() && len != 0 && n != 0) failure = lv_fullres::kFailureNoMemory;
            if (failure == 0 && needLoad) {
                postReport(tr_("Aligning source images..."), tr_(lv_fullres::kAligningDescription),
                           -1.0f);
                if (args.alignType == 1 && n >= 2) alignPhotosIn(buffer, n);
                // The Interior rendering works in the photos: they are written before it.
                // The Natural one only reads them, and the file is written after it.
                if (method == kMethodFusionInterior)
                    writeSourcePhotosDump(buffer, true, n);
                else
                    photosToDump = buffer;
            }
            // The size after alignment: a crop packed the photos at the smaller size.
            const int w = _wCurImage, h = _hCurImage;
            QByteArray mask;
            if (failure == 0 && args.needDeghost && n >= 1) {
                std::vector<float> exposures(size_t(n), 0.0f);
                if (!_selectedMetadata.isEmpty()) {
                    const QByteArray ev = MetaData().getEV(_selectedMetadata);
                    std::memcpy(exposures.data(), ev.constData(),
                                std::min(size_t(ev.size()), exposures.size() * sizeof(float)));
                }
                try {
                    mask = QByteArray(qsizetype(((size_t(h) * size_t(w)) >> 3) + 1), '\0');
                } catch (const std::bad_alloc&) {
                    mask = QByteArray();
                }
                if (!mask.isNull()) {
                    DeghostParams params[kDeghostParamCount] = {};
                    const int strength = lv_objects::getDeghostingStrength(m_defaults);
                    params[kDeghostStrength] = float(strength >= 1 ? strength : 70);
                    postReport(tr_("Detecting ghosts..."), tr_(kGhostsDescription), -1.0f);
                    m_jobCalls.ghostDetect(params, n, w, h, _sppCurImage, _bpsCurImage,
                                           _exifFound <= 0 ? 2.0f : -1.0f, 0, exposures.data(),
                                           reinterpret_cast<const uint8_t*>(buffer.constData()),
                                           reinterpret_cast<uint8_t*>(mask.data()));
                }
            }
            if (failure == 0) {
                Fusion fusion;
                if (_curParam.isNull())
                    fusion.setParamToDefault();
                else
                    fusion.setParam(_curParam);
                fusion.setImageDimsFrom(dims());
                fusion.setImageCount(n);
                fusion.setMetadataArr(_selectedMetadata);
                postReport(tr_("Fusing images..."), tr_(kFusingDescription), -1.0f);
                // The buffer's only reference: the Interior rendering works in it uncopied.
                finished = m_jobCalls.fusion
                               ? m_jobCalls.fusion(fusion, std::move(buffer), mask, method)
                               : fusion.processFusion(std::move(buffer), mask, method);
                rendererCode = fusion.lastResult();
            }
        } else if (isToneMapping(method)) {
            QByteArray hdr = args.mergedHdrData;
            if (hdr.isNull()) {
                hdr = mergedHDRimageFrom(std::move(photos), needLoad ? args.alignType : -1,
                                         args.needNR, args.needDeghost, false, false);
                if (hdr.isNull()) {
                    platform::logMessage(
                        QStringLiteral("fullres"),
                        QStringLiteral("*** processAtFullRes - mergedHDRimageFrom returned nil"));
                    failure = lv_fullres::kFailureNoHdrImage;
                }
            }
            if (failure == 0) {
                const int nbProc = _nbProc;
                ToneMap toneMap([nbProc]() -> std::optional<long long> { return nbProc; });
                if (_curParam.isNull()) {
                    toneMap.setParamToDefault();
                } else {
                    switch (method) {
                        case kMethodDetailsEnhancer:
                            toneMap.setTMParam1(_curParam);
                            break;
                        case kMethodToneCompressor:
                            toneMap.setTMParam2(_curParam);
                            break;
                        case kMethodContrastOptimizer:
                            toneMap.setTMParam3(_curParam);
                            break;
                        default:
                            toneMap.setTMParam4(_curParam);
                            break;
                    }
                }
                toneMap.setImageDimsFrom(dims());
                toneMap.setDocType(0);
                if (m_jobCalls.toneMap) {
                    finished = m_jobCalls.toneMap(toneMap, method, hdr);
                } else {
                    switch (method) {
                        case kMethodDetailsEnhancer:
                            finished = toneMap.enhancerToneMap(true, hdr);
                            break;
                        case kMethodToneCompressor:
                            finished = toneMap.compressorToneMap(true, hdr);
                            break;
                        case kMethodContrastOptimizer:
                            finished = toneMap.optimizerToneMap(true, false, hdr, {});
                            break;
                        default:
                            finished = toneMap.balancerTonemapped(true, hdr);
                            break;
                    }
                }
                rendererCode = toneMap.lastResult();
            }
        }
        if (failure == 0 && finished.isEmpty()) {
            // An empty step 3 would save nothing and say nothing: this is a failure.
            platform::logFormat("fullres",
                                "*** processAtFullRes - method %d gave no finished image - its "
                                "code is: %d",
                                method, rendererCode);
            failure = lv_fullres::kFailureNoFinishedImage;
        }
    }

    // The temporary file serves only the way back from step 3: it is written while step 3
    // runs, and the end of step 3 waits for it. A failed job writes it before it ends.
    if (!isFusion(method)) photosToDump = std::exchange(m_photosToDump, QByteArray());
    if (!photosToDump.isNull()) {
        if (failure != 0)
            writeSourcePhotosDump(std::move(photosToDump), isFusion(method), n);
        else
            startSourcePhotosDump(std::move(photosToDump), isFusion(method), n);
    }

    const QPointer<ImageSelectionController> self = m_self;
    if (failure != 0) {
        platform::runOnMainThread(
            [self, failure] {
                if (self && !self->m_quitting) self->failFullRes(failure);
            },
            false);
    } else {
        QVariantMap infos;
        infos.insert(key(LVHdrImageDocument::kWidthFullRes), _wCurImage);
        infos.insert(key(LVHdrImageDocument::kHeightFullRes), _hCurImage);
        // The size of the HDR image and of the photos in the file, which a crop in step 3
        // leaves alone: the way back from step 3 reads these.
        infos.insert(key(LVHdrImageDocument::kWidthOrigUncropped), _wCurImage);
        infos.insert(key(LVHdrImageDocument::kHeightOrigUncropped), _hCurImage);
        infos.insert(key(LVHdrImageDocument::kSamplesPerPixel), _sppCurImage);
        infos.insert(key(LVHdrImageDocument::kBitsPerSampleOrig), _bpsCurImage);
        infos.insert(key(LVHdrImageDocument::kBitsPerSampleFinal), _bpsOut);
        infos.insert(key(LVHdrImageDocument::kRowFullRes), _sppCurImage * _wCurImage);
        m_document->setLVImageInfosFrom(infos);
        m_document->setFinalImageFullRes(finished);
        platform::runOnMainThread(
            [self] {
                if (self && !self->m_quitting) self->showStep3Finish();
            },
            false);
    }
    m_workerDone = true;
}

void ImageSelectionController::joinWorker() {
    if (m_worker.joinable()) m_worker.join();
}

void ImageSelectionController::closeProgressWindow() {
    if (!m_progress) return;
    m_progress->stopObserving();
    m_progress->close();
    m_progress.reset();
}

void ImageSelectionController::failFullRes(int code) {
    joinWorker();
    platform::Alerts::run(tr_("Error"),
                          tr_("Could not process image at full resolution - return code is: %d")
                              .replace(QStringLiteral("%d"), QString::number(code)),
                          {tr_("OK")});
    closeProgressWindow();
    m_adjustment.reset();
    cancelAdjustmentController();
    emit fullResJobEnded(code);
}

void ImageSelectionController::endJobForQuit() {
    m_quitting = true;
    if (m_worker.joinable()) {
        // The worker cannot be stopped. It may wait for an alert of its own on the GUI thread,
        // so the GUI thread's queue keeps moving while it finishes; what it queued for this
        // controller is dropped.
        if (QCoreApplication::instance() && platform::isMainThread()) {
            while (!m_workerDone)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        m_worker.join();
    }
    finishSourcePhotosDump();
    closeProgressWindow();
    // A step-3 window still open lets go of the document before it goes.
    if (m_finish) m_finish->setPointerToLVDoc(nullptr);
    m_document.reset();
    m_dumpFile.reset();
}
