#include "platform/hover_help.h"

#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>

#include <gtest/gtest.h>

#include "tests/platform/gui_application.h"

namespace {

void enter(QWidget* w) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
    QCoreApplication::sendEvent(w, &event);
}

void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

// A window-like owner: what the handler writes to lives before the watcher in the member order.
struct Owner {
    QStringList calls;
    platform::HoverHelp help{[this](const QString& key) { calls << key; }};
};

// A window that opens, or shows again, under a pointer already resting on a registered widget
// gets no Enter from the pointer: the help of that widget shows all the same.
TEST(HoverHelp, AWindowShownUnderARestingPointerShowsTheHelpOfTheWidgetThere) {
    lvtest::guiApplication();
    QWidget window;
    window.setGeometry(100, 100, 300, 120);
    auto* ghost = new QLabel("ghost", &window);
    ghost->setGeometry(20, 20, 100, 40);
    auto* align = new QLabel("align", &window);
    align->setGeometry(160, 20, 100, 40);
    Owner owner;
    owner.help.registerWidget(ghost, "Deghost");
    owner.help.registerWidget(align, "AlignImages");
    struct Case {
        const char* name;
        QPoint at;  // in the window
        const char* key;
    } const cases[] = {
        {"opened over the ghost box", {60, 40}, "Deghost"},
        {"shown again over the align box", {200, 40}, "AlignImages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCursor::setPos(QPoint(100, 100) + c.at);  // the window is hidden: no event
        owner.calls.clear();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(lvtest::processEventsUntil([&] { return !owner.calls.isEmpty(); }));
        EXPECT_EQ(owner.calls.last(), c.key);
        window.hide();
        QCoreApplication::processEvents();
    }
}

TEST(HoverHelp, EnterGivesTheKeyAndLeaveAnEmptyOne) {
    lvtest::guiApplication();
    QWidget window;
    auto* slider = new QLabel("slider", &window);
    auto* field = new QLabel("field", &window);
    auto* other = new QLabel("other", &window);
    Owner owner;
    owner.help.registerWidget(slider, "Strength");
    owner.help.registerWidget(field, "Strength");
    owner.help.registerWidget(other, "Luminosity");
    owner.help.registerWidget(other, "Saturation");  // a second call replaces the key
    slider->setEnabled(false);                       // help still shows for greyed controls

    enter(slider);
    leave(slider);
    enter(other);
    leave(other);
    enter(&window);  // not registered
    ASSERT_EQ(owner.calls.size(), 4);
    EXPECT_EQ(owner.calls[0], "Strength");
    EXPECT_TRUE(owner.calls[1].isEmpty());
    EXPECT_EQ(owner.calls[2], "Saturation");
    EXPECT_TRUE(owner.calls[3].isEmpty());

    owner.help.unregisterWidget(field);
    enter(field);
    EXPECT_EQ(owner.calls.size(), 4);
    EXPECT_EQ(owner.help.keyForWidget(slider), "Strength");
    EXPECT_TRUE(owner.help.keyForWidget(field).isNull());
}

TEST(HoverHelp, NothingIsCalledAfterTheOwnerIsGone) {
    lvtest::guiApplication();
    QWidget window;
    auto* slider = new QLabel("slider", &window);
    auto owner = std::make_unique<Owner>();
    owner->help.registerWidget(slider, "Strength");
    {
        // A widget that dies before the owner is simply dropped.
        auto* shortLived = new QLabel("gone", &window);
        owner->help.registerWidget(shortLived, "Contrast");
        delete shortLived;
    }
    enter(slider);
    ASSERT_EQ(owner->calls.size(), 1);
    owner.reset();
    enter(slider);  // would reach freed memory if the filter were still installed
    leave(slider);
    SUCCEED();
}

}  // namespace
