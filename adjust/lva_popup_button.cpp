// The dark pop-up: its bezel image stretched over the whole control (the image carries the
// arrow section on its right), then the current item's title after two blanks, left-aligned
// and vertically centred in what the arrow section leaves. The title is elided rather than cut
// when an item is longer than the control.
#include <optional>

#include <QAbstractItemView>
#include <QPainter>

#include "adjust/control_images.h"
#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"

LVAPopUpButton::LVAPopUpButton(QWidget* parent) : QComboBox(parent) {
    // The open list is dark like the bezel, with the selection in the system's blue.
    QPalette list = view()->palette();
    list.setColor(QPalette::Base, QColor(44, 44, 44));
    list.setColor(QPalette::Window, QColor(44, 44, 44));
    list.setColor(QPalette::Text, QColor(224, 224, 224));
    list.setColor(QPalette::WindowText, QColor(224, 224, 224));
    list.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    list.setColor(QPalette::Highlight, QColor(48, 110, 200));
    list.setColor(QPalette::HighlightedText, Qt::white);
    view()->setPalette(list);
}

void LVAPopUpButton::setLVAPopupType(int type) {
    m_type = type;
    update();
}

QString LVAPopUpButton::bezelImageName(int type) {
    switch (type) {
        case 132:
            return QStringLiteral("popup_132x22");
        case 150:
            return QStringLiteral("popup_150x22");
        case 195:
            return QStringLiteral("popup_195x26");
        case 240:
            return QStringLiteral("popup_240x26");
        default:
            return QStringLiteral("popup_150x17");
    }
}

void LVAPopUpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    adjust::drawControlImage(painter, bezelImageName(m_type), QRectF(rect()));

    const int pixelSize = (m_type == 195 || m_type > 239) ? 14 : 12;
    if (const std::optional<QFont> font = adjust::preferredFontIfAvailable(pixelSize))
        painter.setFont(*font);
    else
        painter.setFont(this->font());
    painter.setPen(adjust::greyOf256(isEnabled() ? 210 : 150));
    // The bezels' arrow section is about as wide as the control is high.
    const QRect interior = rect().adjusted(0, 0, -height(), 0);
    const QString title = QStringLiteral("  ") + currentText();
    painter.drawText(interior, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, interior.width()));
}
