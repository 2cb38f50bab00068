// User defaults over QSettings' INI format. QSettings keeps a string, a blob or a dictionary
// (the latter serialised with the kinds of its values) exactly, but writes a bare number as
// text and an array as a comma list whose elements come back as strings (and an empty list
// as nothing). So numbers are stored as their own shortest round-trip text, read back with
// std::from_chars, and an array is wrapped in a one-element list, which QSettings serialises
// whole. Wrong kinds read as absent and are logged, never converted.
//
// One QSettings object serves every thread under our lock. It also writes itself to disk
// from its own thread's event loop; Store takes the same lock around that.
#include "platform/defaults.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "platform/bundle.h"
#include "platform/diagnostics.h"

namespace platform {

class Defaults::Store : public QSettings {
  public:
    Store(const QString& path, std::mutex& mutex) : QSettings(path, IniFormat), m_mutex(mutex) {
        // A worker may make the store first; its writes must not wait for a loop that a worker
        // does not run.
        if (const QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
    }

  protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest) return QSettings::event(event);
        std::lock_guard lock(m_mutex);
        return QSettings::event(event);
    }

  private:
    std::mutex& m_mutex;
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

}  // namespace

Defaults& Defaults::standard() {
    static Defaults store(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/Lumivex/") + Bundle::name() + QStringLiteral(".ini"));
    return store;
}

Defaults::Defaults(const QString& path) : m_settings(std::make_unique<Store>(path, m_mutex)) {}

Defaults::~Defaults() = default;

QString Defaults::fileName() const {
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

void Defaults::remove(const QString& key) {
    std::lock_guard lock(m_mutex);
    m_settings->remove(key);
}

QVariant Defaults::rawValue(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

void Defaults::setRaw(const QString& key, const QVariant& value) {
    std::lock_guard lock(m_mutex);
    m_settings->setValue(key, value);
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
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        logMessage(QStringLiteral("defaults"),
                   QStringLiteral("cannot write %1").arg(m_settings->fileName()));
        return false;
    }
    return true;
}

}  // namespace platform
