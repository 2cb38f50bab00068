// User defaults over QSettings' INI format. QSettings keeps a string, a blob or a dictionary
// (the latter serialised with the kinds of its values) exactly, but writes a bare number as
// text and an array as a comma list whose elements come back as strings (and an empty list
// as nothing). So numbers are stored as their own shortest round-trip text, read back with
// std::from_chars, and an array is wrapped in a one-element list, which QSettings serialises
// whole. Wrong kinds read as absent and are logged, never converted.
//
// Readers and writers use a copy of the values in memory under our lock; the QSettings object
// belongs to a writing thread of the store's own, which hands it the changes in the order they
// were made and writes the file. Writing the file takes QSettings' lock file and flushes it to
// disk, which waits for whatever else the file system has still to write (gigabytes after a
// large temporary file): that wait must not fall on the GUI thread, nor on a reader.
#include "platform/defaults.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "platform/bundle.h"
#include "platform/diagnostics.h"
#include "platform/threads.h"

namespace platform {

class Defaults::Store : public QSettings {
  public:
    explicit Store(const QString& path) : QSettings(path, IniFormat) {
        // Its deferred-write requests then reach an event loop that drops them, rather than
        // pile up on a thread that runs none.
        if (const QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
    }

    /// Hands over the changes in order and writes the file. Returns false when it cannot.
    bool write(const std::vector<std::pair<QString, std::optional<QVariant>>>& changes) {
        for (const auto& [key, value] : changes) {
            if (value)
                setValue(key, *value);
            else
                QSettings::remove(key);
        }
        sync();
        return status() == QSettings::NoError;
    }

  protected:
    bool event(QEvent* event) override {
        // The writing thread writes the file; QSettings' own deferred write would run it on
        // the GUI thread.
        if (event->type() == QEvent::UpdateRequest) return true;
        return QSettings::event(event);
    }
};

namespace {

template <typename T>
QString numberText(T value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return QString::fromLatin1(text, result.ptr - text);
}

// Parses the whole of text (surrounding blanks allowed) as a T.
template <typename T>
std::optional<T> parseNumber(const QString& text) {
    const QByteArray latin = text.trimmed().toLatin1();
    if (latin.isEmpty()) return std::nullopt;
    const char* first = latin.constData();
    const char* last = first + latin.size();
    if (*first == '+') ++first;  // from_chars rejects a leading plus
    T value{};
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
    return value;
}

bool isNumberType(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Bool:
            return true;
        default:
            return false;
    }
}

void reportWrongKind(const QString& key, const QVariant& value, const char* expected) {
    logMessage(
        QStringLiteral("defaults"),
        QStringLiteral("\"%1\" holds %2 where %3 is expected; treated as absent")
            .arg(key, QString::fromLatin1(value.metaType().name()), QString::fromLatin1(expected)));
}

// A float is parsed as a float directly: going through double could round twice.
template <typename T>
std::optional<T> realFromValue(const QString& key, const QVariant& v) {
    if (!v.isValid()) return std::nullopt;
    if (v.metaType().id() == QMetaType::QString) {
        if (const auto real = parseNumber<T>(v.toString())) return real;
    } else if (isNumberType(v)) {
        return v.value<T>();
    }
    reportWrongKind(key, v, "a number");
    return std::nullopt;
}

// Changes this close together are written to the file once.
constexpr auto kGatherChanges = std::chrono::milliseconds(100);
// A write that takes longer than this lets the GUI thread's windows paint while it waits.
constexpr auto kWaitInPlace = std::chrono::milliseconds(20);

// The key as QSettings takes it: no leading, trailing or doubled slashes.
QString normalizedKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        if (c == u'/' && (out.isEmpty() || out.endsWith(u'/'))) continue;
        out.append(c);
    }
    if (out.endsWith(u'/')) out.chop(1);
    return out;
}

}  // namespace

Defaults& Defaults::standard() {
    static Defaults store(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/Lumivex/") + Bundle::name() + QStringLiteral(".ini"));
    return store;
}

Defaults::Defaults(const QString& path) : m_settings(std::make_unique<Store>(path)) {
    m_fileName = m_settings->fileName();
    const QStringList keys = m_settings->allKeys();
    for (const QString& key : keys)
        m_values.insert(key, m_settings->value(key));
    try {
        m_writer = std::thread([this] { writeLoop(); });
    } catch (const std::system_error&) {
        // No thread to be had: the file is written by synchronize and at the end.
    }
}

Defaults::~Defaults() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    else
        m_settings->write(std::exchange(m_changes, {}));
}

void Defaults::writeLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] {
            return m_stopping || !m_changes.empty() || m_writesAsked > m_writesDone;
        });
        if (m_changes.empty() && m_writesAsked == m_writesDone) return;  // stopping
        if (!m_stopping && m_writesAsked == m_writesDone)
            m_wake.wait_for(lock, kGatherChanges,
                            [this] { return m_stopping || m_writesAsked > m_writesDone; });
        const auto changes = std::exchange(m_changes, {});
        const uint64_t asked = m_writesAsked;
        lock.unlock();
        const bool ok = m_settings->write(changes);
        lock.lock();
        m_writesDone = asked;
        m_lastWriteOk = ok;
        m_written.notify_all();
    }
}

QString Defaults::fileName() const {
    return m_fileName;
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(normalizedKey(key));
}

void Defaults::remove(const QString& key) {
    const QString k = normalizedKey(key);
    std::lock_guard lock(m_mutex);
    // As QSettings does: the key and the keys below it; an empty key, all of them.
    const QString below = k + QLatin1Char('/');
    m_values.removeIf([&](const QHash<QString, QVariant>::iterator& it) {
        return k.isEmpty() || it.key() == k || it.key().startsWith(below);
    });
    queueChange(k, std::nullopt);
}

QVariant Defaults::rawValue(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.value(normalizedKey(key));
}

void Defaults::setRaw(const QString& key, const QVariant& value) {
    const QString k = normalizedKey(key);
    std::lock_guard lock(m_mutex);
    m_values.insert(k, value);
    queueChange(k, value);
}

void Defaults::queueChange(const QString& key, std::optional<QVariant> value) {
    m_changes.emplace_back(key, std::move(value));
    m_wake.notify_all();
}

void Defaults::setInteger(const QString& key, qint64 value) {
    setRaw(key, numberText(value));
}
void Defaults::setDouble(const QString& key, double value) {
    setRaw(key, numberText(value));
}
void Defaults::setFloat(const QString& key, float value) {
    setRaw(key, numberText(value));
}
void Defaults::setString(const QString& key, const QString& value) {
    setRaw(key, value);
}
void Defaults::setData(const QString& key, const QByteArray& value) {
    setRaw(key, value);
}
void Defaults::setDictionary(const QString& key, const QVariantMap& value) {
    setRaw(key, value);
}

void Defaults::setArray(const QString& key, const QVariantList& value) {
    setRaw(key, QVariantList{QVariant(value)});
}

bool Defaults::setObject(const QString& key, const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::Bool:
            setInteger(key, value.toBool() ? 1 : 0);
            return true;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            setInteger(key, value.toLongLong());
            return true;
        case QMetaType::ULongLong:
            if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                setDouble(key, value.toDouble());
            else
                setInteger(key, value.toLongLong());
            return true;
        case QMetaType::Float:
            setFloat(key, value.toFloat());
            return true;
        case QMetaType::Double:
            setDouble(key, value.toDouble());
            return true;
        case QMetaType::QString:
            setString(key, value.toString());
            return true;
        case QMetaType::QByteArray:
            setData(key, value.toByteArray());
            return true;
        case QMetaType::QVariantMap:
            setDictionary(key, value.toMap());
            return true;
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            setArray(key, value.toList());
            return true;
        default:
            return false;
    }
}

std::optional<qint64> Defaults::integerForKey(const QString& key) const {
    const QVariant v = rawValue(key);
    if (!v.isValid()) return std::nullopt;
    std::optional<double> real;
    if (v.metaType().id() == QMetaType::QString) {
        if (const auto whole = parseNumber<qint64>(v.toString())) return whole;
        real = parseNumber<double>(v.toString());
    } else if (isNumberType(v)) {
        if (v.metaType().id() != QMetaType::Double && v.metaType().id() != QMetaType::Float &&
            v.metaType().id() != QMetaType::ULongLong)
            return v.toLongLong();
        real = v.toDouble();
    }
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (real && std::isfinite(*real) && std::trunc(*real) < kLimit && std::trunc(*real) >= -kLimit)
        return static_cast<qint64>(std::trunc(*real));
    reportWrongKind(key, v, "an integer");
    return std::nullopt;
}

std::optional<double> Defaults::doubleForKey(const QString& key) const {
    return realFromValue<double>(key, rawValue(key));
}

std::optional<float> Defaults::floatForKey(const QString& key) const {
    return realFromValue<float>(key, rawValue(key));
}

std::optional<QString> Defaults::stringForKey(const QString& key) const {
    const QVariant v = rawValue(key);
    if (!v.isValid()) return std::nullopt;
    if (v.metaType().id() == QMetaType::QString) return v.toString();
    reportWrongKind(key, v, "a string");
    return std::nullopt;
}

std::optional<QByteArray> Defaults::dataForKey(const QString& key, qsizetype expectedSize) const {
    const QVariant v = rawValue(key);
    if (!v.isValid()) return std::nullopt;
    if (v.metaType().id() != QMetaType::QByteArray) {
        reportWrongKind(key, v, "data");
        return std::nullopt;
    }
    QByteArray data = v.toByteArray();
    if (expectedSize >= 0 && data.size() != expectedSize) {
        logMessage(QStringLiteral("defaults"),
                   QStringLiteral("\"%1\" holds %2 bytes where %3 are expected; treated as absent")
                       .arg(key)
                       .arg(data.size())
                       .arg(expectedSize));
        return std::nullopt;
    }
    return data;
}

std::optional<QVariantMap> Defaults::dictionaryForKey(const QString& key) const {
    const QVariant v = rawValue(key);
    if (!v.isValid()) return std::nullopt;
    if (v.metaType().id() == QMetaType::QVariantMap) return v.toMap();
    reportWrongKind(key, v, "a dictionary");
    return std::nullopt;
}

std::optional<QVariantList> Defaults::arrayForKey(const QString& key) const {
    const QVariant v = rawValue(key);
    if (!v.isValid()) return std::nullopt;
    if (v.metaType().id() == QMetaType::QVariantList) {
        const QVariantList outer = v.toList();
        if (outer.size() == 1 && outer.front().metaType().id() == QMetaType::QVariantList)
            return outer.front().toList();
        return outer;  // a list written by hand or by another program
    }
    if (v.metaType().id() == QMetaType::QStringList) return v.toList();
    reportWrongKind(key, v, "an array");
    return std::nullopt;
}

bool Defaults::synchronize() {
    std::unique_lock lock(m_mutex);
    bool ok = true;
    if (m_writer.joinable()) {
        const uint64_t ticket = ++m_writesAsked;
        m_wake.notify_all();
        const auto written = [this, ticket] { return m_writesDone >= ticket; };
        if (!m_written.wait_for(lock, kWaitInPlace, written)) {
            lock.unlock();
            runKeepingWindowsAlive([this, &written] {
                std::unique_lock wait(m_mutex);
                m_written.wait(wait, written);
            });
            lock.lock();
        }
        ok = m_lastWriteOk;
    } else {
        ok = m_settings->write(std::exchange(m_changes, {}));
    }
    lock.unlock();
    if (!ok)
        logMessage(QStringLiteral("defaults"), QStringLiteral("cannot write %1").arg(m_fileName));
    return ok;
}

}  // namespace platform
