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
    // The job of this window reloads its photos from these lists after Next: a batch arriving
    // meanwhile waits for the job to end instead of changing them under it.
    if (_duringProcessAndSave) {
        m_waiting << paths;
        setStatus(tr_("Waiting for the current job to end before adding photos..."), true);
        emit stateChanged();
        return -1;
    }
    const int listed = int(_sourcePath.size());
    if (listed >= kMaxPhotos) {
        platform::Alerts::run(tr_("Error"), tr_(kMaxPhotosMessage), {tr_("OK")});
        return 0;
    }
    QStringList batch = paths;
    if (listed + batch.size() > kMaxPhotos) {
        platform::Alerts::run(tr_("Information"), tr_(kMaxPhotosMessage), {tr_("OK")});
        batch = batch.mid(0, kMaxPhotos - listed);
    }

    const qsizetype metadataBefore = _sourceMetadata.size();
    if (checkSourceAndGetInfo(batch) < 0) return 0;

    m_currentTab = 1;
    setStatus(tr_("Generating thumbnails..."), true);
    const QVariantMap result = getThumbnail(batch);
    setStatus(QString(), true);

    const QVariantList thumbs = result.value(QStringLiteral("ThumbImageDataArr")).toList();
    const QVariantList histos = result.value(QStringLiteral("ThumbHistoArr")).toList();
    const int made = int(std::min(thumbs.size(), histos.size()));
    if (made > 0) {
        _wThumbImage = _wCurImage;
        _hThumbImage = _hCurImage;
        _sppThumbImage = _sppCurImage;
    }
    for (int i = 0; i < made; ++i) {
        _sourceThumbnail << thumbs[i].toByteArray();
        _sourceHisto << histos[i];
        _sourcePath << batch[i];
        _sourceCheckbox << 1;
    }
    // The probe appended an entry for every photo of the batch: the ones not listed go, so
    // that entry i of every list belongs to photo i.
    const qsizetype keep = metadataBefore + made;
    if (_sourceMetadata.size() > keep) _sourceMetadata.resize(keep);
    if (_sourceOrientation.size() > keep) _sourceOrientation.resize(keep);
    if (_sourcePath.isEmpty()) _wCurImage = _hCurImage = 0;

    platform::logFormat("step1", "listed %d photos, thumbnails %d x %d with %d samples",
                        int(_sourcePath.size()), _wCurImage, _hCurImage, _sppCurImage);

    const int failed = result.value(QStringLiteral("FailedIndex"), -1).toInt();
    if (failed >= 0 && failed < batch.size())
        platform::Alerts::run(
            tr_("Error"), tr_("Could not read %@\r\n").replace(QStringLiteral("%@"), batch[failed]),
            {tr_("OK")});
    emit stateChanged();
    return made;
}

// ----- Thumbnails

bool ImageSelectionController::embeddedThumbnail(const QString& path, const QByteArray& exifBuf,
                                                 int orientation, QByteArray& pixels, int& width,
                                                 int& height, int& spp) const {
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
    const bool photoLandscape = _wOrigImage >= _hOrigImage;
    if (_wOrigImage > 0 && _hOrigImage > 0 && _wOrigImage != _hOrigImage && uw != uh &&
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

QVariantMap ImageSelectionController::getThumbnail(const QStringList& paths) {
    QVariantList thumbs, histos;
    int failed = -1;
    const qsizetype first = _sourceMetadata.size() - paths.size();
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        const int type = determineTypeFichier(path);
        if (type <= 0) {
            failed = i;
            break;
        }
        const qsizetype entry = first + i;
        const QByteArray exifBuf = entry >= 0 && entry < _sourceMetadata.size()
                                       ? _sourceMetadata[entry].toByteArray()
                                       : QByteArray();
        const int orientation =
            entry >= 0 && entry < _sourceOrientation.size() ? _sourceOrientation[entry] : 1;

        QByteArray pixels;
        int w = 0, h = 0, spp = 0;
        if (!embeddedThumbnail(path, exifBuf, orientation, pixels, w, h, spp)) {
            // The loader gives the photo upright already.
            const QVariantMap photo = getImageData(path, 1);
            w = photo.value(QStringLiteral("wImage")).toInt();
            h = photo.value(QStringLiteral("hImage")).toInt();
            spp = photo.value(QStringLiteral("sppImage")).toInt();
            pixels = photo.value(QStringLiteral("imageBufData")).toByteArray();
            if (w < 1 || h < 1 || (spp != 1 && spp != 3) ||
                uint64_t(pixels.size()) != uint64_t(w) * uint64_t(h) * uint64_t(spp)) {
                failed = i;
                break;
            }
        }
        const auto* src = reinterpret_cast<const uint8_t*>(pixels.constData());
        const QVariantMap histo =
            lv_app::histogramEntry(lv_app::luminanceHistogram(src, w, h, spp));

        if (_wCurImage == 0 || _hCurImage == 0) {
            const QSize size = lv_app::thumbnailListSize(w, h, false);
            setCurImage(size.width(), size.height(), spp, 8);
        } else if (spp != _sppCurImage) {
            failed = i;
            break;
        }
        QByteArray thumb;
        if (w == _wCurImage && h == _hCurImage) {
            thumb = pixels;
        } else {
            thumb = QByteArray(qsizetype(size_t(_wCurImage) * size_t(_hCurImage) * size_t(spp)),
                               Qt::Uninitialized);
            if (lv_downsample(w, h, w * spp, _wCurImage, _hCurImage, _wCurImage * spp, spp, 8, src,
                              thumb.data()) <= 0) {
                failed = i;
                break;
            }
        }
        thumbs << thumb;
        histos << histo;
    }
    QVariantMap result;
    result.insert(QStringLiteral("ThumbImageDataArr"), thumbs);
    result.insert(QStringLiteral("ThumbHistoArr"), histos);
    result.insert(QStringLiteral("FailedIndex"), failed);
    return result;
}

void ImageSelectionController::showSourceList() {
    if (_sourceCheckbox.isEmpty()) return;
    emit listChanged();
    showResultAndNext(_sourceCheckbox.contains(1));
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
    if (index < 0 || index >= _sourceCheckbox.size() || _duringProcessAndSave) return;
    const bool wasOn = _sourceCheckbox[index] == 1;
    _sourceCheckbox[index] = 1 - _sourceCheckbox[index];
    showResultAndNext(!(wasOn && !_sourceCheckbox.contains(1)));
}

void ImageSelectionController::clickCheckBox(int index) {
    if (index < 0 || index >= _sourceCheckbox.size() || _duringProcessAndSave) return;
    _sourceCheckbox[index] = 1 - _sourceCheckbox[index];
    emit stateChanged();
}

int ImageSelectionController::imageCount() const {
    const bool exclusionCounts = _sourcePath.size() > 1;
    int count = 0, checked = 0;
    for (int state : _sourceCheckbox) {
        if (state != 1) continue;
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
    return tr_(_sourcePath.size() > 1 ? "Reset & Load Other Photos" : "Reset & Load Other Photo");
}

QString ImageSelectionController::nextTitle() const {
    return tr_(_sourcePath.size() >= 2 ? "Next: Merge & Adjust" : "Next: Preview & Adjust");
}

void ImageSelectionController::resetImageSelection() {
    _sourcePath.clear();
    _sourceCheckbox.clear();
    _sourceThumbnail.clear();
    _sourceHisto.clear();
    _sourceMetadata.clear();
    _sourceOrientation.clear();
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
