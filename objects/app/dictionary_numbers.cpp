// Numbers of any kind to a 32-bit integer without an undefined conversion: floating values are
// clamped before they are cut, 64-bit ones compared before they are narrowed.
#include "objects/app/dictionary_numbers.h"

#include <cmath>
#include <limits>

namespace lv_objects {

std::optional<int32_t> int32_of_number(const QVariant& value) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    switch (value.metaType().id()) {
        case QMetaType::Bool:
            return value.toBool() ? 1 : 0;
        case QMetaType::Int:
            return value.toInt();
        case QMetaType::UInt:
        case QMetaType::ULongLong: {
            const qulonglong v = value.toULongLong();
            return v > qulonglong(kMax) ? kMax : int32_t(v);
        }
        case QMetaType::LongLong: {
            const qlonglong v = value.toLongLong();
            return v > kMax ? kMax : v < kMin ? kMin : int32_t(v);
        }
        case QMetaType::Float:
        case QMetaType::Double: {
            const double v = value.toDouble();
            if (std::isnan(v)) return std::nullopt;
            if (v >= double(kMax)) return kMax;
            if (v <= double(kMin)) return kMin;
            return int32_t(std::trunc(v));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace lv_objects
