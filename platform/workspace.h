// The workspace: web addresses in the user's browser, files in their default program or in a
// chosen one.
#pragma once

#include <functional>

#include <QString>
#include <QUrl>

namespace platform {

/// One request to the desktop.
struct WorkspaceRequest {
    enum class Kind {
        WebAddress,           // url, an http or https address, in the browser
        File,                 // path in the program the desktop associates with it
        FileWithApplication,  // path in application (a program path or name)
    };
    Kind kind = Kind::WebAddress;
    QUrl url;
    QString path;
    QString application;
};

/// Hands addresses and files to the desktop. Nothing here runs a shell: programs are started
/// with an argument list, so a path is never read as a command.
///
/// Threads: GUI thread.
class Workspace {
  public:
    /// Carries out a request and answers whether the desktop took it. Tests install one.
    using Handler = std::function<bool(const WorkspaceRequest&)>;

    /// Opens url in the default browser. Only http and https addresses are web addresses:
    /// anything else is refused with a log line and false.
    static bool openUrl(const QUrl& url);
    /// Opens the file at path (made absolute) in its default program; false when path names
    /// no regular file or the desktop refuses it.
    static bool openFile(const QString& path);
    /// Starts application (a program path or a name found on PATH) with path as its one
    /// argument, detached; false when path names no regular file or the program cannot start.
    static bool openFile(const QString& path, const QString& application);

    /// Installs handler in place of the desktop; an empty handler restores the desktop.
    /// Returns the previous handler. Requests refused before they reach the desktop (a non-web
    /// address, a missing file) never reach the handler either.
    static Handler setHandler(Handler handler);

    /// Installs a handler for its lifetime and restores the previous one afterwards.
    class ScopedHandler {
      public:
        explicit ScopedHandler(Handler handler) : m_previous(setHandler(std::move(handler))) {}
        ~ScopedHandler() { setHandler(std::move(m_previous)); }
        ScopedHandler(const ScopedHandler&) = delete;
        ScopedHandler& operator=(const ScopedHandler&) = delete;

      private:
        Handler m_previous;
    };
};

}  // namespace platform
