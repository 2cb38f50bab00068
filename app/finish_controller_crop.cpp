// FinishController's crop and output size. The user draws a rectangle on the picture view
// (free or held at 4:3) with the crop tool on; Apply cuts the 8-bit step-3 image (and the HSL
// map with it) at once, and Save cuts the full-size image to the same pixels before the loop
// ends. The size menu offers the full size, the half size and the low-resolution sizes the
// step-3 image reaches, and follows the image through a crop and its undo. The chosen size is
// kept by its kind (full, half, or a low-resolution long side), not by its place in the menu,
// which holds other sizes on another picture or after a crop.
//
// A crop counts as applied only once its pixels are cut: the applied rectangle and the pending
// full-size crop are set after the cut succeeds, so that a step-3 crop refused for want of
// memory neither shows Undo nor crops the saved picture, and a full-size crop that fails stops
// Save with an alert rather than saving the picture uncropped.
#include <algorithm>
#include <cmath>

#include "adjust/window_helpers.h"
#include "app/finish_controller.h"
#include "objects/app/lv_hdr_image_document.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"

namespace {

using adjust::key;
using adjust::tr_;

}  // namespace

void FinishController::setUpCropAndSize() {
    populateSaveSizeMenu(true);
    const QVariantMap stored =
        m_defaults.dictionaryForKey(key(kLastCropAndSavingSizeOptions)).value_or(QVariantMap());
    m_saveSizeType = lv_app::storedSaveSizeType(stored);
    m_saveSizeSelected =
        lv_app::saveSizeIndexFor(lv_app::saveSizeEntries(_wOrig, _hOrig), m_saveSizeType);
    // The 4:3 box is on at every opening, whatever was stored at the last save.
    updateCropFixedRatioTo(true);
    updateSaveRatio();
    if (m_cropView && !m_cropObserver) {
        QPointer<FinishController> self(this);
        m_cropObserver = m_centre.addObserver(
            key(kCropRectangleDrawn), m_cropView->notificationSender(),
            platform::Delivery::GuiThread, [self](const platform::Notification& note) {
                if (self) self->cropRectangleDrawn(note);
            });
    }
}

// ----- The crop tool

void FinishController::clickToolCrop() {
    m_cropToolOn = true;
    m_toolsTab = 1;
    showContrastOptions(false);
    if (m_cropView) {
        m_cropView->setToolType(1);
        m_cropView->resetCursorRects();
    }
    _zoom = _initialZoom;
    changeZoomTo(int(_initialZoom * 100.0f));
    handleActivationControls(false);
}

void FinishController::resetCrop() {
    _cropRectPath.reset();
    m_cropToolOn = false;
    if (m_cropView) {
        m_cropView->setToolType(0);
        m_cropView->dropCropRectangle();
        m_cropView->setPointerTracking(false);
        m_cropView->resetCursorRects();
    }
    m_pointerTracking = false;
    _prevAreaType = 0;
    m_cropApplyEnabled = false;
    m_toolsTab = 0;
    handleActivationControls(true);
}

void FinishController::clickCropApply() {
    const bool cropped = cropImage(false);
    if (cropped) _isCropped = true;
    resetCrop();
    if (cropped) handleActivationUndoCrop(true);
    updateSaveRatio();
}

void FinishController::clickCropUndo() {
    if (!_isCropped) return;
    if (!updateInputImageForProcess(true)) return;
    _rectAppliedCrop = QRect();
    if (_lvHdrImageDoc) _lvHdrImageDoc->setHslMap(QByteArray());
    // The adjusted preview was of the crop; the refresh below makes one of the whole picture.
    _previewImageData = QByteArray();
    populateSaveSizeMenu(false);
    fitZoomTo(_initialZoom);
    _isCropped = false;
    if (hasUsedSharpenOrContrast()) refreshKeepingMenus();
    handleActivationUndoCrop(false);
    updateSaveRatio();
}

void FinishController::handleActivationControls(bool enable) {
    m_adjustmentControlsEnabled = enable;
    m_cropToolEnabled = enable;
    emit controlsChanged();
}

void FinishController::handleActivationUndoCrop(bool show) {
    m_cropUndoShown = show;
    m_cropToolEnabled = !show;
    emit controlsChanged();
}

void FinishController::updateCropFixedRatioTo(bool fixed) {
    m_cropFixedRatio = fixed;
    // Set first: the view may refit its rectangle and announce it before this returns.
    if (m_cropView) m_cropView->setCropRatio(fixed ? kCropRatio43 : 0.0f);
    emit controlsChanged();
}

void FinishController::cropRectangleDrawn(const platform::Notification& note) {
    const QVariant rect = note.userInfo.value(QStringLiteral("cropRectPath"));
    if (rect.typeId() != QMetaType::QRectF) return;
    _cropRectPath = rect.toRectF();
    m_pointerTracking = true;
    if (m_cropView) m_cropView->setPointerTracking(true);
    m_cropApplyEnabled = true;
    emit controlsChanged();
}

void FinishController::mouseMoved(const QPointF& viewPoint) {
    if (!_cropRectPath) return;
    const int code = lv_app::cropAreaCodeAt(
        *_cropRectPath, viewPoint, float(m_imageViewSize.width()), float(m_imageViewSize.height()));
    if (m_cropView) {
        m_cropView->setAreaType(code);
        if (code != _prevAreaType) m_cropView->resetCursorRects();
    }
    _prevAreaType = code;
}

// ----- The crop

void FinishController::fitZoomTo(float zoom) {
    // A crop smaller than the view is drawn at 100 %, as a small picture is (fit).
    _zoom = std::min(zoom, 1.0f);
    m_zoomSliderDefault = _zoom * 100.0f;
    m_zoomSliderMin = _zoom * 75.0f;
    changeZoomTo(int(_zoom * 100.0f));
}

bool FinishController::cropImage(bool fullSize) {
    if (fullSize) {
        if (!_lvHdrImageDoc || _rectAppliedCrop.width() < 5 || _rectAppliedCrop.height() < 5)
            return false;
        // The full-size geometry is the document's: the members describe the cropped step-3
        // image by now, so a document without its keys cannot be cropped.
        const QVariantMap g = _lvHdrImageDoc->getLVImageInfosDico();
        const char* const needed[] = {LVHdrImageDocument::kWidthFullRes,
                                      LVHdrImageDocument::kHeightFullRes,
                                      LVHdrImageDocument::kRowFullRes};
        for (const char* k : needed)
            if (!g.contains(key(k))) return false;
        const int width = g.value(key(LVHdrImageDocument::kWidthFullRes)).toInt();
        const int height = g.value(key(LVHdrImageDocument::kHeightFullRes)).toInt();
        const int row = g.value(key(LVHdrImageDocument::kRowFullRes)).toInt();
        const lv_app::CropPixels crop{_rectAppliedCrop.x(), _rectAppliedCrop.y(),
                                      _rectAppliedCrop.width(), _rectAppliedCrop.height()};
        const QByteArray cut = lv_app::cropInterleaved(_lvHdrImageDoc->getFinalImageFullRes(),
                                                       width, height, _spp, row, _bpsOrig, crop);
        if (cut.isNull()) return false;
        _wOrig = crop.width;
        _hOrig = crop.height;
        _rowStride = crop.width * _spp;
        // The cut's rows are packed, so the row length changes with the width.
        _lvHdrImageDoc->setLVImageInfosFrom(
            {{key(LVHdrImageDocument::kWidthFullRes), crop.width},
             {key(LVHdrImageDocument::kHeightFullRes), crop.height},
             {key(LVHdrImageDocument::kRowFullRes), crop.width * _spp}});
        _lvHdrImageDoc->setFinalImageFullRes(cut);
        _isCropped = false;
        return true;
    }

    if (!_cropRectPath) return false;
    // Above 100 % the view shows the picture at one point a pixel (zoomImage), so that is the
    // scale of the rectangle drawn on it.
    const std::optional<lv_app::CropPixels> crop = lv_app::cropPixelsForViewRect(
        *_cropRectPath, float(m_imageViewSize.height()), std::min(_zoom, 1.0f), _wOrig, _hOrig);
    if (!crop) return false;
    const QByteArray cut =
        lv_app::cropInterleaved(_inputImageForProcess, _wOrig, _hOrig, _spp, _rowStride, 8, *crop);
    if (cut.isNull()) return false;
    if (_lvHdrImageDoc && !_lvHdrImageDoc->getHslMap().isEmpty()) {
        // A map that cannot be cut is dropped: the next refresh makes one of the crop's size.
        _lvHdrImageDoc->setHslMap(lv_app::cropInterleaved(_lvHdrImageDoc->getHslMap(), _wOrig,
                                                          _hOrig, 3, 3 * _wOrig, 8, *crop));
    }
    _rectAppliedCrop = QRect(crop->x, crop->y, crop->width, crop->height);
    _wOrig = crop->width;
    _hOrig = crop->height;
    _rowStride = crop->width * _spp;
    populateSaveSizeMenu(false);
    _inputImageForProcess = cut;
    _previewImageData = QByteArray();
    if (hasUsedSharpenOrContrast())
        refreshKeepingMenus();
    else
        _previewImageData = cut;
    // The crop fills the view's width (or height) as the whole picture did.
    const QSize frame = m_imageViewSize;
    fitZoomTo(crop->height < crop->width ? float(frame.width()) / float(crop->width)
                                         : float(frame.height()) / float(crop->height));
    return true;
}

bool FinishController::applyCropForSave() {
    if (_isCropped && !cropImage(true)) {
        platform::Alerts::run(tr_("Error"),
                              tr_("The picture could not be cropped, so it was not saved. Try "
                                  "again, or undo the crop to save the whole picture."),
                              {tr_("OK")});
        return false;
    }
    m_defaults.setDictionary(key(kLastCropAndSavingSizeOptions),
                             {{QStringLiteral("CropWithRatio43State"), m_cropFixedRatio ? 1 : 0},
                              {QStringLiteral("SavingSizeType"), m_saveSizeType}});
    return true;
}

// ----- Output size

void FinishController::setSaveRatio(int index) {
    if (index >= 0 && index < int(m_saveSizeMenu.size())) {
        m_saveSizeSelected = index;
        m_saveSizeType = lv_app::saveSizeTypeOf(lv_app::saveSizeEntries(_wOrig, _hOrig), index);
    }
    updateSaveRatio();
}

void FinishController::updateSaveRatio() {
    m_noteRatioHidden = true;
    emit controlsChanged();
}

QVariantMap FinishController::loResWithAndHeight() const {
    return lv_app::loResWithAndHeight(_wOrig, _hOrig);
}

void FinishController::populateSaveSizeMenu(bool firstFill) {
    const std::vector<lv_app::SaveSizeEntry> entries = lv_app::saveSizeEntries(_wOrig, _hOrig);
    m_saveSizeMenu.clear();
    for (const lv_app::SaveSizeEntry& entry : entries)
        m_saveSizeMenu << entry.title();
    if (firstFill) m_saveSizeType = lv_app::kSaveSizeFull;
    // The chosen kind outlives the entry that showed it: after a crop that the chosen size no
    // longer fits, Undo brings that size back.
    m_saveSizeSelected = lv_app::saveSizeIndexFor(entries, m_saveSizeType);
    emit controlsChanged();
}

QVariantMap FinishController::sizeForSaving() const {
    if (m_saveSizeSelected < 0 || m_saveSizeSelected >= int(m_saveSizeMenu.size())) return {};
    return lv_app::sizeForSavingTitle(m_saveSizeMenu.at(m_saveSizeSelected), _wOrig, _hOrig);
}
