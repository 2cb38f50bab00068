// The user-defaults store: the application's preferences, kept between runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QHash>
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
/// Reads and writes work on the values in memory and never wait for the disk: the file is
/// written by a thread of the store's own, shortly after the changes (several changes close
/// together are written once), when `synchronize` asks for it and when the store is destroyed.
/// Another process's later changes to the file are not seen by a store already made.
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

    /// Writes the changes made so far to disk and returns once they are written. On the GUI
    /// thread the windows keep painting meanwhile (the user's input waits). Returns false when
    /// the file cannot be written.
    bool synchronize();

  private:
    QVariant rawValue(const QString& key) const;
    void setRaw(const QString& key, const QVariant& value);
    /// Queues a change for the file (value absent: remove the key); the caller holds m_mutex.
    void queueChange(const QString& key, std::optional<QVariant> value);
    void writeLoop();

    class Store;
    std::unique_ptr<Store> m_settings;  // touched by the writing thread only, once it runs
    QString m_fileName;

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QHash<QString, QVariant> m_values;
    std::vector<std::pair<QString, std::optional<QVariant>>> m_changes;
    uint64_t m_writesAsked = 0;
    uint64_t m_writesDone = 0;
    bool m_lastWriteOk = true;
    bool m_stopping = false;
    std::thread m_writer;
};

}  // namespace platform
