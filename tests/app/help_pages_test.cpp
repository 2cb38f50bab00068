// The help pages of the step-1 window as the application ships them: each topic's page is
// among the resources, shows in the help view, and links only to pages of its folder or to
// web addresses.
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "platform/bundle.h"
#include "platform/html_view.h"
#include "tests/platform/gui_application.h"

namespace {

using platform::HtmlView;

TEST(HelpPages, EveryTopicHasAPageWhoseLinksStayInTheHelp) {
    lvtest::guiApplication();
    const char* const topics[] = {"bracketed-photos",
                                  "use-single-photo",
                                  "use-raw-or-jpeg",
                                  "equipment",
                                  "exposure-bracketing-simple-technique",
                                  "photo-session-checklist"};
    const QRegularExpression link(QStringLiteral("href=\"([^\"]+)\""));
    for (const char* topic : topics) {
        SCOPED_TRACE(topic);
        const QString path =
            platform::Bundle::main().pathForResource(topic, QStringLiteral("html"), "help_VK");
        ASSERT_FALSE(path.isEmpty());
        HtmlView view;
        ASSERT_TRUE(view.loadPage(path));
        EXPECT_FALSE(view.documentTitle().isEmpty());
        EXPECT_GT(view.toPlainText().size(), 200);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        for (auto it = link.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            SCOPED_TRACE(target.toStdString());
            EXPECT_NE(HtmlView::linkAction(QUrl(target), view.source(), view.folder()),
                      HtmlView::LinkAction::Ignore);
        }
    }
}

}  // namespace
