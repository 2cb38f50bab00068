// The dark custom bezel of LVAButton, for types 21 to 28, in the button's own coordinates
// (y grows downward, so L1 is the top edge). Lines lie on half pixels so that a 1-pixel
// antialiased stroke covers exactly one row or column:
//
//   x0 = 0.5, y0 = 0.5, x1 = w - 0.5, y1 = h - 0.5, radius r (4 for 21, 1 for 25, else 3)
//   fill      (2, 2, w-4, h-4), type 25 (x0+1, y0+1, w-3, h-3): gradient top / middle / bottom
//   outline   rounded rectangle (x0, y0, w-1, h-2) with radius r
//   L1 top    (x0+r, y0) - (x1-r, y0)        L3 bottom (x0+r, y1) - (x1-r, y1)
//   L2 inner  (x0+r-1, y0+1) - (x1-r+1, y0+1), type 25 (x0+r, y0) - (x1-r, y0)
//   L4, L5    (x0, y0+r) - (x0, y1-1-r) and the same at x1
//   L6, L7    (x0+1, y0+r-1) - (x0+1, y1-r) and at x1+1, which lies outside and is clipped
//
// Type 25 strokes the outline and L2 only. The selected look fills the fill rectangle again
// with a darker gradient after the strokes. Greys are value/256.
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "adjust/custom_controls.h"
#include "adjust/vexo_misc_utils.h"

namespace {

using adjust::greyOf256;

struct BezelGreys {
    int fill[3];
    int outline;
    int l1, l2, l3, l45, l67;
    int selected[3];
};

constexpr BezelGreys kCommon{{102, 62, 75}, 10, 2, 100, 70, 15, 70, {50, 37, 77}};
constexpr BezelGreys kLightingMode{{87, 62, 70}, 30, 0, 100, 0, 0, 0, {45, 37, 62}};

void fillGradient(QPainter& p, const QRectF& rect, const int (&greys)[3]) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, greyOf256(greys[0]));
    gradient.setColorAt(0.5, greyOf256(greys[1]));
    gradient.setColorAt(1, greyOf256(greys[2]));
    p.fillRect(rect, gradient);
}

void line(QPainter& p, int grey, qreal xa, qreal ya, qreal xb, qreal yb) {
    p.setPen(QPen(greyOf256(grey), 1.0));
    p.drawLine(QPointF(xa, ya), QPointF(xb, yb));
}

void drawCustomBezel(QPainter& p, const QRect& frame, int type, bool selected) {
    const qreal x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    const qreal x0 = x + 0.5, y0 = y + 0.5, x1 = x + w - 0.5, y1 = y + h - 0.5;
    const bool lightingMode = type == 25;
    const qreal r = type == 21 ? 4 : lightingMode ? 1 : 3;
    const BezelGreys& g = lightingMode ? kLightingMode : kCommon;
    const QRectF fill =
        lightingMode ? QRectF(x0 + 1, y0 + 1, w - 3, h - 3) : QRectF(x + 2, y + 2, w - 4, h - 4);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    fillGradient(p, fill, g.fill);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(x0, y0, w - 1, h - 2), r, r);
    p.setPen(QPen(greyOf256(g.outline), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    if (lightingMode) {
        line(p, g.l2, x0 + r, y0, x1 - r, y0);
    } else {
        line(p, g.l1, x0 + r, y0, x1 - r, y0);
        line(p, g.l2, x0 + r - 1, y0 + 1, x1 - r + 1, y0 + 1);
        line(p, g.l3, x0 + r, y1, x1 - r, y1);
        line(p, g.l45, x0, y0 + r, x0, y1 - 1 - r);
        line(p, g.l45, x1, y0 + r, x1, y1 - 1 - r);
        line(p, g.l67, x0 + 1, y0 + r - 1, x0 + 1, y1 - r);
        line(p, g.l67, x1 + 1, y0 + r - 1, x1 + 1, y1 - r);
    }
    if (selected) fillGradient(p, fill, g.selected);
    p.restore();
}

}  // namespace

LVAButton::LVAButton(QWidget* parent) : QPushButton(parent) {}

LVAButton::LVAButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {}

void LVAButton::setLVAButtonType(int type) {
    m_type = type;
    update();
}

void LVAButton::setIsSelectedPreset(bool selected) {
    m_selectedPreset = selected;
    update();
}

void LVAButton::paintEvent(QPaintEvent* event) {
    if (m_type <= 20) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    if (m_type <= 28) drawCustomBezel(painter, rect(), m_type, m_selectedPreset);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}
