// ImageSelectionController: full-resolution processing. Once step 2 is accepted, the job decides
// what earlier passes left that it can use again (the full-size HDR image, the aligned photos
// of the temporary file), opens the progress window and starts the worker, which makes the
// finished 16-bit image by tone mapping or fusion and hands over to step 3.
//
// The worker runs on a thread the controller owns and joins: at quit the application waits for
// it rather than destroy what it uses. It is handed a FullResInput of its own (the job as Next
// froze it, the settings and calls as they were when step 2 was accepted) and reads nothing of
// the controller's, which the GUI thread goes on using; its result comes back as one value. It
// touches no widget: its reports, its failure alert and its hand-over travel to the GUI thread
// in one queue, so they arrive in the order made. Every failure ends the job there, so that no
// half-done document is picked up by the next Next.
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
#include "app/full_res_job.h"
#include "app/image_selection_controller.h"
#include "app/progress_lva.h"
#include "app/sources_internal.h"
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

}  // namespace

// ----- The pass itself, on the worker thread

struct FullResJob::Loaded {
    QVariantMap photo;
    bool reduced = false;
};

FullResJob::FullResJob(FullResInput input) : m_in(std::move(input)) {
    m_out.state = m_in.state;
}

void FullResJob::postReport(const QString& text, const QString& description) const {
    QVariantMap info;
    info.insert(key(kProgressTextKey), text);
    info.insert(key(kProgressDescriptionKey), description);
    info.insert(key(kProgressStatusKey), -1.0f);
    platform::NotificationCenter::defaultCenter().post(key(kProgressReportUpdated),
                                                       m_in.reportSender, info);
}

FullResResult FullResJob::run() {
    if (m_in.needLoadAndAlignAtFullRes) {
        loadPhotos();
    } else {
        m_photos = std::move(m_in.selectedSourceOrig);
    }
    const int method = m_in.method;
    const int n = int(m_photos.size());
    QByteArray finished;
    if (m_out.failure == 0) {
        m_out.bpsOut = 16;
        if (isFusion(method))
            finished = fuse();
        else if (isToneMapping(method))
            finished = mergeAndToneMap();
        else
            noteRendererResult(finished, 0);
    }
    // The temporary file serves only the way back from step 3: it is written while step 3
    // runs, and the end of step 3 waits for it. A failed job writes it before it ends.
    if (!isFusion(method)) m_photosToDump = std::exchange(m_out.state.photosToDump, QByteArray());
    if (!m_photosToDump.isNull()) queueDump(std::move(m_photosToDump), isFusion(method), n);
    if (m_out.failure == 0) recordFinishedImage(finished);
    return std::move(m_out);
}

// With EXIF exposures the merge's choice of the photos to reduce is known before they load:
// each is reduced on its loading thread as soon as it is decoded, beside the others' loading,
// into a copy that stands for it in the merge (which leaves it then).
std::vector<char> FullResJob::photosToReduceAtLoad() const {
    const QList<JobPhoto>& job = m_in.job.photos;
    std::vector<char> toReduce(size_t(job.size()), 0);
    const bool reduceAtLoad = m_in.method >= 1 && m_in.method <= 4 && m_in.needNR &&
                              m_in.mergedHdrData.isNull() && m_in.state.exifFound > 0 &&
                              m_in.job.selectedMetadata.size() == job.size() && m_in.calls.denoise;
    if (!reduceAtLoad) return {};
    std::vector<float> light(size_t(job.size()), 0.0f);
    const QByteArray ev = MetaData().getEV(m_in.job.selectedMetadata);
    std::memcpy(light.data(), ev.constData(),
                std::min(size_t(ev.size()), light.size() * sizeof(float)));
    for (int k : lv_objects::photosToReduce(light, m_in.job.merge.noiseReductionWhere))
        if (k >= 0 && k < job.size()) toReduce[size_t(k)] = 1;
    return toReduce;
}

FullResJob::Loaded FullResJob::loadOne(const QString& path, bool reduce) const {
    Loaded loaded;
    loaded.photo = m_in.loadPhoto(path);
    if (reduce) {
        QByteArray copy =
            lv_fullres::reducedNoiseCopy(m_in.calls.denoise, loaded.photo, m_in.job.nbProc);
        if (!copy.isNull()) {
            loaded.photo.insert(QStringLiteral("imageBufData"), std::move(copy));
            loaded.reduced = true;
        }
    }
    return loaded;
}

void FullResJob::loadPhotos() {
    const QList<JobPhoto>& job = m_in.job.photos;
    const std::vector<char> toReduce = photosToReduceAtLoad();
    const bool reduceAtLoad = !toReduce.empty();
    // Photos other than raws decode a few at a time, as at Next; each is let go once the merge
    // buffer holds it. Raws convert in turn, on threads of their own.
    const size_t photoBytes =
        std::max<size_t>(1, size_t(std::max(m_in.job.wOrig, 1)) *
                                size_t(std::max(m_in.job.hOrig, 1)) * size_t(m_in.job.sppOrig));
    const size_t ahead = std::clamp<size_t>(
        std::min<size_t>(size_t(m_in.job.nbProc), (size_t(1) << 30) / photoBytes), 1, 32);
    std::vector<std::future<Loaded>> pending(size_t(job.size()));
    auto start = [&](size_t n) {
        if (n >= pending.size() || job[qsizetype(n)].type >= kFirstRawType) return;
        const QString path = job[qsizetype(n)].path;
        const bool reduce = reduceAtLoad && toReduce[n] != 0;
        pending[n] =
            std::async(std::launch::async, [this, path, reduce] { return loadOne(path, reduce); });
    };
    std::vector<char> reduced;  // per photo of the merge buffer
    for (size_t n = 0; n < ahead; ++n)
        start(n);
    JobImage& cur = m_out.state.cur;
    bool first = true;
    for (size_t n = 0; n < pending.size(); ++n) {
        const JobPhoto& p = job[qsizetype(n)];
        const bool raw = p.type >= kFirstRawType;
        postReport(
            format2(QStringLiteral("%@ %@..."), raw ? tr_("Converting RAW file") : tr_("Loading"),
                    shownName(QFileInfo(p.path).fileName())),
            raw ? tr_(kRawDescription) : QString());
        Loaded loaded = pending[n].valid() ? pending[n].get()
                                           : loadOne(p.path, reduceAtLoad && toReduce[n] != 0);
        start(n + ahead);
        const QVariantMap& photo = loaded.photo;
        if (photo.isEmpty()) {
            m_out.failure = lv_fullres::kFailurePhotoNotLoaded;
            break;
        }
        const int w = photo.value(QStringLiteral("wImage")).toInt();
        const int h = photo.value(QStringLiteral("hImage")).toInt();
        const int spp = photo.value(QStringLiteral("sppImage")).toInt();
        if (first) {
            cur = JobImage{w, h, spp, photo.value(QStringLiteral("bpsImage")).toInt()};
            first = false;
        } else if (w != cur.width || h != cur.height || spp != cur.spp) {
            platform::logMessage(QStringLiteral("fullres"),
                                 QStringLiteral("*** Inconsistent dimensions for loaded images"));
            m_out.failure = lv_fullres::kFailureSizesDiffer;
            break;
        }
        const QString bufKey = QStringLiteral("imageBufData");
        if (photo.contains(bufKey)) {
            m_photos << photo.value(bufKey).toByteArray();
            reduced.push_back(loaded.reduced ? 1 : 0);
        }
    }
    if (m_out.failure != 0) return;
    // The merge's noise reduction leaves the photos reduced here.
    if (reduceAtLoad) m_out.state.reducedAtLoad = std::move(reduced);
    QVariantMap infos;
    infos.insert(key(LVHdrImageDocument::kCountSourcePhotos), int(m_photos.size()));
    m_in.document->setLVImageInfosFrom(infos);
}

QByteArray FullResJob::dims() const {
    const JobImage& cur = m_out.state.cur;
    ImageDimsRecord r;
    r.width = cur.width;
    r.height = cur.height;
    r.samplesPerPixel = cur.spp;
    r.bitsPerSample = cur.bps;
    r.bitsPerSampleOut = 16;
    r.resolutionOrRowLength = cur.width * cur.spp;
    return image_dims_to_data(r);
}

// The ghost mask of the fusion: exposures from the metadata, the detection strength (70 when
// the setting turns ghost removal off), one bit a pixel. Null when no memory is left.
QByteArray FullResJob::ghostMask(const QByteArray& photos, int n) {
    const JobImage& cur = m_out.state.cur;
    std::vector<float> exposures(size_t(n), 0.0f);
    if (!m_in.job.selectedMetadata.isEmpty()) {
        const QByteArray ev = MetaData().getEV(m_in.job.selectedMetadata);
        std::memcpy(exposures.data(), ev.constData(),
                    std::min(size_t(ev.size()), exposures.size() * sizeof(float)));
    }
    QByteArray mask;
    try {
        mask = QByteArray(qsizetype(((size_t(cur.height) * size_t(cur.width)) >> 3) + 1), '\0');
    } catch (const std::bad_alloc&) {
        return {};
    }
    DeghostParams params[kDeghostParamCount] = {};
    const int strength = m_in.job.merge.deghostStrength;
    params[kDeghostStrength] = float(strength >= 1 ? strength : 70);
    postReport(tr_("Detecting ghosts..."), tr_(kGhostsDescription));
    m_in.calls.ghostDetect(params, n, cur.width, cur.height, cur.spp, cur.bps,
                           m_out.state.exifFound <= 0 ? 2.0f : -1.0f, 0, exposures.data(),
                           reinterpret_cast<const uint8_t*>(photos.constData()),
                           reinterpret_cast<uint8_t*>(mask.data()));
    return mask;
}

QByteArray FullResJob::fuse() {
    const int method = m_in.method;
    const int n = int(m_photos.size());
    const size_t len = m_out.state.cur.photoBytes();
    QByteArray buffer = lv_fullres::packPhotos(m_photos, len, m_in.job.nbProc);
    if (buffer.isNull() && len != 0 && n != 0) {
        m_out.failure = lv_fullres::kFailureNoMemory;
        return {};
    }
    if (m_in.needLoadAndAlignAtFullRes) {
        postReport(tr_("Aligning source images..."), tr_(lv_fullres::kAligningDescription));
        MergeState& state = m_out.state;
        if (m_in.job.merge.alignType == 1 && n >= 2)
            JobMerge(m_in.calls, m_in.job.merge, m_in.job.nbProc, state).align(buffer, n);
        // The Interior rendering works in the photos: they are written before it. The Natural
        // one only reads them, and the file is written after it.
        if (method == kMethodFusionInterior) {
            m_out.dump = AlignedPhotosWrite::start(buffer, true, n, m_in.calls, true);
            m_out.dump->wait();
            m_out.dumpDone = true;
        } else {
            m_photosToDump = buffer;
        }
    }
    // The size after alignment: a crop packed the photos at the smaller size.
    QByteArray mask;
    if (m_in.job.merge.needDeghost && n >= 1) mask = ghostMask(buffer, n);
    Fusion fusion;
    if (m_in.param.isNull())
        fusion.setParamToDefault();
    else
        fusion.setParam(m_in.param);
    fusion.setImageDimsFrom(dims());
    fusion.setImageCount(n);
    fusion.setMetadataArr(m_in.job.selectedMetadata);
    postReport(tr_("Fusing images..."), tr_(kFusingDescription));
    // The buffer's only reference: the Interior rendering works in it uncopied.
    QByteArray finished = m_in.calls.fusion
                              ? m_in.calls.fusion(fusion, std::move(buffer), mask, method)
                              : fusion.processFusion(std::move(buffer), mask, method);
    noteRendererResult(finished, fusion.lastResult());
    return finished;
}

QByteArray FullResJob::mergeAndToneMap() {
    QByteArray hdr = m_in.mergedHdrData;
    if (hdr.isNull()) {
        const bool needLoad = m_in.needLoadAndAlignAtFullRes;
        const int alignType = needLoad ? m_in.job.merge.alignType : -1;
        JobMerge merge(m_in.calls, m_in.job.merge, m_in.job.nbProc, m_out.state,
                       [this](const QString& text, const QString& description) {
                           postReport(text, description);
                       });
        hdr = merge.merged(std::move(m_photos), m_in.job.selectedMetadata, alignType, m_in.needNR,
                           m_in.job.merge.needDeghost, false, false, m_in.job.iccLength,
                           m_in.job.profileData, m_in.document);
        if (hdr.isNull()) {
            platform::logMessage(
                QStringLiteral("fullres"),
                QStringLiteral("*** processAtFullRes - mergedHDRimageFrom returned nil"));
            m_out.failure = lv_fullres::kFailureNoHdrImage;
            return {};
        }
    }
    return toneMap(hdr);
}

QByteArray FullResJob::toneMap(const QByteArray& hdr) {
    const int method = m_in.method;
    const int nbProc = m_in.job.nbProc;
    const QByteArray& param = m_in.param;
    ToneMap toneMap([nbProc]() -> std::optional<long long> { return nbProc; });
    if (param.isNull()) {
        toneMap.setParamToDefault();
    } else {
        switch (method) {
            case kMethodDetailsEnhancer:
                toneMap.setTMParam1(param);
                break;
            case kMethodToneCompressor:
                toneMap.setTMParam2(param);
                break;
            case kMethodContrastOptimizer:
                toneMap.setTMParam3(param);
                break;
            default:
                toneMap.setTMParam4(param);
                break;
        }
    }
    toneMap.setImageDimsFrom(dims());
    toneMap.setDocType(0);
    QByteArray finished;
    if (m_in.calls.toneMap) {
        finished = m_in.calls.toneMap(toneMap, method, hdr);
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
    noteRendererResult(finished, toneMap.lastResult());
    return finished;
}

void FullResJob::noteRendererResult(const QByteArray& finished, int rendererCode) {
    if (!finished.isEmpty()) return;
    // An empty step 3 would save nothing and say nothing: this is a failure.
    platform::logFormat("fullres",
                        "*** processAtFullRes - method %d gave no finished image - its code "
                        "is: %d",
                        m_in.method, rendererCode);
    m_out.failure = lv_fullres::kFailureNoFinishedImage;
}

void FullResJob::queueDump(QByteArray photos, bool fusion, int n) {
    m_out.dump = AlignedPhotosWrite::start(std::move(photos), fusion, n, m_in.calls, true);
    // A failed job writes the file before it ends.
    if (m_out.failure != 0) {
        m_out.dump->wait();
        m_out.dumpDone = true;
    }
}

void FullResJob::recordFinishedImage(const QByteArray& finished) {
    const JobImage& cur = m_out.state.cur;
    QVariantMap infos;
    infos.insert(key(LVHdrImageDocument::kWidthFullRes), cur.width);
    infos.insert(key(LVHdrImageDocument::kHeightFullRes), cur.height);
    // The size of the HDR image and of the photos in the file, which a crop in step 3 leaves
    // alone: the way back from step 3 reads these.
    infos.insert(key(LVHdrImageDocument::kWidthOrigUncropped), cur.width);
    infos.insert(key(LVHdrImageDocument::kHeightOrigUncropped), cur.height);
    infos.insert(key(LVHdrImageDocument::kSamplesPerPixel), cur.spp);
    infos.insert(key(LVHdrImageDocument::kBitsPerSampleOrig), cur.bps);
    infos.insert(key(LVHdrImageDocument::kBitsPerSampleFinal), m_out.bpsOut);
    infos.insert(key(LVHdrImageDocument::kRowFullRes), cur.spp * cur.width);
    m_in.document->setLVImageInfosFrom(infos);
    m_in.document->setFinalImageFullRes(finished);
}

// ----- The controller's side, on the GUI thread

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
    FullResInput input = reusedResults();
    if (input.needLoadAndAlignAtFullRes) input.needNR = noiseReductionAnswer();
    openProgressWindow(adjustment);
    startWorker(std::move(input));
}

FullResInput ImageSelectionController::reusedResults() {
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
        size = JobImage{_wCurImage, _hCurImage, _sppCurImage, _bpsCurImage}.photoBytes();
        if (_bpsCurImage / 8 <= 0) size = 0;
        if (_curMethod < kFirstFusionMethod) candidate = m_document->getMergedHdrFullRes();
    }
    const bool usable = !candidate.isNull() &&
                        uint64_t(candidate.size()) >= uint64_t(std::max(_wCurImage, 0)) *
                                                          uint64_t(std::max(_hCurImage, 0)) * 4;
    FullResInput input;
    if (usable && _curMethod < kFirstFusionMethod) {
        input.needLoadAndAlignAtFullRes = false;
        input.needNR = true;
        input.mergedHdrData = candidate;
    } else if (passDone && readBackSourcePhotos(count, size, input.selectedSourceOrig)) {
        input.needLoadAndAlignAtFullRes = false;
        input.needNR = true;
    } else {
        input.needLoadAndAlignAtFullRes = true;
    }
    return input;
}

bool ImageSelectionController::noiseReductionAnswer() {
    if (_curMethod >= kFirstFusionMethod) return true;
    const std::optional<QVariantMap> nr =
        m_defaults.dictionaryForKey(key(lv_objects::kNoiseReductionSettingsKey));
    const QString needKey = key(lv_objects::kNeedNoiseReductionKey);
    const int need = nr && nr->contains(needKey) ? nr->value(needKey).toInt() : 2;
    if (need == 0 || need == 1) return need == 0;
    const bool one = _sources.size() == 1;
    const QString title =
        one ? tr_("Do you want to reduce noise on your image before tone mapping it?")
            : tr_("Do you want to reduce the noise on your bracketed photos before processing?");
    const QString message =
        one ? tr_("\n(Note: You can switch this prompt off in Preferences)")
            : tr_("Noise reduction adds processing times, but is recommended if your photos are "
                  "RAW files.\n\n(Note: You can switch this prompt off in Preferences)");
    return platform::Alerts::run(title, message, {tr_("Yes"), tr_("No")}) == 0;
}

void ImageSelectionController::openProgressWindow(ImageAdjustmentController& adjustment) {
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
}

void ImageSelectionController::startWorker(FullResInput input) {
    if (!m_document) m_document = std::make_unique<LVHdrImageDocument>();
    // The worker's own copies: the list, the preferences and the calls may change meanwhile.
    input.job = m_job;
    input.job.merge = MergeSettings::read(m_defaults);
    input.job.iccLength = _reference.iccLength;
    input.job.profileData = _reference.profile;
    input.job.nbProc = _nbProc;
    input.state = mergeState();
    input.method = _curMethod;
    input.param = _curParam;
    input.calls = m_jobCalls;
    // The loader reads only what the controller fixed when it was made (the extension table,
    // the bundle, the processor count) and the thread-safe defaults.
    input.loadPhoto = [this, load = m_jobCalls.loadPhoto](const QString& path) {
        return lv_app_internal::grey_as_colour(load ? load(path, 0) : getImageData(path, 0));
    };
    input.reportSender = this;
    input.document = m_document.get();

    joinWorker();
    m_workerDone = false;
    m_worker = std::thread(
        [this, input = std::move(input)]() mutable { processAtFullRes(std::move(input)); });
}

void ImageSelectionController::processAtFullRes(FullResInput input) {
    auto result = std::make_shared<FullResResult>(FullResJob(std::move(input)).run());
    const QPointer<ImageSelectionController> self = m_self;
    platform::runOnMainThread(
        [self, result] {
            if (self && !self->m_quitting) self->fullResEnded(std::move(*result));
        },
        false);
    m_workerDone = true;
}

void ImageSelectionController::fullResEnded(FullResResult result) {
    joinWorker();
    takeMergeState(result.state);
    _bpsOut = result.bpsOut;
    if (result.dump) {
        finishSourcePhotosDump();
        m_dump = std::move(result.dump);
        if (result.dumpDone) finishSourcePhotosDump();
    }
    if (result.failure != 0)
        failFullRes(result.failure);
    else
        showStep3Finish();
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
