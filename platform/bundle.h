// The application bundle: its name and version, its resources and its localised strings.
#pragma once

#include <QHash>
#include <QString>

namespace platform {

/// The application's resources folder and the strings table found in it.
///
/// The main bundle looks for its resources in $LV_RESOURCES_DIR when set, else in "resources"
/// beside the executable (the build tree), else in "../share/lumivex-aurel-vk" from the
/// executable (an installed tree). Without a resources folder every lookup is empty and
/// localizedString returns its key.
///
/// Strings tables are JSON objects in "<resources>/strings/<language>.json", English text to
/// translated text, the language being the locale's name ("de_DE") or its language ("de").
/// The English table "en.json" is read first for every language, so that keys which are names
/// rather than English text ("SupportURL") have a value whatever the locale; the language's
/// table overrides it.
///
/// Threads: a bundle never changes after construction; any thread may use it.
class Bundle {
  public:
    /// The application's own bundle, found on first use.
    static const Bundle& main();

    /// A bundle on resourcesPath (may be empty) with the strings of language (a locale name).
    explicit Bundle(const QString& resourcesPath, const QString& language = defaultLanguage());

    /// "Lumivex Aurel VK".
    static QString name();
    /// The reverse-domain identifier of the application, "com.lumivex.aurelvk", e.g. for the
    /// names of its temporary files.
    static QString identifier();
    /// The project version, e.g. "0.1.0".
    static QString shortVersion();
    /// The user's locale name, e.g. "en_US".
    static QString defaultLanguage();
    /// Where the main bundle's resources are, searched as described above; empty when none.
    static QString findMainResources();

    /// The resources folder, or an empty string when there is none.
    const QString& resourcesPath() const { return m_resourcesPath; }

    /// The path of "<name>.<type>" (just name when type is empty) in the resources folder or in
    /// its subfolder directory; an empty string when the file is not there or when name or
    /// directory would lead outside the resources folder.
    QString pathForResource(const QString& name, const QString& type,
                            const QString& directory = {}) const;

    /// The translation of key, the English text; key itself when the table has no entry.
    QString localizedString(const QString& key) const;

  private:
    QString m_resourcesPath;
    QHash<QString, QString> m_strings;
};

/// Bundle::main().localizedString(key).
QString localizedString(const QString& key);

}  // namespace platform
