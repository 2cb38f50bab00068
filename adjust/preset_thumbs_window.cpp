// The preset pictures in the step-2 window: starting the batch from the column's views, taking
// its pictures and its end on the GUI thread, and showing or hiding the column.
//
// Only the GUI thread changes the batch counter, the close request and the views; the batch
// gets copies of what it reads (see preset_thumbs.h) and is stopped and joined when the
// controller goes, so nothing it posts can reach a freed controller or window.
#include <algorithm>
#include <cmath>
#include <system_error>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>

#include "adjust/adjustment_window.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumb_view.h"
#include "adjust/preset_thumbs.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/image_dims.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/display_image.h"

namespace {

// The batch's threads: its pictures are small, so more threads hardly shorten it (2 do the
// 42 pictures as fast as 8), while they take the processors from the preview that the user
// is watching render at the same time. The pictures do not depend on the count.
constexpr int kBatchThreads = 2;

// A side of the largest preview as the batch reads it: damage gives 0, which ends the batch.
int previewSide(double v) {
    return std::isfinite(v) && v >= 0 && v <= 1.0e6 ? int(v) : 0;
}

}  // namespace

// The controller's side.

void ImageAdjustmentController::setNeedToClose(bool value) {
    m_needToClose = value;
    if (value && m_thumbBatch) m_thumbBatch->requestStop();
}

void ImageAdjustmentController::setThumbProcessor(adjust::HdrProcessFn process) {
    m_thumbProcess = std::move(process);
}

bool ImageAdjustmentController::startThumbnailBatch(
    std::vector<adjust::PresetThumbJob::Preset> presets) {
    if (m_thumbRefreshingInProgress == 10) return false;
    // The thread of a batch that has ended.
    m_thumbBatch.reset();
    adjust::PresetThumbJob job = presetThumbJob(std::move(presets));
    const QSize calcul = adjust::presetThumbCalculSize(job.w0, job.h0);
    m_wCalcul = calcul.width();
    m_hCalcul = calcul.height();
    m_thumbRefreshingInProgress += 10;
    adjust::HdrProcessFn process =
        m_thumbProcess ? m_thumbProcess : adjust::HdrProcessFn(hdr_process);
    try {
        m_thumbBatch = std::make_unique<adjust::PresetThumbBatch>(
            std::move(job), std::move(process), this,
            [this](adjust::PresetThumbPicture p) { presetThumbDelivered(p); },
            [this] { endCalculateThumbs(); });
    } catch (const std::system_error& e) {
        // No pictures, but the batch ends as one whose source cannot be had.
        platform::logFormat("step2", "preset pictures: no thread (%s)", e.what());
        QMetaObject::invokeMethod(
            this, [this] { endCalculateThumbs(); }, Qt::QueuedConnection);
    }
    return true;
}

adjust::PresetThumbJob ImageAdjustmentController::presetThumbJob(
    std::vector<adjust::PresetThumbJob::Preset> presets) const {
    adjust::PresetThumbJob job;
    job.presets = std::move(presets);
    for (adjust::PresetThumbJob::Preset& p : job.presets)
        p.record = QByteArray(p.record.constData(), p.record.size());
    job.w0 = previewSide(m_biggestPreviewDim.width());
    job.h0 = previewSide(m_biggestPreviewDim.height());
    job.fullSize = m_origImageDim.toSize();
    const std::optional<ImageDimsRecord> dims = image_dims_from_data(m_imageDimsData);
    job.spp = dims ? dims->samplesPerPixel : 0;
    job.photoCount = m_imageCount;
    job.threads = std::min(m_nbProc, kBatchThreads);
    job.hdrImage = m_hdrImageBuf;
    job.photos = m_alignedPhotosBuf;
    if (fusionUsesGhostMask()) {
        job.ghostMask = m_ghostMaskBuf;
        job.referencePhoto = Fusion::referencePhoto(m_selectedMetadata, m_imageCount);
    }
    return job;
}

void ImageAdjustmentController::presetThumbDelivered(const adjust::PresetThumbPicture& picture) {
    if (!m_window) return;
    const QImage shown = platform::imageForDisplay(
        reinterpret_cast<const uchar*>(picture.pixels.constData()), picture.width, picture.height,
        picture.spp, qsizetype(picture.width) * picture.spp, m_colorSyncProfileData);
    if (!shown.isNull()) m_window->setPresetPicture(picture.index, shown);
}

void ImageAdjustmentController::endCalculateThumbs() {
    m_thumbRefreshingInProgress = std::max(0, m_thumbRefreshingInProgress - 10);
    if (m_window) m_window->endCalculateThumbs();
}

bool ImageAdjustmentController::waitForThumbnails(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (m_thumbRefreshingInProgress > 0) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (m_thumbRefreshingInProgress > 0) QThread::msleep(1);
    }
    return true;
}

// The window's side.

void AdjustmentWindow::setPresetPicture(size_t index, const QImage& picture) {
    if (index >= m_factoryViewArr.size() || !m_factoryViewArr[index].view) return;
    m_factoryViewArr[index].view->setPicture(picture);
}

void AdjustmentWindow::endCalculateThumbs() {
    if (m_controller.needToClose() && m_controller.isThumbRefreshingInProgress() == 0) {
        close();
        return;
    }
    showPresetList();
    if (!m_controller.curPresetName().isEmpty())
        highlightPresetMatrixAndThumbFor(m_controller.curPresetName());
}

void AdjustmentWindow::showThumbnails(bool show) {
    m_controller.defaults().setInteger(QStringLiteral("ShowPresetThumbnails"), show ? 1 : 0);
    auto* separator = findChild<QWidget*>(QStringLiteral("horizLineThumbs"));
    if (m_scrollThumbnails->isHidden() != show) return;
    // The preview area keeps its size while the window gains or loses the column (and the
    // spacing before it), and the zoom buttons over it their places: every other part of a
    // row has a fixed width, so the window's narrowest width is then the one to take.
    m_previewArea->setFixedSize(m_previewArea->size());
    m_scrollThumbnails->setVisible(show);
    if (separator) separator->setVisible(show);
    layout()->invalidate();
    layout()->activate();
    resize(layout()->totalMinimumSize().width(), height());
    layout()->activate();
    m_previewArea->setMinimumSize(kPreviewWidth, kPreviewHeight);
    m_previewArea->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    update();
}

void AdjustmentWindow::setShowThumbnails(QAbstractButton* sender) {
    const bool on = sender && sender->isChecked();
    {
        const QSignalBlocker quietBox(m_chkShowThumbnails);
        const QSignalBlocker quietTwin(m_btxShowThumbnails);
        m_chkShowThumbnails->setChecked(on);
        m_btxShowThumbnails->setChecked(on);
    }
    showThumbnails(on);
}
