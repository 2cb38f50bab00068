/*
 * Checks that a mouse press on LVAThumbnailCheckbox posts ThumbnailCheckboxClicked with the box's
 * thumb index and its state before the press. The box must keep its check state, emit no toggled
 * signal and let no press reach its parent. PressCounter, installed as an event filter on the
 * parent, counts the presses that arrive there. A box left with no index set posts 0.
 */
#include <QEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "adjust/custom_controls.h"
#include "tests/adjust/notifications.h"
#include "tests/platform/gui_application.h"

namespace {

// Counts the mouse presses that reach the object it watches.
class PressCounter : public QObject {
  public:
    int presses = 0;

  protected:
    // Returning false lets every event go on to the watched object; the filter only counts.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

TEST(CustomControlsThumbnailCheckbox, PressPostsIndexAndPriorStateAndChangesNothing) {
    lvtest::guiApplication();
    // Both starting states run, each with its own parent, box, spy and recorder, so every count
    // starts at zero.
    for (bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        QWidget parent;
        PressCounter parentPresses;
        parent.installEventFilter(&parentPresses);
        auto* box = new LVAThumbnailCheckbox(&parent);
        box->setText("Photo 4");
        box->setThumbIndex(3);
        box->setChecked(checked);
        box->resize(120, 20);
        parent.show();
        QSignalSpy toggled(box, &QCheckBox::toggled);
        lvtest::RecordedNotifications posted("ThumbnailCheckboxClicked");
        // The point (8, 10) lies inside the 120 by 20 box.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, 10));
        ASSERT_EQ(posted.seen().size(), 1u);
        EXPECT_EQ(posted.seen()[0].object, box);
        EXPECT_EQ(posted.seen()[0].userInfo.value("ThumbIndex").toInt(), 3);
        // The state is 1 for checked and 0 for unchecked, taken before any change.
        EXPECT_EQ(posted.seen()[0].userInfo.value("CheckboxState").toInt(), checked ? 1 : 0);
        EXPECT_EQ(box->isChecked(), checked);
        EXPECT_EQ(toggled.count(), 0);
        EXPECT_EQ(parentPresses.presses, 0) << "the press goes no further";
    }
    // A box without a parent and with no index set, given a press with no release.
    LVAThumbnailCheckbox fresh;
    lvtest::RecordedNotifications posted("ThumbnailCheckboxClicked");
    QTest::mousePress(&fresh, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(posted.seen().size(), 1u);
    EXPECT_EQ(posted.seen()[0].userInfo.value("ThumbIndex").toInt(), 0);
}

}  // namespace
