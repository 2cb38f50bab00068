// ImageSelectionController: taking photos in (open panel, drops, files from the file manager),
// their thumbnails and histograms, the check boxes and the step-1 buttons' state.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <QFile>
#include <QFileInfo>

#include "adjust/window_helpers.h"
#include "app/image_selection_controller.h"
#include "app/source_thumbnails.h"
#include "app/sources_internal.h"
#include "imaging/core/resample.h"
#include "imaging/fileio/image_files.h"
#include "imaging/fileio/metadata.h"
#include "imaging/fileio/writers.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/file_panels.h"
#include "platform/notification_center.h"

namespace {

using adjust::tr_;

const char kMaxPhotosMessage[] =
    "Lumivex Aurel VK can merge a maximum of 19 photos per bracketed set.";

bool anyChecked(const QList<SourcePhoto>& sources) {
    return std::any_of(sources.begin(), sources.end(),
                       [](const SourcePhoto& photo) { return photo.checkbox == 1; });
}

}  // namespace

// ----- Taking photos in

void ImageSelectionController::showOpenPanel(QWidget* parent) {
    const QString folder =
        m_defaults.stringForKey(QStringLiteral("ImageSelectionDefaultFolder")).value_or(QString());
    const QStringList paths = platform::FilePanels::openFiles(
        tr_("Select bracketed photos"), tr_("Select"), _types4OpenPanel, folder, parent);
    if (paths.isEmpty()) return;
    addPhotosWithPath(paths);
    showSourceList();
}

void ImageSelectionController::clickRestart(QWidget* parent) {
    resetImageSelection();
    showOpenPanel(parent);
}

QStringList ImageSelectionController::acceptedDropPaths(const QList<QUrl>& urls) const {
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) return {};
        const QString path = url.toLocalFile();
        const QString name = QFileInfo(path).fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0 || !_types4OpenPanel.contains(name.mid(dot + 1), Qt::CaseSensitive)) return {};
        paths << path;
    }
    return paths;
}

Qt::DropAction ImageSelectionController::dropOperation(Qt::DropActions allowed) {
    if (allowed & Qt::LinkAction) return Qt::LinkAction;
    if (allowed & Qt::CopyAction) return Qt::CopyAction;
    return Qt::IgnoreAction;
}

void ImageSelectionController::performDrop(const QStringList& paths) {
    addPhotosWithPath(paths);
    showSourceList();
}

void ImageSelectionController::receiveDraggedFilesToIconNotif(
    const platform::Notification& notification) {
    addPhotosWithPath(notification.userInfo.value(QStringLiteral("draggedFiles")).toStringList());
    showSourceList();
}

void ImageSelectionController::setStatus(const QString& text, bool drawNow) {
    m_statusText = text;
    if (drawNow) emit statusShownNow();
}

int ImageSelectionController::addPhotosWithPath(const QStringList& paths) {
    if (paths.isEmpty()) return 0;
    // The job of this window reloads its photos from the list after Next: a batch arriving
    // meanwhile waits for the job to end instead of changing the list under it.
    if (_duringProcessAndSave) {
        m_waiting << paths;
        setStatus(tr_("Waiting for the current job to end before adding photos..."), true);
        emit stateChanged();
        return -1;
    }
    const int listed = int(_sources.size());
    if (listed >= kMaxPhotos) {
        platform::Alerts::run(tr_("Error"), tr_(kMaxPhotosMessage), {tr_("OK")});
        return 0;
    }
    QStringList batch = paths;
    if (listed + batch.size() > kMaxPhotos) {
        platform::Alerts::run(tr_("Information"), tr_(kMaxPhotosMessage), {tr_("OK")});
        batch = batch.mid(0, kMaxPhotos - listed);
    }

    SourceBatch probed;
    if (checkSourceAndGetInfo(batch, probed) < 0) return 0;

    const int tabBefore = m_currentTab;
    m_currentTab = 1;
    setStatus(tr_("Generating thumbnails..."), true);
    const int failed = getThumbnail(probed);
    setStatus(QString(), true);
    if (failed >= 0) {
        // A set is its photos together: a batch with a photo that cannot be shown is not
        // listed at all, and the list stays as it was.
        m_currentTab = tabBefore;
        platform::logFormat("step1", "batch of %d refused at photo %d: no thumbnail",
                            int(batch.size()), failed + 1);
        platform::Alerts::run(
            tr_("Error"),
            tr_("Could not read %@\r\n")
                .replace(QStringLiteral("%@"), QFileInfo(batch[failed]).fileName()),
            {tr_("OK")});
        emit stateChanged();
        return 0;
    }
    listBatch(probed);
    platform::logFormat("step1", "listed %d photos, thumbnails %d x %d with %d samples",
                        int(_sources.size()), _wThumbImage, _hThumbImage, _sppThumbImage);
    emit stateChanged();
    return int(probed.photos.size());
}

void ImageSelectionController::listBatch(const SourceBatch& batch) {
    if (batch.photos.isEmpty()) return;
    _reference = batch.reference;
    _wOrigImage = _reference.width;
    _hOrigImage = _reference.height;
    _sppOrigImage = _reference.spp;
    _bpsOrigImage = _reference.bps;
    // The merge takes EXIF exposures only when every listed photo has one.
    _exifFound = batch.listWasEmpty ? batch.exposureFlag : (_exifFound && batch.exposureFlag);
    _wThumbImage = batch.wThumb;
    _hThumbImage = batch.hThumb;
    _sppThumbImage = batch.sppThumb;
    setCurImage(_wThumbImage, _hThumbImage, _sppThumbImage, 8);
    _sources << batch.photos;
}

// ----- Thumbnails

bool ImageSelectionController::embeddedThumbnail(const QString& path, const QByteArray& exifBuf,
                                                 int orientation, QSize photo, QByteArray& pixels,
                                                 int& width, int& height, int& spp) const {
    ExifBuf buf{};
    std::memcpy(&buf, exifBuf.constData(), std::min<size_t>(sizeof buf, size_t(exifBuf.size())));
    // Position and length come from the file: both are checked against the file's real size
    // and the decoder's limit before anything is read or allocated.
    const int64_t position = buf.words[kExifWordThumbnailPosition];
    const int64_t length = buf.words[kExifWordThumbnailLength];
    if (position <= 0 || length <= 32 || uint64_t(length) > kMaxThumbnailBytes) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (position + length > file.size() || !file.seek(position)) return false;
    const QByteArray bytes = file.read(length);
    if (bytes.size() != length) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (data[0] != 0xFF || data[1] != 0xD8 || data[length - 2] != 0xFF || data[length - 1] != 0xD9)
        return false;
    int w = 0, h = 0, c = 0;
    if (lvread_jpg_thumbnail(data, size_t(length), 1, &w, &h, &c, 0, nullptr) <= 0) return false;
    if (w < 2 || h < 2 || (c != 1 && c != 3)) return false;
    const uint64_t bytesOut = uint64_t(w) * uint64_t(h) * uint64_t(c);
    if (bytesOut > kMaxThumbnailBytes) return false;
    QByteArray decoded(qsizetype(bytesOut), Qt::Uninitialized);
    int trimmedH = h;
    if (lvread_jpg_thumbnail(data, size_t(length), 2, &w, &trimmedH, &c, 0,
                             reinterpret_cast<uint8_t*>(decoded.data())) <= 0)
        return false;
    if (trimmedH > 0 && trimmedH < h) h = trimmedH;
    if (h < 2) return false;

    // Turned by its photo's own code, as the photo itself is on loading.
    const bool quarter = lv_app_internal::swaps_sides(orientation);
    const int uw = quarter ? h : w, uh = quarter ? w : h;
    // A thumbnail of the other shape than its upright photo is not this photo's picture.
    const bool photoLandscape = photo.width() >= photo.height();
    if (photo.width() > 0 && photo.height() > 0 && photo.width() != photo.height() && uw != uh &&
        (uw > uh) != photoLandscape)
        return false;
    QByteArray upright(qsizetype(size_t(uw) * size_t(uh) * size_t(c)), Qt::Uninitialized);
    if (upright_8bit(orientation, w, h, c, reinterpret_cast<const uint8_t*>(decoded.constData()),
                     reinterpret_cast<uint8_t*>(upright.data())) <= 0)
        return false;
    pixels = upright;
    width = uw;
    height = uh;
    spp = c;
    return true;
}

int ImageSelectionController::getThumbnail(SourceBatch& batch) const {
    // The list's thumbnail size: its own, or for an empty list the one its first photo gives.
    int wList = batch.listWasEmpty ? 0 : _wThumbImage;
    int hList = batch.listWasEmpty ? 0 : _hThumbImage;
    int sppList = batch.listWasEmpty ? 0 : _sppThumbImage;
    const QSize upright(batch.reference.width, batch.reference.height);
    for (int i = 0; i < batch.photos.size(); ++i) {
        SourcePhoto& record = batch.photos[i];
        if (determineTypeFichier(record.path) <= 0) return i;

        QByteArray pixels;
        int w = 0, h = 0, spp = 0;
        // An embedded thumbnail stands for its photo only with the samples the photo loads with
        // (a grey photo may carry a colour one); otherwise the photo itself is decoded.
        if (!embeddedThumbnail(record.path, record.metadata, record.orientation, upright, pixels, w,
                               h, spp) ||
            spp != batch.reference.loadedSpp) {
            // The loader gives the photo upright already.
            const QVariantMap photo = getImageData(record.path, 1);
            w = photo.value(QStringLiteral("wImage")).toInt();
            h = photo.value(QStringLiteral("hImage")).toInt();
            spp = photo.value(QStringLiteral("sppImage")).toInt();
            pixels = photo.value(QStringLiteral("imageBufData")).toByteArray();
            if (w < 1 || h < 1 || (spp != 1 && spp != 3) ||
                uint64_t(pixels.size()) != uint64_t(w) * uint64_t(h) * uint64_t(spp))
                return i;
        }
        const auto* src = reinterpret_cast<const uint8_t*>(pixels.constData());
        QVariantMap histo = lv_app::histogramEntry(lv_app::luminanceHistogram(src, w, h, spp));

        if (wList == 0 || hList == 0) {
            const QSize size = lv_app::thumbnailListSize(w, h, false);
            wList = size.width();
            hList = size.height();
            sppList = spp;
        } else if (spp != sppList) {
            return i;
        }
        QByteArray thumb;
        if (w == wList && h == hList) {
            thumb = pixels;
        } else {
            thumb = QByteArray(qsizetype(size_t(wList) * size_t(hList) * size_t(spp)),
                               Qt::Uninitialized);
            if (lv_downsample(w, h, w * spp, wList, hList, wList * spp, spp, 8, src,
                              thumb.data()) <= 0)
                return i;
        }
        record.thumbnail = thumb;
        record.histo = std::move(histo);
    }
    batch.wThumb = wList;
    batch.hThumb = hList;
    batch.sppThumb = sppList;
    return -1;
}

void ImageSelectionController::showSourceList() {
    if (_sources.isEmpty()) return;
    emit listChanged();
    showResultAndNext(anyChecked(_sources));
}

// ----- Check boxes, counts and buttons

void ImageSelectionController::thumbnailCheckboxClickedNotif(
    const platform::Notification& notification) {
    if (notification.userInfo.isEmpty()) return;
    bool ok = false;
    const int index = notification.userInfo.value(QStringLiteral("ThumbIndex")).toInt(&ok);
    if (ok) handleChangedStateAtIndex(index);
}

void ImageSelectionController::handleChangedStateAtIndex(int index) {
    if (index < 0 || index >= _sources.size() || _duringProcessAndSave) return;
    int& box = _sources[index].checkbox;
    const bool wasOn = box == 1;
    box = 1 - box;
    showResultAndNext(!(wasOn && !anyChecked(_sources)));
}

void ImageSelectionController::clickCheckBox(int index) {
    if (index < 0 || index >= _sources.size() || _duringProcessAndSave) return;
    _sources[index].checkbox = 1 - _sources[index].checkbox;
    emit stateChanged();
}

int ImageSelectionController::imageCount() const {
    const bool exclusionCounts = _sources.size() > 1;
    int count = 0, checked = 0;
    for (const SourcePhoto& photo : _sources) {
        if (photo.checkbox != 1) continue;
        const bool excluded = exclusionCounts && checked < _excludedPhotos.size() &&
                              _excludedPhotos[checked].toInt() != -1;
        ++checked;
        if (!excluded) ++count;
    }
    return count;
}

void ImageSelectionController::showResultAndNext(bool shown) {
    m_resultShown = shown;
    emit stateChanged();
}

QString ImageSelectionController::restartTitle() const {
    return tr_(_sources.size() > 1 ? "Reset & Load Other Photos" : "Reset & Load Other Photo");
}

QString ImageSelectionController::nextTitle() const {
    return tr_(_sources.size() >= 2 ? "Next: Merge & Adjust" : "Next: Preview & Adjust");
}

void ImageSelectionController::resetImageSelection() {
    _sources.clear();
    _excludedPhotos.clear();
    m_reportShown = false;
    // The thumbnail shape goes with the list: the next set takes its own, as in a new window,
    // whatever job ends after this (its end puts the list's thumbnail shape back).
    _wCurImage = _hCurImage = _sppCurImage = _bpsCurImage = 0;
    _wThumbImage = _hThumbImage = _sppThumbImage = 0;
    _bpsOut = 8;
    m_currentTab = 0;
    emit listChanged();
    showResultAndNext(false);
}

void ImageSelectionController::setDuringProcessAndSave(int during) {
    _duringProcessAndSave = during;
    if (during) {
        emit stateChanged();
        return;
    }
    // The status line keeps what the job said last, unless it tells of batches waiting.
    if (!m_waiting.isEmpty()) setStatus(QString(), false);
    // The batches that waited, in the order they came; each one may itself be cut or refused.
    while (!m_waiting.isEmpty() && !_duringProcessAndSave) {
        const QStringList batch = m_waiting.takeFirst();
        addPhotosWithPath(batch);
        showSourceList();
    }
    emit stateChanged();
}
