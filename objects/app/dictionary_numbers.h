// Numbers out of dictionaries that come from outside the running program (the user-defaults
// store, an edited or old preferences file) or from its other parts. Values keep their kinds
// in a dictionary, so a number may arrive as any integer or floating kind, or not be a number.
#pragma once

#include <cstdint>
#include <optional>

#include <QVariant>
#include <QVariantMap>

namespace lv_objects {

/// value as a 32-bit integer: a number of any kind (a boolean as 0 or 1), a fraction cut toward
/// zero, a value beyond the 32-bit range clamped to it. Nothing for a value that is not a
/// number (a string, a blob, a dictionary, an invalid value) or not a number at all (NaN).
std::optional<int32_t> int32_of_number(const QVariant& value);

/// int32_of_number of dictionary[key]; nothing when the key is absent.
inline std::optional<int32_t> int32_for_key(const QVariantMap& dictionary, const char* key) {
    const auto it = dictionary.constFind(QString::fromLatin1(key));
    if (it == dictionary.constEnd()) return std::nullopt;
    return int32_of_number(*it);
}

}  // namespace lv_objects
