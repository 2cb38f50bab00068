// ImageSelectionController: set-up, typing by extension and the image record of the current
// image. Probing is in source_probe.cpp, loading in source_loading.cpp.
#include "app/image_selection_controller.h"

#include <mutex>

#include <QCoreApplication>
#include <QFileInfo>

#include "adjust/image_adjustment_controller.h"
#include "app/finish_controller.h"
#include "app/full_res_job.h"
#include "app/progress_lva.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/image_dims.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

// The extension groups in table order; group g has type code g + 1 for the first three
// (TIFF, JPEG, PSD) and g + 8 for the camera raw groups, so every raw code is 11 or more.
const char* const kExtensionGroups[16][6] = {
    {"tif", "tiff", "TIF", "TIFF"},
    {"jpg", "jpe", "JPG", "JPE", "jpeg", "JPEG"},
    {"psd", "PSD"},
    {"crw", "CRW", "cr2", "CR2"},
    {"nef", "NEF", "nrw", "NRW"},
    {"raf", "RAF"},
    {"orf", "ORF"},
    {"pef", "PEF"},
    {"srf", "SRF", "sr2", "SR2", "arw", "ARW"},
    {"raw", "RAW", "rw2", "RW2", "rwl", "RWL"},
    {"mrw", "MRW"},
    {"dcr", "DCR", "kdc", "KDC"},
    {"dng", "DNG"},
    {"mos", "MOS"},
    {"x3f", "X3F"},
    {"fff", "FFF", "3fr", "3FR"},
};

std::mutex& query_mutex() {
    static std::mutex m;
    return m;
}

ImageSelectionController::ProcessorCountQuery& processor_count_query() {
    static ImageSelectionController::ProcessorCountQuery query;
    return query;
}

}  // namespace

ImageSelectionController::ImageSelectionController(QObject* parent)
    : ImageSelectionController(platform::Defaults::standard(), platform::Bundle::main(), parent) {}

ImageSelectionController::ImageSelectionController(platform::Defaults& defaults,
                                                   const platform::Bundle& bundle, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_bundle(bundle) {
    _isRealtorEdition = 1;

    // The count is handed to row-band splitters, where 0 would run no band at all.
    ProcessorCountQuery query;
    {
        std::lock_guard<std::mutex> lock(query_mutex());
        query = processor_count_query();
    }
    _nbProc = platform::clampThreadCount(query ? query() : platform::cpuCount());

    // Every size and flag member starts at 0 and the metadata blocks null (the member
    // initialisers); the output bits stay 8 until the full-size job sets 16.
    for (const auto& group : kExtensionGroups) {
        QStringList extensions;
        for (const char* ext : group)
            if (ext) extensions << QString::fromLatin1(ext);
        _fileTypes << extensions;
        _types4OpenPanel << extensions;
    }

    // Observed for as long as the window is open (windowClosed stops it). Both touch the list
    // the window draws, so they arrive on the GUI thread.
    auto& center = platform::NotificationCenter::defaultCenter();
    m_draggedToken = center.addObserver(
        QStringLiteral("draggedFilesToIcon"), nullptr, platform::Delivery::GuiThread,
        [this](const platform::Notification& n) { receiveDraggedFilesToIconNotif(n); });
    m_checkboxToken = center.addObserver(
        QStringLiteral("ThumbnailCheckboxClicked"), nullptr, platform::Delivery::GuiThread,
        [this](const platform::Notification& n) { thumbnailCheckboxClickedNotif(n); });

    // A job still open at quit would leave its temporary file behind, and a worker still
    // running would use a controller being destroyed.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this,
                &ImageSelectionController::endJobForQuit);
}

ImageSelectionController::~ImageSelectionController() {
    endJobForQuit();
    stopObserving();
}

void ImageSelectionController::stopObserving() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(m_draggedToken);
    center.removeObserver(m_checkboxToken);
    m_draggedToken = m_checkboxToken = 0;
}

void ImageSelectionController::windowClosed() {
    stopObserving();
    m_waiting.clear();
}

ImageSelectionController::ProcessorCountQuery ImageSelectionController::setProcessorCountQuery(
    ProcessorCountQuery query) {
    std::lock_guard<std::mutex> lock(query_mutex());
    ProcessorCountQuery previous = std::move(processor_count_query());
    processor_count_query() = std::move(query);
    return previous;
}

int ImageSelectionController::determineTypeFichier(const QString& path) const {
    // The extension of the last component only: "a.b/photo" has none.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return 0;
    const QString extension = name.mid(dot + 1);
    for (qsizetype g = 0; g < _fileTypes.size(); ++g)
        if (_fileTypes[g].contains(extension, Qt::CaseSensitive))
            return g < 3 ? int(g) + 1 : int(g) + 8;
    return 0;
}

void ImageSelectionController::setCurImage(int width, int height, int spp, int bps) {
    _wCurImage = width;
    _hCurImage = height;
    _sppCurImage = spp;
    _bpsCurImage = bps;
}

QByteArray ImageSelectionController::getImageDimsData() const {
    ImageDimsRecord record;
    record.width = _wCurImage;
    record.height = _hCurImage;
    record.samplesPerPixel = _sppCurImage;
    record.bitsPerSample = _bpsCurImage;
    record.bitsPerSampleOut = _bpsOut;
    record.resolutionOrRowLength = _reference.dpi;
    record.iccLength = _reference.iccLength;
    record.is16to8 = _is16to8;
    record.iptcLength = _reference.iptcLen;
    record.orientation = _reference.orientation;
    return image_dims_to_data(record);
}
