// The desktop's own openers do the work: QDesktopServices for the browser and a file's default
// program (xdg-open on Linux desktops), QProcess::startDetached with an argument vector for a
// chosen program. The checks before them keep a file manager's or a page's text from becoming
// anything but an address or a path.
#include "platform/workspace.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

#include "platform/diagnostics.h"

namespace platform {

namespace {

Workspace::Handler& installedHandler() {
    static Workspace::Handler handler;
    return handler;
}

bool carryOut(const WorkspaceRequest& request) {
    if (const Workspace::Handler& handler = installedHandler()) return handler(request);
    switch (request.kind) {
        case WorkspaceRequest::Kind::WebAddress:
            return QDesktopServices::openUrl(request.url);
        case WorkspaceRequest::Kind::File:
            return QDesktopServices::openUrl(QUrl::fromLocalFile(request.path));
        case WorkspaceRequest::Kind::FileWithApplication:
            return QProcess::startDetached(request.application, {request.path});
    }
    return false;
}

// The absolute path of a regular file, or an empty string (with a log line) for anything else.
QString regularFile(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        logMessage(QStringLiteral("workspace"), QStringLiteral("%1 is not a file").arg(path));
        return {};
    }
    return info.absoluteFilePath();
}

}  // namespace

bool Workspace::openUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        logMessage(QStringLiteral("workspace"),
                   QStringLiteral("not a web address: %1").arg(url.toDisplayString()));
        return false;
    }
    return carryOut({WorkspaceRequest::Kind::WebAddress, url, {}, {}});
}

bool Workspace::openFile(const QString& path) {
    const QString file = regularFile(path);
    if (file.isEmpty()) return false;
    return carryOut({WorkspaceRequest::Kind::File, {}, file, {}});
}

bool Workspace::openFile(const QString& path, const QString& application) {
    const QString file = regularFile(path);
    if (file.isEmpty() || application.isEmpty()) return false;
    return carryOut({WorkspaceRequest::Kind::FileWithApplication, {}, file, application});
}

Workspace::Handler Workspace::setHandler(Handler handler) {
    Handler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

}  // namespace platform
