// The step-1 photo check box reports a press and leaves the decision to its observer, which
// toggles the photo by index; the box itself never changes state under the mouse, and the
// press goes no further up the widget tree.
#include <QMouseEvent>

#include "adjust/custom_controls.h"
#include "platform/notification_center.h"

LVAThumbnailCheckbox::LVAThumbnailCheckbox(QWidget* parent) : QCheckBox(parent) {}

void LVAThumbnailCheckbox::mousePressEvent(QMouseEvent* event) {
    int state = 0;
    switch (checkState()) {
        case Qt::Checked:
            state = 1;
            break;
        case Qt::PartiallyChecked:
            state = -1;
            break;
        case Qt::Unchecked:
            break;
    }
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("ThumbnailCheckboxClicked"), this,
        {{QStringLiteral("ThumbIndex"), m_thumbIndex}, {QStringLiteral("CheckboxState"), state}});
    event->accept();
}

void LVAThumbnailCheckbox::mouseReleaseEvent(QMouseEvent* event) {
    // The press was not handed to the button, so a release must not complete a click either.
    event->accept();
}
