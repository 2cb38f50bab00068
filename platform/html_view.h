// A view of local HTML pages: the help pages and the reports the application writes.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <QUrl>

namespace platform {

/// Shows HTML pages of one folder. The pages are trusted only as far as that folder: a link to
/// another page of the folder opens in the view, an http or https link opens in the browser
/// (platform::Workspace), and anything else (other schemes, files elsewhere) is ignored.
/// Images and style sheets load only from the folder; nothing is ever fetched from the network.
///
/// Threads: GUI thread.
class HtmlView : public QTextBrowser {
    Q_OBJECT

  public:
    /// What a clicked link leads to.
    enum class LinkAction { OpenInView, OpenInBrowser, Ignore };

    /// The action for link (relative links are resolved against current, the page shown) when
    /// the view's pages live in folder (an absolute, canonical folder path).
    static LinkAction linkAction(const QUrl& link, const QUrl& current, const QString& folder);

    explicit HtmlView(QWidget* parent = nullptr);

    /// Shows the HTML file at path; the view's folder becomes path's folder. Returns false,
    /// leaving the view as it was, when path is not a readable file.
    bool loadPage(const QString& path);

    /// The canonical folder of the pages; empty before the first page.
    const QString& folder() const { return m_folder; }

    /// Images, style sheets and pages, from the folder only (empty for anything else).
    QVariant loadResource(int type, const QUrl& name) override;

  signals:
    /// A link was opened in the browser or ignored (for tests and logs).
    void linkHandled(const QUrl& url, LinkAction action);

  private:
    void onAnchorClicked(const QUrl& link);

    QString m_folder;
};

}  // namespace platform
