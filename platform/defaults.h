// The user-defaults store: the application's preferences, kept between runs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace platform {

/// Preferences by key over an INI file (QSettings). Holds numbers, strings, data blobs,
/// dictionaries and arrays; values written by one run read back identically in the next.
///
/// Typed reads return nothing both for an absent key and for a value of another kind (a number
/// where a dictionary is expected, a blob of the wrong size): the caller treats either as
/// absent, and `contains` tells the two apart. Numbers are kept as text, so that the file stays
/// readable; a number therefore also reads as a string and a string holding a number as that
/// number. Dictionaries and arrays keep the kinds of their elements (a float stays a float).
///
/// Threads: every method may be called from any thread.
class Defaults {
  public:
    /// The application's store: "Lumivex/Lumivex Aurel VK.ini" under the user's configuration
    /// folder (the test folder when QStandardPaths test mode is on before the first call).
    static Defaults& standard();

    /// A store on the INI file at path (created on the first write).
    explicit Defaults(const QString& path);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    /// The INI file's path.
    QString fileName() const;

    /// True when key holds a value of any kind.
    bool contains(const QString& key) const;
    void remove(const QString& key);

    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setFloat(const QString& key, float value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void setDictionary(const QString& key, const QVariantMap& value);
    void setArray(const QString& key, const QVariantList& value);
    /// Stores value under the setter of its kind (bool as 0 or 1). Returns false, and stores
    /// nothing, for a kind the store does not hold.
    bool setObject(const QString& key, const QVariant& value);

    /// A number, truncated toward zero when it has a fraction; nothing when absent, not a
    /// number, or outside the 64-bit range.
    std::optional<qint64> integerForKey(const QString& key) const;
    std::optional<double> doubleForKey(const QString& key) const;
    std::optional<float> floatForKey(const QString& key) const;
    std::optional<QString> stringForKey(const QString& key) const;
    /// A blob; with expectedSize >= 0, a blob of any other size reads as absent.
    std::optional<QByteArray> dataForKey(const QString& key, qsizetype expectedSize = -1) const;
    std::optional<QVariantMap> dictionaryForKey(const QString& key) const;
    std::optional<QVariantList> arrayForKey(const QString& key) const;

    /// Writes pending changes to disk now (they are otherwise written by the event loop of the
    /// thread that made this object, and when it is destroyed). Returns false when the file
    /// cannot be written.
    bool synchronize();

  private:
    QVariant rawValue(const QString& key) const;
    void setRaw(const QString& key, const QVariant& value);

    class Store;
    mutable std::mutex m_mutex;
    std::unique_ptr<Store> m_settings;
};

}  // namespace platform
