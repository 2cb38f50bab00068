// The sliders with a default value, and the dark slider's drawing.
//
// A double click arrives as its own event (press, release, double click, release), so the
// first click of a pair has already tracked like any click and a third click is a plain press
// again: only the double-click event itself resets. The reset sets the value with signals
// blocked, since it is not a user action on the setting; the owner learns of it through the
// notification, which carries the default value.
//
// The dark slider draws its own bar, a vertical gradient 5 pixels high along the style's
// groove and centred on it, and the knob image centred on the style's handle rectangle at the
// image's own size (whole pixels, so the knob stays crisp).
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionSlider>

#include "adjust/control_images.h"
#include "adjust/custom_controls.h"
#include "platform/notification_center.h"

LVSlider::LVSlider(QWidget* parent) : LVSlider(Qt::Horizontal, parent) {}

LVSlider::LVSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void LVSlider::setValueScale(float scale) {
    if (scale > 0) m_valueScale = scale;
}

float LVSlider::floatValue() const {
    return static_cast<float>(value()) / m_valueScale;
}

void LVSlider::setFloatValue(float value) {
    setValue(static_cast<int>(std::lround(value * m_valueScale)));
}

void LVSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QSlider::mouseDoubleClickEvent(event);
        return;
    }
    {
        const QSignalBlocker quiet(this);
        setFloatValue(m_defaultValue);
    }
    update();
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("SliderDoubleClicked"), this,
        {{QStringLiteral("sliderDefaultValue"), QVariant::fromValue(m_defaultValue)},
         {QStringLiteral("LVSliderID"), QVariant::fromValue(static_cast<QObject*>(this))}});
    event->accept();
}

LVASlider::LVASlider(QWidget* parent) : LVASlider(Qt::Horizontal, parent) {}

LVASlider::LVASlider(Qt::Orientation orientation, QWidget* parent) : LVSlider(orientation, parent) {
    // Room for the knob image and the bar whatever the style's own metrics say.
    if (orientation == Qt::Horizontal)
        setMinimumHeight(19);
    else
        setMinimumWidth(19);
}

void LVASlider::setLVASliderCellType(int type) {
    m_type = type;
    update();
}

void LVASlider::paintEvent(QPaintEvent*) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);

    QPainter painter(this);
    constexpr int kBar = 5;
    QRect bar;
    if (orientation() == Qt::Horizontal)
        bar = QRect(groove.x(), groove.center().y() - kBar / 2, groove.width(), kBar);
    else
        bar = QRect(groove.center().x() - kBar / 2, groove.y(), kBar, groove.height());
    const bool zoomType = m_type == 3;
    QLinearGradient gradient(bar.topLeft(), bar.bottomLeft() + QPoint(0, 1));
    gradient.setColorAt(0, zoomType ? QColor(14, 14, 14) : QColor(32, 32, 32));
    gradient.setColorAt(1, zoomType ? QColor(0, 0, 0) : QColor(50, 50, 50));
    painter.fillRect(bar, gradient);

    const QImage* knob = adjust::controlImage(isEnabled() ? QStringLiteral("SliderThumb")
                                                          : QStringLiteral("SliderThumbDisabled"));
    if (!knob) return;
    const QPoint origin(handle.x() + (handle.width() - knob->width()) / 2,
                        handle.y() + (handle.height() - knob->height()) / 2);
    painter.drawImage(origin, *knob);
}
