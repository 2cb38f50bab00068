/*
 * Drives LVSlider and LVASlider with synthetic mouse events on shown widgets. A left double click
 * must jump to the default value quietly: no valueChanged, one SliderDoubleClicked notification
 * instead. Other clicks must track like a plain QSlider. With a value scale of 10, one-decimal
 * floats are kept as integers ten times larger.
 */
#include <cmath>
#include <memory>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "adjust/custom_controls.h"
#include "tests/adjust/notifications.h"
#include "tests/platform/gui_application.h"

namespace {

// Builds the event at a local point together with its global position. A release holds no buttons,
// while every other event holds the given button.
void send(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint pos) {
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

void click(QWidget* w, QPoint pos) {
    send(w, QEvent::MouseButtonPress, Qt::LeftButton, pos);
    send(w, QEvent::MouseButtonRelease, Qt::LeftButton, pos);
}

// Sends only the double-click event and its release, leaving the press that comes before it to
// click(). Qt delivers a double click as press, release, double click, release.
void doubleClick(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    send(w, QEvent::MouseButtonDblClick, button, pos);
    send(w, QEvent::MouseButtonRelease, button, pos);
}

class CustomControlsSlider : public ::testing::Test {
  protected:
    // A GUI application must exist before any widget is created.
    void SetUp() override { lvtest::guiApplication(); }

    // A shown 200-pixel slider from 0 to 100 at value 40; clicks go near its right end.
    template <typename Slider>
    std::unique_ptr<Slider> makeSlider() {
        auto slider = std::make_unique<Slider>();
        slider->setRange(0, 100);
        slider->setValue(40);
        slider->resize(200, 22);
        slider->show();
        return slider;
    }
    // Ten pixels in from the right edge lies well past value 40 on a 0..100 slider, so a tracking
    // click raises the value.
    static QPoint nearEnd(QWidget* w) { return {w->width() - 10, w->height() / 2}; }
};

TEST_F(CustomControlsSlider, DoubleClickRestoresTheDefaultQuietlyAndPostsOnce) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "LVASlider" : "LVSlider");
        // LVASlider is held through an LVSlider pointer, and both kinds must reset the same way.
        std::unique_ptr<LVSlider> slider =
            dark ? std::unique_ptr<LVSlider>(makeSlider<LVASlider>()) : makeSlider<LVSlider>();
        slider->setRange(0, 100);
        slider->setValueScale(10);
        slider->setDefaultValue(2.0f);  // one decimal: stored as 20
        lvtest::RecordedNotifications posted("SliderDoubleClicked");
        QSignalSpy changed(slider.get(), &QSlider::valueChanged);
        doubleClick(slider.get(), nearEnd(slider.get()));
        EXPECT_EQ(slider->value(), 20);
        EXPECT_FLOAT_EQ(slider->floatValue(), 2.0f);
        // The jump to 20 emits no valueChanged. The notification carries the default as a Float
        // and the slider itself under LVSliderID.
        EXPECT_EQ(changed.count(), 0);
        ASSERT_EQ(posted.seen().size(), 1u);
        const platform::Notification& n = posted.seen().front();
        EXPECT_EQ(n.object, slider.get());
        EXPECT_EQ(n.userInfo.value("sliderDefaultValue").typeId(), QMetaType::Float);
        EXPECT_FLOAT_EQ(n.userInfo.value("sliderDefaultValue").toFloat(), 2.0f);
        EXPECT_EQ(n.userInfo.value("LVSliderID").value<QObject*>(), slider.get());
    }
}

TEST_F(CustomControlsSlider, OtherClicksTrackAsUsual) {
    auto slider = makeSlider<LVSlider>();
    slider->setDefaultValue(10);
    lvtest::RecordedNotifications posted("SliderDoubleClicked");
    QSignalSpy changed(slider.get(), &QSlider::valueChanged);

    click(slider.get(), nearEnd(slider.get()));  // a single click, or a double click's first
    EXPECT_GT(slider->value(), 40);
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(posted.seen().empty());

    doubleClick(slider.get(), nearEnd(slider.get()));
    ASSERT_EQ(slider->value(), 10);
    changed.clear();
    click(slider.get(), nearEnd(slider.get()));  // the third click is a plain press again
    EXPECT_GT(slider->value(), 10);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(posted.seen().size(), 1u);

    // A right double click near the left end does not reset and posts nothing more; the value
    // still moves away from 10.
    doubleClick(slider.get(), {10, slider->height() / 2}, Qt::RightButton);
    EXPECT_EQ(posted.seen().size(), 1u) << "only a left double click resets";
    EXPECT_NE(slider->value(), 10);
}

// With no setDefaultValue call, a double click goes to 0, here on a -50..50 range.
TEST_F(CustomControlsSlider, DefaultNeverSetIsZero) {
    auto slider = makeSlider<LVASlider>();
    slider->setRange(-50, 50);
    slider->setValue(20);
    doubleClick(slider.get(), nearEnd(slider.get()));
    EXPECT_EQ(slider->value(), 0);
}

TEST_F(CustomControlsSlider, OneDecimalValuesRoundTrip) {
    LVSlider slider;
    slider.setRange(-1000, 1000);
    slider.setValueScale(10);
    for (float v : {-10.0f, -0.1f, 0.0f, 0.3f, 2.5f, 9.9f, 73.4f}) {
        SCOPED_TRACE(v);
        slider.setFloatValue(v);
        // setFloatValue rounds v × 10 to the nearest integer (73.4 gives 734, -0.1 gives -1), and
        // floatValue divides back to exactly v for these values.
        EXPECT_EQ(slider.value(), static_cast<int>(std::lround(v * 10)));
        EXPECT_EQ(slider.floatValue(), v);
    }
}

}  // namespace
