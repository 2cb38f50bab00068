// The step-2 controller's presets without widgets: the window's ordering of the factory list,
// the factory records (method defaults read over with the preset's resource), the user's
// preset folder and its listing, and the reading and writing of preset files.
//
// Preset files come from anywhere: parse_xmp refuses what is not a small regular file, and a
// file is applied only when both its method and its record were read and the job offers the
// method. A user preset keeps the path it was listed from, so that a name is never turned
// back into a path.
#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFileInfo>

#include "adjust/image_adjustment_controller.h"
#include "adjust/vexo_misc_utils.h"
#include "imaging/core/core.h"
#include "platform/bundle.h"
#include "platform/paths.h"

namespace {

const QString kName = QStringLiteral("PresetName");
const QString kFileName = QStringLiteral("PresetFileName");
const QString kMethod = QStringLiteral("PresetMethod");

QByteArray dataOf(const MethodSettings& record) {
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace

QList<QVariantMap> ImageAdjustmentController::reorderPresetList(const QList<QVariantMap>& list) {
    static const char* const kOrder[] = {
        "Natural",        "Realistic",    "Interior",  "Interior 2", "Interior 3", "Architecture 2",
        "Architecture 3", "Detailed",     "Balanced",  "Vibrant",    "Enhanced",   "Enhanced 2",
        "Realistic 2",    "Photographic", "Vibrant 2", "Soft",       "Soft 2",     "Soft 3",
        "Soft 4",         "Smooth",       "Smooth 2",  "Deep"};
    QList<QVariantMap> result = list;
    int k = 0;
    for (const char* name : kOrder) {
        const QString wanted = platform::localizedString(QString::fromLatin1(name));
        // Only entries behind the ones already placed: a name twice in the list moves once.
        for (int i = k; i < result.size(); ++i) {
            if (result[i].value(kName).toString() != wanted) continue;
            result.move(i, k);
            ++k;
            break;
        }
    }
    if (result.size() > 4 && result[4].value(kName).toString() ==
                                 platform::localizedString(QStringLiteral("Interior 3")))
        result[4].insert(kName, QStringLiteral("Architecture"));
    return result;
}

QList<QVariantMap> ImageAdjustmentController::windowPresetList() {
    QList<QVariantMap> list = VexoMiscUtils().factoryPresetsListArr();
    QVariantMap architecture2;
    architecture2.insert(kName, platform::localizedString(QStringLiteral("Architecture 2")));
    architecture2.insert(kMethod, 1);
    architecture2.insert(QStringLiteral("PresetCategory"),
                         QStringList{platform::localizedString(QStringLiteral("Realistic")),
                                     platform::localizedString(QStringLiteral("Details Enhancer")),
                                     platform::localizedString(QStringLiteral("Architecture"))});
    architecture2.insert(kFileName, QStringLiteral("Architecture2"));
    list << architecture2;
    return reorderPresetList(list);
}

std::optional<QByteArray> ImageAdjustmentController::factoryPresetRecord(const QVariantMap& entry) {
    const int method = entry.value(kMethod).toInt();
    MethodSettings record{};
    def_param(method, &record);
    if (entry.contains(kFileName)) {
        const QString path = platform::Bundle::main().pathForResource(
            entry.value(kFileName).toString(), QStringLiteral("xmp"), QStringLiteral("presets"));
        if (path.isEmpty()) return std::nullopt;
        // A resource that does not read leaves the defaults, as a damaged install would.
        parse_xmp(QFile::encodeName(path).constData(), method, &record);
    }
    return dataOf(record);
}

QString ImageAdjustmentController::appFolder() const {
    QString support = platform::Paths::applicationSupportFolder();
    if (!support.isEmpty()) return support;
    // The system's temporary folder is shared by every user: only this user's own folder in it
    // keeps other users' files out of the preset list.
    const QString temporary = platform::Paths::temporaryFolder();
    return temporary.isEmpty() ? QString() : temporary + QStringLiteral("/Lumivex");
}

QString ImageAdjustmentController::presetFolder() const {
    const QString app = appFolder();
    return app.isEmpty() ? QString() : app + QStringLiteral("/Presets");
}

std::vector<ImageAdjustmentController::UserPreset> ImageAdjustmentController::listUserPresets()
    const {
    std::vector<UserPreset> presets;
    const QString folder = presetFolder();
    if (folder.isEmpty()) return presets;
    // The listing's own order is the file system's: the names are sorted for the menu.
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& info : files) {
        if (info.isHidden() || !info.isFile() || info.suffix().toLower() != QLatin1String("xmp"))
            continue;
        MethodSettings scratch{};
        const int method = readXmp(info.absoluteFilePath(), -1, &scratch);
        if (!isMethodAvailable(method)) continue;
        presets.push_back({info.completeBaseName(), info.absoluteFilePath()});
    }
    std::stable_sort(presets.begin(), presets.end(), [](const UserPreset& a, const UserPreset& b) {
        const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return presets;
}

void ImageAdjustmentController::setXmpReader(XmpReader reader) {
    m_xmpReader = std::move(reader);
}

int ImageAdjustmentController::readXmp(const QString& path, int method, MethodSettings* out) const {
    if (m_xmpReader) return m_xmpReader(path, method, out);
    return parse_xmp(QFile::encodeName(path).constData(), method, out);
}

std::optional<std::pair<int, QByteArray>> ImageAdjustmentController::readPresetFile(
    const QString& path) const {
    MethodSettings scratch{};
    const int method = readXmp(path, -1, &scratch);
    if (!isMethodAvailable(method)) return std::nullopt;
    // parse_xmp zeroes the record and sets the method's defaults before it reads.
    MethodSettings record{};
    if (readXmp(path, method, &record) <= 0) return std::nullopt;
    return std::make_pair(method, dataOf(record));
}

int ImageAdjustmentController::writeCurrentSettings(const QString& path) const {
    const QByteArray data = recordForMethod(m_curMethod);
    if (data.size() != qsizetype(sizeof(MethodSettings))) return 0;
    MethodSettings record;
    std::memcpy(&record, data.constData(), sizeof record);
    return write_xmp(QFile::encodeName(path).constData(), m_curMethod, &record);
}
