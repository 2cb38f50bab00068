// The contextual help texts: one English text per control key, shown in a window's help box
// while the pointer is over the control, through the bundle's localised strings.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

/// The help-text provider. Stateless: make one where needed.
///
/// A null QString stands for "no key" (nil) on input; an optional without value for "no text"
/// on output. Threads: any thread.
class StringUtils {
  public:
    /// The 75 keys of the help table, in the order they are searched.
    static const QStringList& contextualHelpKeys();

    /// The English text of key as stored (two blanks after inner full stops where written so);
    /// "" for a null key; nothing for a key the table does not hold.
    std::optional<QString> contextualHelpEnglish(const QString& key) const;

    /// The text to show for key: "" for a null key, an unknown key or one without text.
    /// "SelectiveTool1" and "SelectiveTool2" are their first text, a blank line and the common
    /// paragraph, each localised. Every other key's English text has ".  " made ". " (except
    /// "DeghostingStrength2", which keeps its two blanks) and is then looked up in the bundle's
    /// strings with that text as the key.
    QString contextualHelpFor(const QString& key) const;

    /// s without its last sentence: s up to and including the second full stop found scanning
    /// back from its end to index 11 (the first eleven characters are never looked at); s
    /// itself when that range holds fewer than two.
    QString removeLastSentenceFrom(const QString& s) const;

    /// "de", "fr" or "ja" when the user's first preferred language (QLocale::uiLanguages)
    /// begins with that code in any case, else nothing.
    std::optional<QString> getPreferredLanguageSupported() const;
    /// The same for a given list of preferred languages, first first.
    static std::optional<QString> getPreferredLanguageSupported(const QStringList& languages);
};
