// The workspace: web addresses in the user's browser, files in their default program or in a
// chosen one.
#pragma once

#include <functional>
#include <optional>
#include "platform/scoped_handler.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace platform {

/// One request to the desktop.
struct WorkspaceRequest {
    enum class Kind {
        WebAddress,            // url, an http or https address, in the browser
        File,                  // path in the program the desktop associates with it
        FileWithApplication,   // path in application (a program path or name)
        FileWithDesktopEntry,  // path in the desktop entry at application: arguments is the
                               // program and its arguments, the path among them
    };
    Kind kind = Kind::WebAddress;
    QUrl url;
    QString path;
    QString application;
    QStringList arguments;
};

/// An application as the desktop describes it in a desktop entry (a ".desktop" file).
struct DesktopEntry {
    QString fileName;       // "org.example.Viewer.desktop": the entry's identity
    QString path;           // the entry's absolute path
    QString name;           // its "Name", as menus show it
    QStringList command;    // its "Exec" split into the program and its arguments, field codes
                            // ("%f") still in
    QStringList mimeTypes;  // its "MimeType" list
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
    /// openUrl, and when no browser took the address an alert that says so and gives the
    /// address, so that the user can open it by hand. Returns whether a browser took it.
    static bool openUrlOrShowAddress(const QUrl& url);
    /// Opens the file at path (made absolute) in its default program; false when path names
    /// no regular file or the desktop refuses it.
    static bool openFile(const QString& path);
    /// Starts application (a program path or a name found on PATH) with path as its one
    /// argument, detached; false when path names no regular file or the program cannot start.
    static bool openFile(const QString& path, const QString& application);

    /// Opens the file at path with the application of the desktop entry at entryPath: the
    /// entry's command with its field codes replaced (Workspace::commandForFile), started
    /// detached without a shell. False when path names no regular file, the entry cannot be
    /// read or has no usable command, or the program cannot start.
    static bool openFileWithDesktopEntry(const QString& path, const QString& entryPath);

    // ----- Desktop entries

    /// The folders searched for desktop entries, the first taking precedence: the user's
    /// ($XDG_DATA_HOME, else ~/.local/share) then the system's ($XDG_DATA_DIRS, else
    /// /usr/local/share and /usr/share), each with "/applications" appended; or the folders
    /// installed by setApplicationFolders.
    static QStringList applicationFolders();
    /// Replaces the searched folders (tests); an empty list restores the desktop's. Returns
    /// the previous replacement.
    static QStringList setApplicationFolders(const QStringList& folders);

    /// The usable entries (readDesktopEntry) of applicationFolders() whose MIME types include
    /// one of mimeTypes, in the order found: folder by folder, each folder's files by name. An
    /// entry's file name found again in a later folder is the same application, hidden by the
    /// first (which may itself be hidden or unusable).
    static QList<DesktopEntry> applicationsForMimeTypes(const QStringList& mimeTypes);

    /// The entry at path when it describes an application that can be started: group
    /// "[Desktop Entry]", Type "Application", not Hidden nor NoDisplay, a "TryExec" (when
    /// given) and the command's program found (an absolute path to an executable file, or a
    /// name on PATH), and a command that splits. Nothing otherwise.
    static std::optional<DesktopEntry> readDesktopEntry(const QString& path);

    /// Splits an "Exec" value (string escapes already undone) by the desktop-entry quoting
    /// rules: blanks separate arguments; inside double quotes a backslash escapes '"', '`',
    /// '$' and '\\'; outside quotes a backslash escapes the next character (an escaped
    /// blank stays in its argument). ok (when given) is false, and the result empty, for an
    /// unterminated quote, a trailing backslash or no program.
    static QStringList splitDesktopCommand(const QString& exec, bool* ok = nullptr);

    /// The argument vector that opens path with command (as split): "%f", "%F", "%u" and "%U"
    /// become path (a whole argument "%F" is path as one argument), "%%" a '%', every other
    /// field code is dropped (an argument left empty by that goes too). A command without a
    /// file code gets path as its last argument.
    static QStringList commandForFile(const QStringList& command, const QString& path);

    /// Installs handler in place of the desktop; an empty handler restores the desktop.
    /// Returns the previous handler. Requests refused before they reach the desktop (a non-web
    /// address, a missing file) never reach the handler either.
    static Handler setHandler(Handler handler);

    /// Installs a handler for its lifetime and restores the previous one afterwards.
    using ScopedHandler = platform::ScopedHandler<Workspace>;
};

}  // namespace platform
