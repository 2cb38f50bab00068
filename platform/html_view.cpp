// The link policy is decided in one place (linkAction) from the link alone: the page's folder
// is the only trusted place, so a link resolved to a file inside it (after symbolic links are
// followed) opens in the view and every web address goes to the browser, where the user sees
// the address. QTextBrowser itself never follows a link here (openLinks is off) and its
// resource loader is narrowed to the folder, so a page cannot make the view fetch anything
// from elsewhere.
#include "platform/html_view.h"

#include <QDir>
#include <QFileInfo>

#include "platform/diagnostics.h"
#include "platform/workspace.h"

namespace platform {

namespace {

// The canonical path of the local file url names when it lies inside folder, else empty.
QString fileInside(const QUrl& url, const QString& folder) {
    if (!url.isLocalFile() || folder.isEmpty()) return {};
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return {};
    const QString root = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(root) ? path : QString();
}

}  // namespace

HtmlView::LinkAction HtmlView::linkAction(const QUrl& link, const QUrl& current,
                                          const QString& folder) {
    const QUrl resolved = current.isValid() ? current.resolved(link) : link;
    const QString scheme = resolved.scheme().toLower();
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"))
        return resolved.host().isEmpty() ? LinkAction::Ignore : LinkAction::OpenInBrowser;
    if (scheme == QStringLiteral("file") && !fileInside(resolved, folder).isEmpty())
        return LinkAction::OpenInView;
    return LinkAction::Ignore;
}

HtmlView::HtmlView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HtmlView::onAnchorClicked);
}

bool HtmlView::loadPage(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        logMessage(QStringLiteral("html"), QStringLiteral("no page at %1").arg(path));
        return false;
    }
    m_folder = info.canonicalPath();
    setSource(QUrl::fromLocalFile(info.canonicalFilePath()));
    return true;
}

QVariant HtmlView::loadResource(int type, const QUrl& name) {
    const QUrl resolved = source().isValid() ? source().resolved(name) : name;
    if (fileInside(resolved, m_folder).isEmpty()) {
        logMessage(QStringLiteral("html"),
                   QStringLiteral("not loaded: %1").arg(resolved.toDisplayString()));
        return {};
    }
    return QTextBrowser::loadResource(type, resolved);
}

void HtmlView::onAnchorClicked(const QUrl& link) {
    const QUrl resolved = source().resolved(link);
    const LinkAction action = linkAction(link, source(), m_folder);
    switch (action) {
        case LinkAction::OpenInView:
            setSource(resolved);
            return;
        case LinkAction::OpenInBrowser:
            Workspace::openUrl(resolved);
            break;
        case LinkAction::Ignore:
            logMessage(QStringLiteral("html"),
                       QStringLiteral("link ignored: %1").arg(resolved.toDisplayString()));
            break;
    }
    emit linkHandled(resolved, action);
}

}  // namespace platform
