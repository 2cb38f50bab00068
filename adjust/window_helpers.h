// Small helpers every window's code shares (the step-2 window here, the step-1 and step-3
// windows and the full-size worker in app/): localised texts and dictionary keys written in the
// source, the method-id groups the windows branch on, and the number check of values read from
// dictionaries.
#pragma once

#include <QString>
#include <QVariant>

#include "imaging/core/settings.h"
#include "platform/bundle.h"

namespace adjust {

/// The bundle's localised text for key, an English text written in the source (UTF-8).
inline QString tr_(const char* key) {
    return platform::localizedString(QString::fromUtf8(key));
}

/// A dictionary key written in the source (Latin-1), as the document and the defaults store it.
inline QString key(const char* name) {
    return QString::fromLatin1(name);
}

/// Whether method renders through the tone-mapping object ("Details Enhancer" to
/// "Tone Balancer", ids 1 to 4).
inline bool isToneMapping(int method) {
    return method >= kMethodDetailsEnhancer && method <= kMethodToneBalancer;
}

/// Whether method renders through the Fusion object ("Fusion/Natural", "Fusion/Interior").
inline bool isFusion(int method) {
    return method == kMethodFusionNatural || method == kMethodFusionInterior;
}

/// Whether value holds a number of an integer or floating kind; a boolean, a text or an
/// invalid value is none.
inline bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Float:
        case QMetaType::Double:
            return true;
        default:
            return false;
    }
}

}  // namespace adjust
