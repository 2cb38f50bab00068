// The step-2 controller's decisions: the settings store and its restore from the user
// defaults, the same-core test, the preset titles, the placement of the window and the answers
// that end its modal loop. Everything the user defaults hand back is checked for kind and
// size before use: the store may hold anything under any key. The members that need the
// window (window(), runModal()) are defined beside the window.
#include "adjust/image_adjustment_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "adjust/preview_render_thread.h"
#include "adjust/setting_controls.h"
#include "adjust/window_helpers.h"
#include "imaging/core/core.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/image_dims.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"

namespace {

constexpr qsizetype kRecordBytes = sizeof(MethodSettings);

// Window positions and sizes beyond this are taken for damage, not for a large desktop.
constexpr double kLargestCoordinate = 1.0e6;

QString methodKey(int method) {
    return QStringLiteral("Method%1").arg(method);
}

std::optional<MethodSettings> recordFrom(const QByteArray& data) {
    if (data.size() != kRecordBytes) return std::nullopt;
    MethodSettings record;
    std::memcpy(&record, data.constData(), sizeof record);
    return record;
}

QByteArray dataOf(const MethodSettings& record) {
    return QByteArray(reinterpret_cast<const char*>(&record), kRecordBytes);
}

QByteArray defaultsOf(int method) {
    MethodSettings record{};
    def_param(method, &record);
    return dataOf(record);
}

using adjust::isNumber;

// A list of exactly two finite numbers within the sane coordinate range.
std::optional<QPointF> twoNumbers(const std::optional<QVariantList>& list) {
    if (!list || list->size() != 2) return std::nullopt;
    if (!isNumber(list->at(0)) || !isNumber(list->at(1))) return std::nullopt;
    // Read as floats, as they were stored.
    const float a = list->at(0).toFloat(), b = list->at(1).toFloat();
    if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    if (std::abs(a) > kLargestCoordinate || std::abs(b) > kLargestCoordinate) return std::nullopt;
    return QPointF(a, b);
}

}  // namespace

namespace adjust {

QRectF placeAdjustmentWindow(const QRectF& loadedFrame, const QSizeF& minSize,
                             const std::optional<QPointF>& step1TopLeft,
                             const std::optional<QVariantList>& storedTopLeft,
                             const std::optional<QVariantList>& storedSize, const QRectF& visible) {
    double w = loadedFrame.width(), h = loadedFrame.height();
    double x = loadedFrame.left(), top = loadedFrame.top();
    if (step1TopLeft) {
        x = step1TopLeft->x();
        top = step1TopLeft->y();
    }
    if (const std::optional<QPointF> p = twoNumbers(storedTopLeft)) {
        x = p->x();
        top = p->y();
    }
    if (const std::optional<QPointF> s = twoNumbers(storedSize); s && s->x() > 0 && s->y() > 0) {
        w = std::max(s->x(), minSize.width());
        h = std::max(s->y(), minSize.height());
    }
    x = std::max(visible.left(), std::min(visible.left() + visible.width() - w, x));
    top = std::max(visible.top(), std::min(top, visible.top() + visible.height() - h));
    return QRectF(x, top, w, h);
}

QStringList presetTitlesForPhotoCount(int imageCount) {
    static const char* const kSeveral[] = {"Interior",   "Realistic",    "Natural",  "Detailed",
                                           "Interior 2", "Architecture", "Balanced", "Vibrant"};
    static const char* const kOne[] = {"Realistic",    "Detailed", "Painterly", "Enhanced",
                                       "Architecture", "Balanced", "Vibrant",   "Photographic"};
    QStringList titles;
    for (const char* t : imageCount >= 2 ? kSeveral : kOne)
        titles << platform::localizedString(QString::fromLatin1(t));
    return titles;
}

}  // namespace adjust

ImageAdjustmentController::ImageAdjustmentController(
    platform::Defaults& defaults, platform::NotificationCenter& centre,
    const ToneMap::ProcessorCountQuery& processorCount, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_centre(centre) {
    const std::optional<long long> count = processorCount ? processorCount() : std::nullopt;
    m_nbProc = count ? static_cast<int>(std::clamp<long long>(*count, 0, 32)) : 0;
    // From the start, as every slider of the application posts it: one of another window is
    // told apart by getIDforControl.
    m_observers.push_back(m_centre.addObserver(
        QStringLiteral("SliderDoubleClicked"), nullptr, platform::Delivery::GuiThread,
        [this](const platform::Notification& note) { sliderDoubleClicked(note); }));
}

ImageAdjustmentController::~ImageAdjustmentController() {
    // First of all: the batch reads nothing of this object, but posts to it. The preview's
    // render thread is joined while the whole object still stands, since the alert a render
    // may wait on runs on this thread in the meantime.
    m_thumbBatch.reset();
    m_renderThread.reset();
    for (platform::NotificationCenter::Token token : m_observers)
        m_centre.removeObserver(token);
}

void ImageAdjustmentController::setImageDimsData(const QByteArray& record) {
    if (!image_dims_from_data(record)) {
        platform::logFormat("step2", "image dimensions record of %lld bytes ignored",
                            static_cast<long long>(record.size()));
        return;
    }
    m_imageDimsData = record;
}

void ImageAdjustmentController::setMinMaxPreviewSize(const QPointF& levels) {
    // Levels run from -3 to 4; anything far outside is damage, kept inside int.
    auto level = [](double v) {
        return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1000.0, 1000.0)) : 0;
    };
    m_sizeMinLevel = level(levels.x());
    m_sizeMaxLevel = level(levels.y());
}

void ImageAdjustmentController::pointToLVDocInfo(const LVHdrImageDocument* document) {
    if (!document) return;
    if (const QByteArray& hdr = document->getMergedHdrForPreview(); !hdr.isNull()) {
        // A kept "Contrast Optimizer" pyramid was computed from the image being replaced: its
        // luminance map under the new image's colours would be misregistered.
        if (!hdr.isSharedWith(m_hdrImageBuf)) {
            m_tm3Kept = {};
            // The draft's buffers are made again from the new buffers when next needed.
            m_draftHdrImageBuf.clear();
        }
        m_hdrImageBuf = hdr;
    }
    if (const QByteArray& photos = document->getAlignedPhotosForPreview(); !photos.isNull()) {
        if (!photos.isSharedWith(m_alignedPhotosBuf)) m_draftPhotosBuf.clear();
        m_alignedPhotosBuf = photos;
    }
    if (const QByteArray& mask = document->getGhostMasksForPreview(); !mask.isNull()) {
        if (!mask.isSharedWith(m_ghostMaskBuf)) m_draftGhostMaskBuf.clear();
        m_ghostMaskBuf = mask;
    }
    m_colorSyncProfileData = document->getMetadataDico()
                                 .value(QLatin1String(LVHdrImageDocument::kColorSyncProfileData))
                                 .toByteArray();
}

void ImageAdjustmentController::takeLayoutFromImageDims() {
    const std::optional<ImageDimsRecord> dims = image_dims_from_data(m_imageDimsData);
    if (!dims) return;
    const int low = std::min(m_sizeMinLevel, m_sizeMaxLevel);
    m_previewSizeLevel = std::clamp(dims->previewSizeLevel, low, m_sizeMaxLevel);
    if (dims->width < dims->height) m_spacingThumb = 10.0f;
}

QByteArray ImageAdjustmentController::getParamData() const {
    return recordForMethod(m_curMethod);
}

QByteArray ImageAdjustmentController::recordForMethod(int method) const {
    return m_settingValuesDico.value(methodKey(method)).toByteArray();
}

void ImageAdjustmentController::buildInitialSettingValuesDico() {
    const qint64 initSettings =
        m_defaults.integerForKey(QStringLiteral("ToneMappingInitSettings")).value_or(1);
    const std::optional<qint64> lastUsed =
        m_defaults.integerForKey(QStringLiteral("LastUsedMethod"));
    QVariantMap dico;
    for (int method : adjust::kStep2Methods) {
        QByteArray record;
        if (initSettings == 1 && lastUsed && *lastUsed == method) {
            if (auto stored = m_defaults.dataForKey(
                    QStringLiteral("LastSettingsMethod%1").arg(method), kRecordBytes))
                record = *stored;
        }
        if (record.isNull()) record = defaultsOf(method);
        dico.insert(methodKey(method), QByteArray(record.constData(), record.size()));
    }
    setSettingValuesDico(dico);
}

bool ImageAdjustmentController::isMethodAvailable(int method) const {
    switch (method) {
        case 1:
        case 2:
        case 3:
        case 4:
            return true;
        case 10:
        case 15:
            return m_imageCount >= 2;
        default:
            return false;
    }
}

int ImageAdjustmentController::restoreLastChoice() {
    if (const auto name = m_defaults.stringForKey(QStringLiteral("LastSettingsPresetName"));
        name && *name != QLatin1String("NoPreset"))
        m_curPresetName = *name;
    if (const auto method = m_defaults.integerForKey(QStringLiteral("LastSettingsMethod"));
        method && *method >= 1 && *method <= 15 && isMethodAvailable(static_cast<int>(*method)))
        m_curMethod = static_cast<int>(*method);
    else
        m_curMethod = 1;

    std::optional<QByteArray> record = m_defaults.dataForKey(
        QStringLiteral("LastSettingsParamForMethod%1").arg(m_curMethod), kRecordBytes);
    if (!record) {
        const bool several = m_imageCount >= 2;
        m_curMethod = several ? 15 : 1;
        m_curPresetName = platform::localizedString(several ? QStringLiteral("Interior")
                                                            : QStringLiteral("Detailed"));
        record = getDefaultParam();
    }
    updateSettingValuesDicoMethod(m_curMethod, *record);
    return m_curMethod;
}

void ImageAdjustmentController::updateSettingValuesDicoMethod(int method,
                                                              const QByteArray& record) {
    m_isSameCoreHdrParam = false;
    if (method == m_prevSelectedMethod && method == kMethodContrastOptimizer && !record.isNull())
        m_isSameCoreHdrParam = checkSameCoreHdrParam(method, record);
    m_prevSelectedMethod = method;
    QVariantMap dico = m_settingValuesDico;
    // A deep copy: the caller's array may change after this.
    dico.insert(methodKey(method), QByteArray(record.constData(), record.size()));
    setSettingValuesDico(dico);
}

bool ImageAdjustmentController::checkSameCoreHdrParam(int method, const QByteArray& record) const {
    const std::optional<MethodSettings> given = recordFrom(record);
    const std::optional<MethodSettings> stored = recordFrom(recordForMethod(method));
    if (!given || !stored) return false;
    return has_same_hdr_settings(method, &*stored, &*given) == 1;
}

QByteArray ImageAdjustmentController::getDefaultParam() const {
    return defaultsOf(m_curMethod);
}

QString ImageAdjustmentController::methodName() const {
    return adjust::step2_method_name(m_curMethod);
}

void ImageAdjustmentController::clickProcess() {
    m_needToClose = false;
    emit modalEnded(1);
}

bool ImageAdjustmentController::windowShouldClose(const QRectF& frame) {
    if (m_thumbRefreshingInProgress > 0) {
        setNeedToClose(true);
        return false;
    }
    m_defaults.setArray(QStringLiteral("WindowTopLeftImageAdjustment"),
                        {QVariant(float(frame.left())), QVariant(float(frame.top()))});
    m_defaults.setArray(QStringLiteral("WindowSizeImageAdjustment"),
                        {QVariant(float(frame.width())), QVariant(float(frame.height()))});
    emit modalEnded(0);
    return true;
}

QRectF ImageAdjustmentController::windowPlacement(const QRectF& loadedFrame, const QSizeF& minSize,
                                                  const std::optional<QPointF>& step1TopLeft,
                                                  const QRectF& visible) const {
    return adjust::placeAdjustmentWindow(
        loadedFrame, minSize, step1TopLeft,
        m_defaults.arrayForKey(QStringLiteral("WindowTopLeftImageAdjustment")),
        m_defaults.arrayForKey(QStringLiteral("WindowSizeImageAdjustment")), visible);
}

void ImageAdjustmentController::observeWindowNotifications() {
    if (m_observers.size() > 1) return;
    m_observers.push_back(m_centre.addObserver(
        QStringLiteral("PresetThumbSelected"), nullptr, platform::Delivery::GuiThread,
        [this](const platform::Notification& note) { thumbSelected(note); }));
}
