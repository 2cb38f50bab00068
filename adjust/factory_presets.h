// The factory preset catalogue as a table: every preset the application ships, in the window's
// catalogue order, from which VexoMiscUtils::factoryPresetsListArr builds its dictionaries.
#pragma once

#include <span>

namespace adjust {

/// One factory preset, as written in the source (English, Latin-1).
struct FactoryPresetRow {
    const char* name;
    int method;              ///< the method id (1 to 4, 10 or 15)
    const char* categories;  ///< separated by '|'
    const char* fileName;    ///< the settings resource without ".xmp"; nullptr: the defaults
};

/// The 41 rows in catalogue order.
std::span<const FactoryPresetRow> factoryPresetCatalogue();

}  // namespace adjust
