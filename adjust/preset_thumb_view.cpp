// A preset's picture in the preset column. The mark is drawn as a light frame inside the
// view's rectangle, so that marking a preset moves nothing in the column; an empty view shows
// the picture's place as a darker well until its picture is computed.
#include "adjust/preset_thumb_view.h"

#include <cmath>

#include <QMouseEvent>
#include <QPixmap>
#include <QThread>
#include <QVariantMap>

#include "adjust/vexo_misc_utils.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"

LVPresetThumbView::LVPresetThumbView(platform::NotificationCenter& centre, QWidget* parent)
    : QLabel(parent), m_centre(centre) {
    setAlignment(Qt::AlignCenter);
    setScaledContents(true);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, adjust::greyOf256(28));
    p.setColor(QPalette::WindowText, adjust::greyOf256(220));
    setPalette(p);
    setCursor(Qt::PointingHandCursor);
    setMarked(false);
}

void LVPresetThumbView::setPresetParam(const QByteArray& record) {
    m_presetParam = QByteArray(record.constData(), record.size());
}

bool LVPresetThumbView::setPicture(const QImage& picture) {
    if (QThread::currentThread() != thread()) {
        platform::logFormat("step2", "preset picture of %s refused off the GUI thread",
                            qPrintable(m_presetLabel));
        return false;
    }
    m_picture = picture;
    setPixmap(QPixmap::fromImage(picture));
    update();
    return true;
}

void LVPresetThumbView::setMarked(bool marked) {
    m_marked = marked;
    if (marked) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(2);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
}

void LVPresetThumbView::setLayoutFrame(const QRectF& frame) {
    m_layoutFrame = frame;
    setGeometry(int(std::lround(frame.x())), int(std::lround(frame.y())),
                int(std::lround(frame.width())), int(std::lround(frame.height())));
}

void LVPresetThumbView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    QVariantMap info;
    info.insert(QStringLiteral("presetLabel"), m_presetLabel);
    info.insert(QStringLiteral("presetParam"),
                QByteArray(m_presetParam.constData(), m_presetParam.size()));
    info.insert(QStringLiteral("presetMethod"), m_presetMethod);
    m_centre.post(QStringLiteral("PresetThumbSelected"), this, info);
}
