// The bundle is read once: the resources folder is found from the executable's own path
// (/proc/self/exe, so that no application object is needed) and the strings table is loaded
// whole, after which lookups touch no shared mutable state. A broken or missing table only
// means untranslated texts.
#include "platform/bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "platform/diagnostics.h"

#ifndef LV_SHORT_VERSION
#define LV_SHORT_VERSION "0.0.0"
#endif

namespace platform {

namespace {

// Strings tables are small; a larger file is not one of ours.
constexpr qint64 kMaxStringsTableBytes = 16 * 1024 * 1024;

}  // namespace

QString Bundle::findMainResources() {
    const QString fromEnvironment = qEnvironmentVariable("LV_RESOURCES_DIR");
    if (!fromEnvironment.isEmpty()) {
        if (QFileInfo(fromEnvironment).isDir()) return QDir(fromEnvironment).absolutePath();
        logMessage(QStringLiteral("bundle"),
                   QStringLiteral("LV_RESOURCES_DIR %1 is not a folder").arg(fromEnvironment));
    }
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (executable.isEmpty()) return {};
    const QDir dir = QFileInfo(executable).absoluteDir();
    for (const QString& candidate : {dir.filePath(QStringLiteral("resources")),
                                     dir.filePath(QStringLiteral("../share/lumivex-aurel-vk"))}) {
        if (QFileInfo(candidate).isDir()) return QDir(candidate).canonicalPath();
    }
    return {};
}

namespace {

QHash<QString, QString> loadStrings(const QString& path) {
    QHash<QString, QString> strings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return strings;
    if (file.size() > kMaxStringsTableBytes) {
        logMessage(QStringLiteral("bundle"), QStringLiteral("%1 is too large; ignored").arg(path));
        return strings;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        logMessage(QStringLiteral("bundle"),
                   QStringLiteral("%1 is not a strings table: %2").arg(path, error.errorString()));
        return strings;
    }
    const QJsonObject table = doc.object();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it.value().isString()) strings.insert(it.key(), it.value().toString());
    }
    return strings;
}

// True when relative names a path below its base: not absolute and no ".." step.
bool staysInside(const QString& relative) {
    if (relative.isEmpty()) return true;
    if (QDir::isAbsolutePath(relative)) return false;
    const QStringList steps = relative.split(u'/');
    return !steps.contains(QStringLiteral(".."));
}

}  // namespace

const Bundle& Bundle::main() {
    static const Bundle bundle(findMainResources());
    return bundle;
}

Bundle::Bundle(const QString& resourcesPath, const QString& language)
    : m_resourcesPath(resourcesPath) {
    if (m_resourcesPath.isEmpty()) return;
    const QDir strings(QDir(m_resourcesPath).filePath(QStringLiteral("strings")));
    // The English table holds the entries whose key is a name rather than English text (the
    // web addresses): every language falls back on it.
    m_strings = loadStrings(strings.filePath(QStringLiteral("en.json")));
    // "de_DE" first, then "de".
    QStringList names{language};
    const qsizetype separator = language.indexOf(u'_');
    if (separator > 0) names << language.left(separator);
    for (const QString& n : names) {
        const QString path = strings.filePath(n + QStringLiteral(".json"));
        if (QFileInfo::exists(path)) {
            const QHash<QString, QString> table = loadStrings(path);
            for (auto it = table.begin(); it != table.end(); ++it)
                m_strings.insert(it.key(), it.value());
            break;
        }
    }
}

QString Bundle::name() {
    return QStringLiteral("Lumivex Aurel VK");
}

QString Bundle::identifier() {
    return QStringLiteral("com.lumivex.aurelvk");
}

QString Bundle::shortVersion() {
    return QStringLiteral(LV_SHORT_VERSION);
}

QString Bundle::defaultLanguage() {
    return QLocale::system().name();
}

QString Bundle::pathForResource(const QString& name, const QString& type,
                                const QString& directory) const {
    if (m_resourcesPath.isEmpty() || name.isEmpty()) return {};
    const QString file = type.isEmpty() ? name : name + u'.' + type;
    if (!staysInside(file) || !staysInside(directory)) return {};
    QDir dir(m_resourcesPath);
    const QString path = dir.filePath(directory.isEmpty() ? file : directory + u'/' + file);
    return QFileInfo::exists(path) ? path : QString();
}

QString Bundle::localizedString(const QString& key) const {
    return m_strings.value(key, key);
}

QString localizedString(const QString& key) {
    return Bundle::main().localizedString(key);
}

}  // namespace platform
