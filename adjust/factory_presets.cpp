// The factory preset catalogue: every preset the application ships, with its method, the
// categories it is listed under and the resource that holds its settings. Presets without a
// resource use their method's factory defaults. Names and categories go through the strings
// table so that a translation renames them; the file names are the resources' own.
#include "adjust/factory_presets.h"

#include <QStringList>

#include "adjust/vexo_misc_utils.h"
#include "platform/bundle.h"

namespace {

using adjust::FactoryPresetRow;

// One row per shipped preset, in the order factoryPresetsListArr returns them: the English name,
// the method id, the categories joined by '|', and the settings resource name, or nullptr for the
// six rows that use their method's defaults.
constexpr FactoryPresetRow kCatalogue[] = {
    {"Detailed", 1, "Compact List|Details Enhancer", nullptr},
    {"Balanced", 3, "Compact List|Realistic|Contrast Optimizer", nullptr},
    {"Realistic", 4, "Compact List|Realistic|Tone Balancer|Real Estate", nullptr},
    {"Photographic", 2, "Compact List|Realistic|Tone Compressor", nullptr},
    {"Natural", 10, "Compact List|Realistic|Fusion|Real Estate", nullptr},
    {"Painterly", 1, "Compact List|Artistic|Details Enhancer", "Painterly"},
    {"Painterly 2", 1, "Artistic|Details Enhancer", "Painterly2"},
    {"Painterly 3", 1, "Artistic|Details Enhancer", "Painterly3"},
    {"Painterly 4", 1, "Artistic|Details Enhancer", "Painterly4"},
    {"Painterly 5", 10, "Artistic|Fusion", "Painterly5"},
    {"Vibrant", 3, "Compact List|Artistic|Contrast Optimizer", "Vibrant"},
    {"Enhanced", 1, "Compact List|Realistic|Details Enhancer", "Enhanced"},
    {"Enhanced 2", 3, "Realistic|Contrast Optimizer", "Enhanced2"},
    {"Realistic 2", 4, "Compact List|Realistic|Tone Balancer", "Realistic2"},
    {"Interior", 15, "Compact List|Realistic|Fusion|Real Estate", nullptr},
    {"Interior 2", 15, "Realistic|Fusion|Real Estate", "Interior2"},
    {"Interior 3", 3, "Realistic|Contrast Optimizer|Real Estate", "Interior3"},
    {"Architecture 3", 4, "Realistic|Tone Balancer|Real Estate", "Architecture3"},
    {"Deep", 2, "Compact List|Realistic|Tone Compressor", "CompressorDeep"},
    {"Vibrant 2", 4, "Artistic|Tone Balancer", "Vibrant2"},
    {"Surreal", 1, "Compact List|Artistic|Details Enhancer", "Surreal"},
    {"Surreal 2", 10, "Artistic|Fusion", "Surreal2"},
    {"Grunge", 1, "Compact List|Artistic|Details Enhancer", "Grunge"},
    {"Grunge 2", 1, "Artistic|Details Enhancer", "Grunge2"},
    {"Creative", 1, "Compact List|Artistic|Details Enhancer", "Creative"},
    {"Creative 2", 1, "Artistic|Details Enhancer", "Creative2"},
    {"Creative 3", 1, "Artistic|Details Enhancer", "Creative3"},
    {"Soft", 3, "Compact List|Realistic|Contrast Optimizer", "Soft"},
    {"Soft 2", 1, "Realistic|Details Enhancer", "Soft2"},
    {"Soft 3", 1, "Realistic|Details Enhancer", "Soft3"},
    {"Soft 4", 10, "Realistic|Fusion", "Soft4"},
    {"Smooth", 1, "Compact List|Realistic|Details Enhancer", "Smooth"},
    {"Smooth 2", 1, "Realistic|Details Enhancer", "Smooth2"},
    {"Smooth 3", 1, "Realistic|Details Enhancer|Real Estate", "Smooth3"},
    {"Monochrome", 1, "Compact List|Black & White|Realistic|Details Enhancer", "DefaultBW"},
    {"Monochrome 2", 1, "Black & White|Artistic|Details Enhancer", "BW2"},
    {"Monochrome 3", 3, "Black & White|Artistic|Contrast Optimizer", "BW3"},
    {"B&W Realistic", 4, "Black & White|Realistic|Tone Balancer", "RealisticBW"},
    {"B&W Photographic", 2, "Black & White|Realistic|Tone Compressor", "PhotographicBW"},
    {"B&W Artistic", 1, "Black & White|Artistic|Details Enhancer", "ArtisticBW"},
    {"B&W Natural", 10, "Black & White|Realistic|Fusion", "FusionBW"},
};

}  // namespace

// The span views the namespace-scope constexpr array, so it stays valid for the whole run and
// always holds the 41 rows in table order.
std::span<const FactoryPresetRow> adjust::factoryPresetCatalogue() {
    return kCatalogue;
}

// Turns each catalogue row into a dictionary of the same order; for example, "Painterly 5" gives
// PresetName as the localised "Painterly 5", PresetMethod 10, PresetCategory as the localised
// ["Artistic", "Fusion"] and PresetFileName "Painterly5".
QList<QVariantMap> VexoMiscUtils::factoryPresetsListArr() const {
    QList<QVariantMap> list;
    // One entry is appended per row, so the final size is known before the loop.
    list.reserve(std::size(kCatalogue));
    for (const FactoryPresetRow& row : kCatalogue) {
        QStringList categories;
        // Each category is split out and translated on its own, so the list holds translated
        // names; "Compact List|Details Enhancer" gives two entries.
        for (const QString& c : QString::fromLatin1(row.categories).split(QLatin1Char('|')))
            categories << platform::localizedString(c);
        QVariantMap entry;
        // Only the displayed name is translated; the method id and the resource name are stored as
        // written.
        entry.insert(QStringLiteral("PresetName"),
                     platform::localizedString(QString::fromLatin1(row.name)));
        entry.insert(QStringLiteral("PresetMethod"), row.method);
        entry.insert(QStringLiteral("PresetCategory"), categories);
        // A row without a resource gets no PresetFileName key at all, rather than an empty string,
        // so readers tell the method-default presets apart by the key being absent.
        if (row.fileName)
            entry.insert(QStringLiteral("PresetFileName"), QString::fromLatin1(row.fileName));
        list << entry;
    }
    return list;
}
