// A box paints its fill and border itself and keeps its one content view inside them through a
// layout, so that the content view is the box's only child widget: the styling walk relies on
// that to reach the controls inside.
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "adjust/custom_controls.h"

BoxView::BoxView(QWidget* parent) : QWidget(parent), m_content(new QWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_content);
    placeContent();
}

void BoxView::setFillColor(const QColor& colour) {
    m_fill = colour;
    update();
}

void BoxView::setBorderColor(const QColor& colour) {
    m_border = colour;
    update();
}

void BoxView::setBorderWidth(int width) {
    m_borderWidth = std::max(width, 0);
    placeContent();
    update();
}

void BoxView::setCornerRadius(qreal radius) {
    m_radius = std::max<qreal>(radius, 0);
    update();
}

void BoxView::setContentMargin(int margin) {
    m_margin = std::max(margin, 0);
    placeContent();
}

void BoxView::placeContent() {
    const int inset = m_borderWidth + m_margin;
    layout()->setContentsMargins(inset, inset, inset, inset);
}

void BoxView::paintEvent(QPaintEvent*) {
    if (!m_fill.isValid() && (m_borderWidth == 0 || !m_border.isValid())) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, m_radius > 0);
    // The border's centre line lies half its width inside the box.
    const qreal half = m_borderWidth / 2.0;
    const QRectF frame = QRectF(rect()).adjusted(half, half, -half, -half);
    QPainterPath path;
    path.addRoundedRect(frame, m_radius, m_radius);
    if (m_fill.isValid()) painter.fillPath(path, m_fill);
    if (m_borderWidth > 0 && m_border.isValid()) {
        painter.setPen(QPen(m_border, m_borderWidth));
        painter.drawPath(path);
    }
}
