// The step-2 window's preview: showing the controller's renders with the refresh indicator, the
// preview switch, the zoom buttons, and the layout of the preview area when the window is
// resized.
//
// Layout, in the preview area's own coordinates (Qt's, y down), from the scroll area's frame as
// laid out, R0 = (x0, y0, w0, h0), and the room the area gained, dW x dH: a picture larger than
// R0 takes as much of the gained room as it needs, centred in the rest; a smaller one gets a
// scroll area of its own size, centred. The zoom buttons keep their gap and move by half the
// gained width, so they stay over the middle-right of the picture.
#include <algorithm>

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "adjust/adjustment_window.h"
#include "adjust/control_images.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "platform/bundle.h"

void AdjustmentWindow::showRefreshIndicator(bool shown) {
    // Shown while a request waits for its picture, also after a synchronous render returns
    // when the render thread still works on it; a continuous render shows none.
    if (!shown && m_controller.refreshIndicated()) return;
    m_txtRefresh->setVisible(shown);
    // Painted at once: a render on the GUI thread blocks the event loop.
    m_txtRefresh->repaint();
}

void AdjustmentWindow::changeBasePreviewSizeTo(int level) {
    m_controller.changeBasePreviewSizeTo(level);
    showRefreshIndicator(true);
    refreshPreview();
    showRefreshIndicator(false);
    const QSize size = m_controller.previewSize();
    if (size.isValid()) m_previewImage->setFixedSize(size);
    adjustScrollPreview();
    m_scrollPreview->verticalScrollBar()->setValue(0);
}

void AdjustmentWindow::refreshPreview(bool continuous) {
    if (m_controller.settingValuesDico().isEmpty() || !m_controller.previewOn()) return;
    if (m_controller.presetType() == 0 && !m_controller.presetsDeselected()) deselectPreset();
    showPreviewPicture(m_controller.refreshPreview(continuous));
}

void AdjustmentWindow::refreshFromControlChange(bool sliding) {
    m_controller.leavePresets();
    if (sliding) {
        // A slider followed while it moves: no indicator, on either render path.
        refreshPreview(true);
        return;
    }
    showRefreshIndicator(true);
    refreshPreview();
    refreshPresetSelections();
    showRefreshIndicator(false);
}

void AdjustmentWindow::refreshPresetSelections() {
    const QString& name = m_controller.curPresetName();
    int index = name.isEmpty() ? -1 : m_cmbPreset->findText(name, Qt::MatchExactly);
    if (index < 0)
        index = m_cmbPreset->findText(platform::localizedString(QStringLiteral("none")),
                                      Qt::MatchExactly);
    if (index >= 0) m_cmbPreset->setCurrentIndex(index);
}

void AdjustmentWindow::setPreviewState(QAbstractButton* sender) {
    const bool on = sender && sender->isChecked();
    {
        const QSignalBlocker quietBox(m_chkPreview);
        const QSignalBlocker quietTwin(m_btxPreview);
        m_chkPreview->setChecked(on);
        m_btxPreview->setChecked(on);
    }
    enableSettings(on);
    // Switching on enables both zoom buttons whatever the level; their images still tell.
    showPreviewPicture(m_controller.setPreviewState(on));
}

void AdjustmentWindow::clickZoomMinus() {
    changeBasePreviewSizeTo(m_controller.clickZoomMinus());
    activationZoomButtons();
}

void AdjustmentWindow::clickZoomPlus() {
    changeBasePreviewSizeTo(m_controller.clickZoomPlus());
    activationZoomButtons();
}

void AdjustmentWindow::setZoomButtonImage(QPushButton* button, const QString& name) {
    if (button->property("imageName").toString() == name) return;
    button->setProperty("imageName", name);
    QIcon icon;
    if (const QImage* image = adjust::controlImage(name)) {
        icon.addPixmap(QPixmap::fromImage(*image), QIcon::Normal);
        // Disabled (the preview switched off) the button shows its "Off" image, which is
        // dimmed already, rather than the style's own dimming of the "On" one.
        QString off = name;
        off.replace(QLatin1String("On"), QLatin1String("Off"));
        if (const QImage* dimmed = adjust::controlImage(off))
            icon.addPixmap(QPixmap::fromImage(*dimmed), QIcon::Disabled);
    }
    button->setIcon(icon);
    button->setText(icon.isNull()
                        ? (name.startsWith(QLatin1String("ZoomPlus")) ? QStringLiteral("+")
                                                                      : QStringLiteral("\u2212"))
                        : QString());
}

void AdjustmentWindow::activationZoomButtons() {
    const bool minus = m_controller.zoomMinusEnabled();
    const bool plus = m_controller.zoomPlusEnabled();
    setZoomButtonImage(m_btnZoomMinus,
                       minus ? QStringLiteral("ZoomMinusOn") : QStringLiteral("ZoomMinusOff"));
    m_btnZoomMinus->setEnabled(minus);
    setZoomButtonImage(m_btnZoomPlus,
                       plus ? QStringLiteral("ZoomPlusOn") : QStringLiteral("ZoomPlusOff"));
    m_btnZoomPlus->setEnabled(plus);
}

void AdjustmentWindow::userResizedWindow() {
    m_scrollThumbnails->setVerticalScrollBarPolicy(
        m_scrollThumbnails->height() < m_boxThumbnails->height() ? Qt::ScrollBarAlwaysOn
                                                                 : Qt::ScrollBarAlwaysOff);
    adjustScrollPreview();
    repositionButtons();
}

void AdjustmentWindow::adjustScrollPreview() {
    const QRect r0 = m_initScrollPreviewRect;
    if (!r0.isValid()) return;
    // The room the preview area gained over its laid-out size; a hidden thumbnail column
    // hands its width to the area through the layout.
    const float dW = float(m_previewArea->width() - (r0.x() + r0.width()));
    const float dH = float(m_previewArea->height() - (r0.y() + r0.height()));
    const QSize image = m_previewImage->size();
    float x = float(r0.x()), y = float(r0.y()), w = float(r0.width()), h = float(r0.height());
    if (dW > 0) {
        const float e = float(image.width() - r0.width());
        if (e > dW) {
            w += dW;
        } else {
            w += e;
            x += (dW - e) / 2;
        }
    }
    if (dH >= 0) {
        const float e = float(image.height() - r0.height());
        if (e > dH) {
            h += dH;
        } else {
            h += e;
            y += (dH - e) / 2;
        }
    }
    if (image.width() < r0.width()) {
        w = float(image.width());
        x = float(r0.x()) + (std::max(dW, 0.0f) + float(r0.width()) - w) / 2;
    }
    if (image.height() < r0.height()) {
        h = float(image.height());
        y = float(r0.y()) + (std::max(dH, 0.0f) + float(r0.height()) - h) / 2;
    }
    m_scrollPreview->setGeometry(int(x), int(y), std::max(int(w), 1), std::max(int(h), 1));
    // The window's minimum size stays the laid-out one: following the scroll area's right
    // edge would keep a window widened over a large picture from ever narrowing again.
    m_txtRefresh->raise();
}

void AdjustmentWindow::repositionButtons() {
    const QRect r0 = m_initScrollPreviewRect;
    if (!r0.isValid()) return;
    const float dW = float(m_previewArea->width() - (r0.x() + r0.width()));
    const float c = (float(r0.x()) + float(r0.width()) / 2) + float(r0.width()) / 6;
    const int gap = m_btnZoomPlus->x() - m_btnZoomMinus->x();
    m_btnZoomPlus->move(int(c + dW / 2), m_btnZoomPlus->y());
    m_btnZoomMinus->move(int((c - float(gap)) + dW / 2), m_btnZoomMinus->y());
    m_btnZoomMinus->raise();
    m_btnZoomPlus->raise();
}

void AdjustmentWindow::showPreviewPicture(const QImage& picture) {
    if (picture.isNull()) return;
    m_previewPicture = picture;
    m_previewImage->setPixmap(QPixmap::fromImage(picture));
}

QImage AdjustmentWindow::previewPicture() const {
    return m_previewPicture;
}
