// The crop rectangle of the step-3 picture view. A drag takes the pointer's events until the
// button is released; the rectangle follows the pointer at every fifth drag event, by the
// arithmetic of the area code under the pointer when the drag started, and runs from the press
// point to the release point: the drag starts where the button went down (not at its first
// move), and the release applies the movement since the last redraw. With a fixed ratio a new
// rectangle is widened or heightened to it, never shrunk; a resized one keeps the edge opposite the
// dragged corner. The rectangle is then held inside the view: its origin is raised to 0, and a
// change that would reach the right or top side goes back to the rectangle drawn before.
//
// All lengths are single precision: the rectangle's arithmetic compares ratios for equality,
// and 4:3 is the single-precision 1.3333334, so the same values come out at every step.
//
// The rectangle is computed where the drag redraws it and where the ratio refits it, never in
// paintEvent: Qt paints whenever the window is exposed or grabbed, and each paint would move
// the rectangle again. Painting draws the stored rectangle while the tool is on.
#include "adjust/lva_image_view.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "platform/notification_center.h"

namespace {

const QString kCropRectangleDrawn = QStringLiteral("CropRectangleDrawn");

constexpr int kRedrawEvery = 5;  // drag events between two redraws of the rectangle

// A rectangle in view coordinates, single precision.
struct CropBox {
    float x = 0, y = 0, w = 0, h = 0;
};

// A new rectangle from the drag's origin to the pointer; with a ratio, the shorter side grows
// to it and the pointer is moved to the corner that results.
CropBox newRectangleFromDrag(const QPointF& origPt, QPointF& currentPt, float ratio) {
    const float dx = float(currentPt.x() - origPt.x());
    const float dy = float(currentPt.y() - origPt.y());
    const float sx = dx < 0 ? -1.0f : 1.0f, sy = dy < 0 ? -1.0f : 1.0f;
    const float adx = std::fabs(dx), ady = std::fabs(dy);
    if (ratio > 0.0f) {
        const float dragRatio = ady == 0.0f ? ratio + 1.0f : adx / ady;
        if (dragRatio > ratio)
            currentPt.setY(origPt.y() + double(sy * (adx / ratio)));
        else if (dragRatio < ratio)
            currentPt.setX(origPt.x() + double(sx * (ady * ratio)));
    }
    CropBox r;
    r.x = float(std::min(currentPt.x(), origPt.x()));
    r.w = float(std::fabs(currentPt.x() - origPt.x()));
    r.y = float(std::min(currentPt.y(), origPt.y()));
    r.h = float(std::fabs(currentPt.y() - origPt.y()));
    return r;
}

// The area code's arithmetic: which sides of r the pointer's movement (dx, dy) moves.
void applyAreaCode(int code, float dx, float dy, CropBox& r) {
    switch (code) {
        case 11:
            r.x += dx, r.w -= dx, r.h += dy;
            break;
        case 12:
            r.w += dx, r.h += dy;
            break;
        case 13:
            r.w += dx, r.y += dy, r.h -= dy;
            break;
        case 14:
            r.x += dx, r.w -= dx, r.y += dy, r.h -= dy;
            break;
        case 15:
            r.h += dy;
            break;
        case 16:
            r.w += dx;
            break;
        case 17:
            r.y += dy, r.h -= dy;
            break;
        case 18:
            r.x += dx, r.w -= dx;
            break;
        case 20:
            r.x += dx, r.y += dy;
            break;
        default:
            break;
    }
}

// A changed rectangle back to the ratio: the side that grew most leads, and the edge opposite
// the dragged corner stays.
void holdRatioAfterChange(int code, float ratio, const CropBox& before, CropBox& r) {
    const float shape = r.h <= 0.0f ? ratio + 1.0f : r.w / r.h;
    if (shape == ratio) return;
    if ((shape > ratio && r.w >= before.w) || (shape < ratio && r.w < before.w)) {
        r.h = r.w / ratio;
        if (code == 13 || code == 14) r.y = before.y + (before.h - r.h);  // the upper edge stays
    } else {
        r.w = ratio * r.h;
        if (code == 11 || code == 14) r.x = before.x + (before.w - r.w);  // the right edge stays
    }
}

// The rectangle inside the view: its origin raised to 0, and a change that would reach the
// right or top side going back to the rectangle drawn before.
CropBox limitToView(CropBox r, const CropBox& before, float viewWidth, float viewHeight,
                    float ratio) {
    // A side dragged across the opposite one turns the rectangle over; its bounds are what
    // counts from here on.
    if (r.w < 0.0f) r.x += r.w, r.w = -r.w;
    if (r.h < 0.0f) r.y += r.h, r.h = -r.h;

    r.x = std::max(r.x, 0.0f);
    r.y = std::max(r.y, 0.0f);
    bool wentBack = false;
    if (r.x + r.w >= viewWidth) {
        r.x = before.x, r.w = before.w;
        wentBack = true;
    }
    if (r.y + r.h >= viewHeight) {
        r.y = before.y, r.h = before.h;
        wentBack = true;
    }
    if (wentBack && ratio > 0.0f && r.h > 0.0f) {
        if (r.w / r.h > ratio)
            r.w = ratio * r.h;
        else if (r.w / r.h < ratio)
            r.h = r.w / ratio;
    }
    return r;
}

}  // namespace

LVAImageView::LVAImageView(QWidget* parent) : QWidget(parent) {}

void LVAImageView::setImage(const QImage& image) {
    m_image = image;
    update();
}

void LVAImageView::clearCropRectangle() {
    m_cropRect.reset();
    m_rectBeforeDrag.reset();
    update();
}

Qt::CursorShape LVAImageView::cursorForArea(int areaType) {
    switch (areaType) {
        case 10:
        case 16:
        case 18:
            return Qt::SizeHorCursor;
        case 11:
        case 12:
        case 13:
        case 14:
            return Qt::CrossCursor;
        case 15:
        case 17:
            return Qt::SizeVerCursor;
        case 20:
            return Qt::OpenHandCursor;
        default:
            return Qt::ArrowCursor;
    }
}

void LVAImageView::resetCursorRects() {
    if (m_toolType == 1)
        setCursor(cursorForArea(m_areaType));
    else
        unsetCursor();
}

QPointF LVAImageView::toViewPoint(const QPointF& widgetPoint) const {
    return QPointF(widgetPoint.x(), height() - widgetPoint.y());
}

QRectF LVAImageView::toWidgetRect(const QRectF& viewRect) const {
    return QRectF(viewRect.x(), height() - viewRect.y() - viewRect.height(), viewRect.width(),
                  viewRect.height());
}

void LVAImageView::setCropRatio(float ratio) {
    const float previous = m_cropRatio;
    m_cropRatio = ratio;
    if (!m_cropRect || !(ratio > 0.0f) || previous != 0.0f) return;

    // Keep the origin and the width; the height follows the ratio. A rectangle that then
    // passes the top moves down to end one point below it, and one taller than the view
    // takes the view's height less one point, its width following.
    const float viewHeight = float(height());
    float x = float(m_cropRect->x()), y = float(m_cropRect->y());
    float w = float(m_cropRect->width());
    float h = w / ratio;
    if (y + h > viewHeight) {
        y = viewHeight - h - 1.0f;
        if (y < 0.0f) {
            y = 0.0f;
            h = viewHeight - 1.0f;
            w = ratio * h;
        }
    }
    m_cropRect = QRectF(x, y, w, h);
    m_needRedrawCropRectangle = true;
    m_areaType = 100;
    computeCropRectangle();
    repaint();
    m_needRedrawCropRectangle = false;
    m_areaType = 0;
    postCropRectangleDrawn();
}

void LVAImageView::computeCropRectangle() {
    const float ratio = m_cropRatio;
    const QRectF previous = m_cropRect.value_or(QRectF());
    const CropBox before{float(previous.x()), float(previous.y()), float(previous.width()),
                         float(previous.height())};
    CropBox r;
    if (m_areaType == 0) {
        r = newRectangleFromDrag(m_origPt, m_currentPt, ratio);
    } else {
        r = before;
        // Held at a ratio, an edge drags as the corner at its start (clockwise from the upper
        // left), so that both sides can follow.
        if (ratio > 0.0f && m_areaType >= 15 && m_areaType <= 18) m_areaType -= 4;
        const int code = m_areaType;
        applyAreaCode(code, float(m_currentPt.x() - m_previousPt.x()),
                      float(m_currentPt.y() - m_previousPt.y()), r);
        if (ratio > 0.0f) holdRatioAfterChange(code, ratio, before, r);
    }
    r = limitToView(r, before, float(width()), float(height()), ratio);
    m_cropRect = QRectF(r.x, r.y, r.w, r.h);
}

void LVAImageView::mousePressEvent(QMouseEvent* event) {
    if (m_toolType != 1 || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    // The drag runs from here: the first move event may come some way off when the pointer
    // moves fast.
    m_pressPt = toViewPoint(event->position());
    event->accept();
}

void LVAImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) {
        if (event->buttons() == Qt::NoButton) emit pointerMoved(toViewPoint(event->position()));
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_currentPt = toViewPoint(event->position());
    if (event->buttons() & Qt::LeftButton)
        dragEvent();
    else
        endDrag();  // the release went elsewhere
    event->accept();
}

void LVAImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_currentPt = toViewPoint(event->position());
    endDrag();
    event->accept();
}

void LVAImageView::dragEvent() {
    if (!m_needRedrawCropRectangle) {
        // The drag's first event: it starts at the press; outside the rectangle a new one is
        // drawn.
        m_origPt = m_pressPt;
        if (m_areaType == 0) {
            m_rectBeforeDrag = m_cropRect;
            m_cropRect.reset();
        }
        m_needRedrawCropRectangle = true;
        m_cntMouseDown = 0;
        m_previousPt = m_pressPt;
        ++m_cntMouseDown;
        return;
    }
    if (m_cntMouseDown % kRedrawEvery == 0) {
        computeCropRectangle();
        repaint();
        m_previousPt = m_currentPt;
    }
    ++m_cntMouseDown;
}

void LVAImageView::endDrag() {
    m_dragging = false;
    if (!m_needRedrawCropRectangle) return;  // a click: nothing changes
    // The rectangle ends where the pointer was released, not at the last redraw.
    if (m_currentPt != m_previousPt) {
        computeCropRectangle();
        m_previousPt = m_currentPt;
    }
    m_needRedrawCropRectangle = false;
    // A new rectangle that was never drawn (the drag ended within its first redraws) leaves
    // the one that was there, so that the picture and the announced rectangle agree.
    if (!m_cropRect) m_cropRect = m_rectBeforeDrag;
    m_rectBeforeDrag.reset();
    update();
    if (m_cropRect) postCropRectangleDrawn();
}

void LVAImageView::postCropRectangleDrawn() {
    QVariantMap info;
    if (m_cropRect) info.insert(QStringLiteral("cropRectPath"), *m_cropRect);
    platform::NotificationCenter::defaultCenter().post(kCropRectangleDrawn, this, info);
}

void LVAImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), m_image);
    }
    if (m_toolType != 1 || !m_cropRect) return;

    const float viewWidth = float(width()), viewHeight = float(height());
    const QRectF& r = *m_cropRect;
    const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen outline(Qt::white, 2.0);
    outline.setCapStyle(Qt::SquareCap);
    outline.setJoinStyle(Qt::MiterJoin);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(toWidgetRect(r));

    // A 30 % white wash over the view outside the rectangle: above, below, left, right.
    const QColor wash = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.3f);
    const QRectF parts[] = {
        QRectF(0, y + h, viewWidth, viewHeight - (y + h)),
        QRectF(0, 0, viewWidth, y),
        QRectF(0, y, x, h),
        QRectF(x + w, y, viewWidth - (x + w), h),
    };
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const QRectF& part : parts)
        if (part.width() > 0 && part.height() > 0) painter.fillRect(toWidgetRect(part), wash);
}
