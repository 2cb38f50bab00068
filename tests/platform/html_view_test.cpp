/*
 * Checks HtmlView against a temporary folder holding a help folder with two pages, plus a page and
 * an image outside it. linkAction sorts each link into opening in the view, going to the browser,
 * or being ignored. Clicked anchors follow that sorting, with browser links handed to Workspace.
 * loadResource serves files only from the page's folder, and a failed loadPage leaves the current
 * page in place.
 */
#include "platform/html_view.h"

#include <fstream>
#include <vector>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "platform/workspace.h"
#include "tests/platform/gui_application.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::HtmlView;
using platform::Workspace;
using platform::WorkspaceRequest;
using Action = HtmlView::LinkAction;

class HtmlViewTest : public lvtest::TempDirTest {
  protected:
    // The application object must exist before any view is made. first.html refers to an image one
    // level up and to a web image, and both must be refused.
    void SetUp() override {
        lvtest::guiApplication();
        TempDirTest::SetUp();
        std::filesystem::create_directory(dir_ / "help");
        write("help/first.html",
              "<html><body><p>First page</p><img src=\"../outside.png\">"
              "<img src=\"http://example.com/pixel.png\"></body></html>");
        write("help/second.html", "<html><body><p>Second page</p></body></html>");
        write("outside.html", "<html><body><p>Outside</p></body></html>");
        write("outside.png", "not shown");
        // The folder is taken in canonical form, which is the form view.folder() and the expected
        // URLs are compared against.
        folder = QString::fromStdString(std::filesystem::canonical(dir_ / "help").string());
        first = QUrl::fromLocalFile(folder + "/first.html");
    }
    void write(const char* name, const char* text) { std::ofstream(dir_ / name) << text; }

    QString folder;
    QUrl first;
};

TEST_F(HtmlViewTest, LinkPolicyKeepsThePagesToTheirFolderAndWebAddressesToTheBrowser) {
    // The "up" link inside the help folder points back to its parent, so "up/outside.html" looks
    // inside by its path but resolves outside.
    std::filesystem::create_directory_symlink(dir_, dir_ / "help" / "up");
    struct Case {
        const char* name;
        const char* link;
        Action action;
    } const cases[] = {
        {"page of the folder", "second.html", Action::OpenInView},
        {"anchor on the same page", "#top", Action::OpenInView},
        {"absolute file url inside", "", Action::OpenInView},
        {"http", "http://lumivex.example/help", Action::OpenInBrowser},
        {"https", "HTTPS://lumivex.example/video", Action::OpenInBrowser},
        {"host only ending like the maker's", "https://notlumivex.example/", Action::OpenInBrowser},
        {"http without a host", "http:///etc/passwd", Action::Ignore},
        {"javascript", "javascript:alert(1)", Action::Ignore},
        {"file outside the folder", "../outside.html", Action::Ignore},
        {"outside through a symbolic link", "up/outside.html", Action::Ignore},
        {"missing page", "missing.html", Action::Ignore},
        {"system file", "file:///etc/hostname", Action::Ignore},
        {"ftp", "ftp://lumivex.example/a", Action::Ignore},
        {"mail", "mailto:someone@lumivex.example", Action::Ignore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty link stands for an absolute file URL to second.html, which is built at run time
        // from the folder.
        const QUrl link = *c.link ? QUrl(QString::fromUtf8(c.link))
                                  : QUrl::fromLocalFile(folder + "/second.html");
        // Web addresses with a host go to the browser whatever the scheme's case. http without a
        // host, other schemes, and files that are missing or lie outside the folder are ignored.
        EXPECT_EQ(HtmlView::linkAction(link, first, folder), c.action);
    }
}

TEST_F(HtmlViewTest, ClickedLinksOpenInsideGoToTheBrowserOrDoNothing) {
    std::vector<WorkspaceRequest> opened;
    // The handler records each request and reports success, so no browser really starts.
    Workspace::ScopedHandler handler([&](const WorkspaceRequest& r) {
        opened.push_back(r);
        return true;
    });
    HtmlView view;
    ASSERT_TRUE(view.loadPage(folder + "/first.html"));
    EXPECT_EQ(view.folder(), folder);
    EXPECT_TRUE(view.toPlainText().contains("First page"));

    // Emitting anchorClicked drives the view's own link handling. Of these three links only the
    // https one reaches the workspace, and the page stays first.html.
    emit view.anchorClicked(QUrl("https://lumivex.example/support"));
    emit view.anchorClicked(QUrl("javascript:alert(1)"));
    emit view.anchorClicked(QUrl("../outside.html"));
    EXPECT_EQ(view.source(), first);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, WorkspaceRequest::Kind::WebAddress);
    EXPECT_EQ(opened[0].url, QUrl("https://lumivex.example/support"));

    // A page inside the folder loads in the view itself, and nothing more goes to the workspace.
    emit view.anchorClicked(QUrl("second.html"));
    EXPECT_EQ(view.source(), QUrl::fromLocalFile(folder + "/second.html"));
    EXPECT_TRUE(view.toPlainText().contains("Second page"));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(HtmlViewTest, ResourcesLoadOnlyFromThePagesFolder) {
    std::ofstream(dir_ / "help" / "inside.css") << "p { color: red; }";
    HtmlView view;
    ASSERT_TRUE(view.loadPage(folder + "/first.html"));
    // A stylesheet in the page's folder loads. A path climbing out of it, a web address and a
    // system file each give an invalid QVariant.
    EXPECT_TRUE(view.loadResource(QTextDocument::StyleSheetResource, QUrl("inside.css")).isValid());
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl("../outside.png")).isValid());
    EXPECT_FALSE(
        view.loadResource(QTextDocument::ImageResource, QUrl("http://example.com/pixel.png"))
            .isValid());
    EXPECT_FALSE(
        view.loadResource(QTextDocument::HtmlResource, QUrl("file:///etc/hostname")).isValid());
}

TEST_F(HtmlViewTest, AMissingPageLeavesTheViewAsItWas) {
    HtmlView view;
    ASSERT_TRUE(view.loadPage(folder + "/first.html"));
    // Both a missing file and the folder itself fail, leaving the source and the text on the first
    // page.
    EXPECT_FALSE(view.loadPage(folder + "/missing.html"));
    EXPECT_FALSE(view.loadPage(folder));
    EXPECT_EQ(view.source(), first);
    EXPECT_TRUE(view.toPlainText().contains("First page"));
}

}  // namespace
