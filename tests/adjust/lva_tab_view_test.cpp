/*
 * Drives an LVATabView with synthetic drag-enter and drop events to check which file lists it
 * accepts and what it posts. SetUp gives the view the extensions in kTypes and turns drops on. The
 * enter helper sends a QDragEnterEvent and reports the action taken. The drop helper sends an
 * enter first and then the QDropEvent. The cases show that matching is case sensitive, uses the
 * text after the last dot of the file's own name, refuses web addresses, and takes LinkAction
 * before CopyAction. The drop posts the list it was given, unfiltered, through the notification
 * centre.
 */
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include "adjust/custom_controls.h"
#include "tests/adjust/notifications.h"
#include "tests/platform/gui_application.h"

namespace {

// tif and jpg are listed in lower and upper case, but psd only in lower case; the "Jpg is not
// listed" and "upper case only as listed" cases rely on this.
const QStringList kTypes{"tif", "TIF", "jpg", "JPG", "psd"};

// An item that starts with '/' becomes a local file URL. Anything else is parsed as a URL as
// written, so the web address cases stay non-local.
std::unique_ptr<QMimeData> filesDrag(const QStringList& items) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& item : items)
        urls << (item.startsWith('/') ? QUrl::fromLocalFile(item) : QUrl(item));
    mime->setUrls(urls);
    return mime;
}

class CustomControlsDrop : public ::testing::Test {
  protected:
    void SetUp() override {
        m_tabs.setTypes4OpenPanel(kTypes);
        m_tabs.setAcceptDrops(true);
    }

    // The answer to a drag entering: the action taken, or IgnoreAction when refused.
    Qt::DropAction enter(const QMimeData* mime, Qt::DropActions allowed) {
        QDragEnterEvent event(QPoint(5, 5), allowed, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_tabs, &event);
        // A refused event may still carry a proposed action, so acceptance is checked first and a
        // refusal maps to IgnoreAction.
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    }

    // Qt hands a drop only to the widget that accepted the drag's entering, so a drop is
    // always an enter and then the drop.
    bool drop(const QMimeData* mime) {
        // The enter's result is discarded. The drop is sent even after a refusal, and callers then
        // judge by the posted notifications.
        enter(mime, Qt::CopyAction | Qt::LinkAction);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, mime, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&m_tabs, &event);
        return event.isAccepted();
    }

    // Declared before m_tabs because members are built in declaration order and the widget needs
    // the application object first.
    QApplication& m_app = lvtest::guiApplication();  // before the first widget
    LVATabView m_tabs;
};

TEST_F(CustomControlsDrop, DragEnterFilter) {
    const Qt::DropActions both = Qt::CopyAction | Qt::LinkAction;
    const struct {
        const char* name;
        QStringList items;
        Qt::DropActions allowed;
        Qt::DropAction expected;
    } cases[] = {
        {"TIFF and JPEG", {"/p/a.tif", "/p/b.JPG"}, both, Qt::LinkAction},
        {"TIFF plus text", {"/p/a.tif", "/p/notes.txt"}, both, Qt::IgnoreAction},
        {"Jpg is not listed", {"/p/a.Jpg"}, both, Qt::IgnoreAction},
        {"upper case only as listed", {"/p/a.PSD"}, both, Qt::IgnoreAction},
        {"empty list", {}, both, Qt::LinkAction},
        {"copy when link is not allowed", {"/p/a.tif"}, Qt::CopyAction, Qt::CopyAction},
        {"neither link nor copy", {"/p/a.tif"}, Qt::MoveAction, Qt::IgnoreAction},
        {"a web address", {"https://example.com/a.jpg"}, both, Qt::IgnoreAction},
        {"a web address among files",
         {"/p/a.jpg", "https://example.com/b.jpg"},
         both,
         Qt::IgnoreAction},
        {"no dot", {"/p/README"}, both, Qt::IgnoreAction},
        {"a dot in a folder only", {"/p/shots.tif/README"}, both, Qt::IgnoreAction},
        {"extension after the last dot", {"/p/a.txt.tif"}, both, Qt::LinkAction},
    };
    // SCOPED_TRACE labels any failure with the case name, and each case gets its own drag data.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mime = filesDrag(c.items);
        EXPECT_EQ(enter(mime.get(), c.allowed), c.expected);
    }
    // Text that looks like a path carries no URLs, so it is refused like any drag without file
    // names.
    QMimeData text;
    text.setText("/p/a.tif");
    EXPECT_EQ(enter(&text, both), Qt::IgnoreAction) << "no file names";
}

TEST_F(CustomControlsDrop, DropPostsTheListAsGiven) {
    lvtest::RecordedNotifications posted("draggedFilesToIcon");
    const auto mixed = filesDrag({"/p/b.txt", "/p/a.tif"});
    m_tabs.setTypes4OpenPanel({"tif", "txt"});
    // The enter is made to pass with types that include txt.
    ASSERT_EQ(enter(mixed.get(), Qt::LinkAction), Qt::LinkAction);
    // With kTypes back, a drop that filtered again would lose b.txt, yet the posted list keeps
    // both items in their given order.
    m_tabs.setTypes4OpenPanel(kTypes);  // the drop does not filter again
    QDropEvent event(QPointF(5, 5), Qt::LinkAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&m_tabs, &event);
    EXPECT_TRUE(event.isAccepted());
    // Exactly one notification comes from the view itself, with the paths under draggedFiles.
    ASSERT_EQ(posted.seen().size(), 1u);
    EXPECT_EQ(posted.seen()[0].object, &m_tabs);
    EXPECT_EQ(posted.seen()[0].userInfo.value("draggedFiles").toStringList(),
              QStringList({"/p/b.txt", "/p/a.tif"}));

    // An empty drag still posts; the key is present and holds an empty list.
    const auto empty = filesDrag({});
    EXPECT_TRUE(drop(empty.get()));
    ASSERT_EQ(posted.seen().size(), 2u);
    EXPECT_TRUE(posted.seen()[1].userInfo.contains("draggedFiles"));
    EXPECT_TRUE(posted.seen()[1].userInfo.value("draggedFiles").toStringList().isEmpty());

    const auto remote = filesDrag({"/p/a.tif", "https://example.com/b.jpg"});
    // A list that holds a web address posts nothing, so the count stays at two.
    drop(remote.get());
    EXPECT_EQ(posted.seen().size(), 2u) << "a remote address never becomes a path";
}

// Changing the caller's list after the call must leave the view's types as they were set.
TEST_F(CustomControlsDrop, KeepsItsOwnCopyOfTheTypes) {
    QStringList types{"tif"};
    LVATabView tabs;
    tabs.setTypes4OpenPanel(types);
    types << "txt";
    EXPECT_EQ(tabs.types4OpenPanel(), QStringList({"tif"}));
}

}  // namespace
