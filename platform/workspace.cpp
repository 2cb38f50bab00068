// The desktop's own openers do the work: QDesktopServices for the browser and a file's default
// program (xdg-open on Linux desktops), QProcess::startDetached with an argument vector for a
// chosen program. The checks before them keep a file manager's or a page's text from becoming
// anything but an address or a path.
//
// Desktop entries are read as the freedesktop.org desktop-entry format gives them: the string
// escapes of a value first, then the quoting of "Exec", then its field codes; the result is an
// argument vector handed to QProcess, never a command line for a shell. An entry is outside
// input: anything it does not say plainly (no program, a quote left open) leaves it out.
#include "platform/workspace.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/diagnostics.h"

namespace platform {

namespace {

// Holds the handler that setHandler installs; it is a function-local static, so it starts empty
// and every request goes to the desktop until one is installed.
Workspace::Handler& installedHandler() {
    static Workspace::Handler handler;
    return handler;
}

// An installed handler takes every request in place of the desktop; otherwise the request's kind
// picks the opener.
bool carryOut(const WorkspaceRequest& request) {
    if (const Workspace::Handler& handler = installedHandler()) return handler(request);
    switch (request.kind) {
        case WorkspaceRequest::Kind::WebAddress:
            return QDesktopServices::openUrl(request.url);
        case WorkspaceRequest::Kind::File:
            return QDesktopServices::openUrl(QUrl::fromLocalFile(request.path));
        case WorkspaceRequest::Kind::FileWithApplication:
            // The file goes to the chosen program as its one argument, through an argument vector,
            // so spaces or quotes in the path reach it unchanged.
            return QProcess::startDetached(request.application, {request.path});
        case WorkspaceRequest::Kind::FileWithDesktopEntry:
            // Without a handler, an empty argument vector is refused here, because there would be
            // no program to start.
            if (request.arguments.isEmpty()) return false;
            // The first element is the program and the rest are its arguments, as commandForFile
            // built them.
            return QProcess::startDetached(request.arguments.front(), request.arguments.mid(1));
    }
    // Reached only when kind holds a value outside the enumeration.
    return false;
}

// The folder list that setApplicationFolders puts in place; while it is empty, applicationFolders
// searches the XDG data folders.
QStringList& replacedFolders() {
    static QStringList folders;
    return folders;
}

// A string value with its escapes undone: \s \n \t \r and \\ (any other backslash stays).
QString unescapeValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end of the value has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        if (n == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (n == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else
            out += QLatin1Char('\\') + QString(n);
    }
    return out;
}

// The keys of the "[Desktop Entry]" group (localised keys such as "Name[de]" left out); empty
// when the file cannot be read or has no such group.
QHash<QString, QString> desktopEntryGroup(const QString& path) {
    QHash<QString, QString> keys;
    QFile file(path);
    // Entries are small; anything far larger is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20)) return keys;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    bool inGroup = false;
    // Taken by value so that it can be trimmed in place.
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // The group ends at the next header, so keys in a later group such as a desktop action
            // are never read.
            if (inGroup) break;
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' (eq is -1) and lines that begin with '=' (eq is 0, an empty
        // key).
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        // Localised keys are skipped, and for a duplicate key the first value is kept.
        if (key.contains(QLatin1Char('[')) || keys.contains(key)) continue;
        keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

bool isTrue(const QString& value) {
    // Only the exact lowercase text "true" counts; any other value, including "True", is false.
    return value == QStringLiteral("true");
}

// A program named by an entry: an absolute path to an executable file, or a name on PATH.
bool programFound(const QString& program) {
    if (program.isEmpty()) return false;
    if (program.startsWith(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    // A relative path with a slash, such as "bin/app", is refused instead of being resolved
    // against the working folder.
    if (program.contains(QLatin1Char('/'))) return false;
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The absolute path of a regular file, or an empty string (with a log line) for anything else.
QString regularFile(const QString& path) {
    const QFileInfo info(path);
    // Refuses an empty path, a folder and a path that does not exist.
    if (path.isEmpty() || !info.isFile()) {
        logMessage(QStringLiteral("workspace"), QStringLiteral("%1 is not a file").arg(path));
        return {};
    }
    // Made absolute so that what opens the file does not depend on the working folder.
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
    return carryOut({WorkspaceRequest::Kind::WebAddress, url, {}, {}, {}});
}

bool Workspace::openUrlOrShowAddress(const QUrl& url) {
    if (openUrl(url)) return true;
    // When no browser starts, the address is shown as text in an alert.
    Alerts::run(localizedString(QStringLiteral("The web page could not be opened.")),
                localizedString(QStringLiteral("No web browser could be started. The page's "
                                               "address is:")) +
                    QStringLiteral("\n\n") + url.toDisplayString());
    return false;
}

bool Workspace::openFile(const QString& path) {
    const QString file = regularFile(path);
    if (file.isEmpty()) return false;
    return carryOut({WorkspaceRequest::Kind::File, {}, file, {}, {}});
}

bool Workspace::openFile(const QString& path, const QString& application) {
    const QString file = regularFile(path);
    if (file.isEmpty() || application.isEmpty()) return false;
    return carryOut({WorkspaceRequest::Kind::FileWithApplication, {}, file, application, {}});
}

bool Workspace::openFileWithDesktopEntry(const QString& path, const QString& entryPath) {
    const QString file = regularFile(path);
    if (file.isEmpty()) return false;
    // readDesktopEntry refuses entries that are hidden, that are not applications, or whose
    // program cannot be found.
    const std::optional<DesktopEntry> entry = readDesktopEntry(entryPath);
    if (!entry) {
        logMessage(QStringLiteral("workspace"),
                   QStringLiteral("%1 is not a usable desktop entry").arg(entryPath));
        return false;
    }
    WorkspaceRequest request;
    request.kind = WorkspaceRequest::Kind::FileWithDesktopEntry;
    request.path = file;
    // Recorded for a handler; carryOut starts only the arguments built below.
    request.application = entry->path;
    request.arguments = commandForFile(entry->command, file);
    return carryOut(request);
}

QStringList Workspace::applicationFolders() {
    // A non-empty replacement wins, so setting an empty list brings the XDG search back.
    if (!replacedFolders().isEmpty()) return replacedFolders();
    QStringList bases;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // XDG_DATA_HOME is used only when it is absolute; otherwise ~/.local/share is used.
    bases << (home.startsWith(QLatin1Char('/'))
                  ? home
                  : QDir::homePath() + QStringLiteral("/.local/share"));
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // The default when XDG_DATA_DIRS is unset or empty.
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (d.startsWith(QLatin1Char('/'))) bases << d;
    QStringList folders;
    for (const QString& b : bases) {
        const QString f = QDir::cleanPath(b + QStringLiteral("/applications"));
        // The list keeps the user's folder first and drops paths that are the same once cleaned.
        if (!folders.contains(f)) folders << f;
    }
    return folders;
}

QStringList Workspace::setApplicationFolders(const QStringList& folders) {
    QStringList previous = replacedFolders();
    replacedFolders() = folders;
    return previous;
}

QList<DesktopEntry> Workspace::applicationsForMimeTypes(const QStringList& mimeTypes) {
    QList<DesktopEntry> found;
    QSet<QString> seen;
    for (const QString& folder : applicationFolders()) {
        const QDir dir(folder);
        const QStringList names =
            dir.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& name : names) {
            // A name is marked as seen before its entry is read, so a file in an earlier folder
            // hides one of the same name in a later folder, even when the earlier file is
            // unusable.
            if (seen.contains(name)) continue;
            seen.insert(name);
            const std::optional<DesktopEntry> entry = readDesktopEntry(dir.filePath(name));
            if (!entry) continue;
            for (const QString& type : mimeTypes) {
                // One shared type is enough, and the break keeps the entry from being added twice.
                if (entry->mimeTypes.contains(type)) {
                    found << *entry;
                    break;
                }
            }
        }
    }
    return found;
}

std::optional<DesktopEntry> Workspace::readDesktopEntry(const QString& path) {
    const QHash<QString, QString> keys = desktopEntryGroup(path);
    // Only visible entries of type Application are kept.
    if (keys.value(QStringLiteral("Type")) != QStringLiteral("Application") ||
        isTrue(keys.value(QStringLiteral("Hidden"))) ||
        isTrue(keys.value(QStringLiteral("NoDisplay"))))
        return std::nullopt;
    const QString tryExec = unescapeValue(keys.value(QStringLiteral("TryExec")));
    // A TryExec key, when present, must name a program that is found.
    if (!tryExec.isEmpty() && !programFound(tryExec)) return std::nullopt;
    bool ok = false;
    const QStringList command =
        splitDesktopCommand(unescapeValue(keys.value(QStringLiteral("Exec"))), &ok);
    // ok is tested first, and ok true guarantees a non-empty program, so front() is never called
    // on an empty list.
    if (!ok || !programFound(command.front())) return std::nullopt;
    DesktopEntry entry;
    const QFileInfo info(path);
    entry.fileName = info.fileName();
    entry.path = info.absoluteFilePath();
    entry.name = unescapeValue(keys.value(QStringLiteral("Name")));
    // Falls back to the file name without its suffix, so "viewer.desktop" gives "viewer".
    if (entry.name.isEmpty()) entry.name = info.completeBaseName();
    entry.command = command;
    // MimeType is split on ';'; the empty piece after the usual trailing ';' is dropped.
    for (const QString& type : keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'))) {
        const QString t = type.trimmed();
        if (!t.isEmpty()) entry.mimeTypes << t;
    }
    return entry;
}

// inArg records that an argument has begun even while it is still empty, so the quoted empty
// string "" gives an empty argument; quoted tracks an open double quote.
QStringList Workspace::splitDesktopCommand(const QString& exec, bool* ok) {
    QStringList args;
    QString current;
    bool inArg = false, quoted = false;
    bool good = true;
    for (qsizetype i = 0; i < exec.size() && good; ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArg = true;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 >= exec.size()) {
                good = false;
            } else {
                current += exec[++i];
                inArg = true;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            // A run of spaces or tabs ends at most one argument, because inArg is cleared after
            // the first.
            if (inArg) args << current;
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    // A quote left open makes the whole command fail.
    if (quoted) good = false;
    if (good && inArg) args << current;
    // An empty program fails as well: Exec="" splits into one empty argument.
    if (good && (args.isEmpty() || args.front().isEmpty())) good = false;
    if (!good) args.clear();
    if (ok) *ok = good;
    return args;
}

// %F and %U standing alone become the file; %f %F %u %U inside an argument are replaced by it, %%
// becomes %, and any other code is dropped.
QStringList Workspace::commandForFile(const QStringList& command, const QString& path) {
    QStringList out;
    bool fileGiven = false;
    for (const QString& arg : command) {
        if (arg == QStringLiteral("%F") || arg == QStringLiteral("%U")) {
            out << path;
            fileGiven = true;
            continue;
        }
        QString expanded;
        bool dropped = false;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            // A '%' at the end of an argument is kept as a literal character.
            if (arg[i] != QLatin1Char('%') || i + 1 >= arg.size()) {
                expanded += arg[i];
                continue;
            }
            const QChar code = arg[++i];
            if (code == QLatin1Char('%')) {
                expanded += QLatin1Char('%');
            } else if (QStringLiteral("fFuU").contains(code)) {
                expanded += path;
                fileGiven = true;
            } else {
                dropped = true;
            }
        }
        // An argument made only of dropped codes is left out: ["viewer","%i","--x=%c","%f"] gives
        // ["viewer","--x=",file].
        if (dropped && expanded.isEmpty()) continue;
        out << expanded;
    }
    // A command with no file code gets the file appended as its last argument.
    if (!fileGiven) out << path;
    return out;
}

Workspace::Handler Workspace::setHandler(Handler handler) {
    // The old handler is moved out before the new one goes in and is returned, so that a caller
    // such as ScopedHandler can put it back.
    Handler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

}  // namespace platform
