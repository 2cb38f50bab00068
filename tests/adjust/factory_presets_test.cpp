// The factory preset catalogue, the window's ordering of it, and the settings resources: each
// read back, inside the window's slider spans, and rendered as the preset thumbnails render it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <QFile>
#include <QStringList>

#include "adjust/factory_presets.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/setting_controls.h"
#include "adjust/vexo_misc_utils.h"
#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"
#include "platform/bundle.h"
#include "tests/support/bracket.h"
#include "tests/support/rgbe_scene.h"

namespace {

// Only PresetName is set, since the reorder is checked by names alone.
QVariantMap entry(const char* name) {
    QVariantMap e;
    e.insert("PresetName", QString::fromUtf8(name));
    return e;
}

// An entry without PresetName contributes an empty string.
QStringList namesOf(const QList<QVariantMap>& list) {
    QStringList names;
    for (const QVariantMap& e : list)
        names << e.value("PresetName").toString();
    return names;
}

// The catalogue's dictionaries, row by row from the table they are built from.
TEST(FactoryPresets, CatalogueListsTheFortyOnePresetsInOrder) {
    const std::span<const adjust::FactoryPresetRow> table = adjust::factoryPresetCatalogue();
    const QList<QVariantMap> list = VexoMiscUtils().factoryPresetsListArr();
    ASSERT_EQ(table.size(), 41u);
    ASSERT_EQ(list.size(), qsizetype(table.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const adjust::FactoryPresetRow& c = table[size_t(i)];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list[i].value("PresetName").toString(), QString::fromUtf8(c.name));
        EXPECT_EQ(list[i].value("PresetMethod").toInt(), c.method);
        EXPECT_EQ(list[i].value("PresetCategory").toStringList(),
                  QString::fromUtf8(c.categories).split('|'));
        // Rows with a null fileName must omit the key. QString::fromUtf8 of a null pointer is
        // empty, which matches value() on a missing key.
        EXPECT_EQ(list[i].contains("PresetFileName"), c.fileName != nullptr);
        EXPECT_EQ(list[i].value("PresetFileName").toString(), QString::fromUtf8(c.fileName));
    }
}

TEST(FactoryPresets, WindowListIsReorderedWithArchitectureFifth) {
    const QList<QVariantMap> list = ImageAdjustmentController::windowPresetList();
    const QStringList expected{
        "Natural",        "Realistic",      "Interior",     "Interior 2",    "Architecture",
        "Architecture 2", "Architecture 3", "Detailed",     "Balanced",      "Vibrant",
        "Enhanced",       "Enhanced 2",     "Realistic 2",  "Photographic",  "Vibrant 2",
        "Soft",           "Soft 2",         "Soft 3",       "Soft 4",        "Smooth",
        "Smooth 2",       "Deep",           "Painterly",    "Painterly 2",   "Painterly 3",
        "Painterly 4",    "Painterly 5",    "Surreal",      "Surreal 2",     "Grunge",
        "Grunge 2",       "Creative",       "Creative 2",   "Creative 3",    "Smooth 3",
        "Monochrome",     "Monochrome 2",   "Monochrome 3", "B&W Realistic", "B&W Photographic",
        "B&W Artistic",   "B&W Natural"};
    EXPECT_EQ(namesOf(list), expected);
    // 42 entries from the 41 in the catalogue: "Interior 3" appears fifth as "Architecture"
    // (method 3, file Interior3), and "Architecture 2" (method 1) follows it.
    ASSERT_EQ(list.size(), 42);
    EXPECT_EQ(list[4].value("PresetMethod").toInt(), 3);
    EXPECT_EQ(list[4].value("PresetFileName").toString(), "Interior3");
    EXPECT_EQ(list[5].value("PresetMethod").toInt(), 1);
    EXPECT_EQ(list[5].value("PresetFileName").toString(), "Architecture2");
    EXPECT_EQ(list[5].value("PresetCategory").toStringList(),
              (QStringList{"Realistic", "Details Enhancer", "Architecture"}));
}

TEST(FactoryPresets, ReorderKeepsTheOrderOfWhatIsThereAndRenamesOnlyInteriorThreeFifth) {
    struct Case {
        const char* name;
        std::vector<const char*> in;
        QStringList out;
    };
    // Names the window order does not know ("x", "y", "a") follow the known ones in their input
    // order. In the second case the four known names fill places one to four, so "Interior 3"
    // lands fifth and is renamed. In the third it lands second and keeps its name. The reorder
    // never adds "Architecture 2".
    const Case cases[] = {
        {"some names missing",
         {"x", "Deep", "Soft", "y", "Natural", "Detailed"},
         {"Natural", "Detailed", "Soft", "Deep", "x", "y"}},
        {"Interior 3 fifth",
         {"Interior 3", "a", "Natural", "Realistic", "Interior", "Interior 2"},
         {"Natural", "Realistic", "Interior", "Interior 2", "Architecture", "a"}},
        {"Interior 3 elsewhere", {"Interior 3", "Natural"}, {"Natural", "Interior 3"}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QVariantMap> in;
        for (const char* n : c.in)
            in << entry(n);
        EXPECT_EQ(namesOf(ImageAdjustmentController::reorderPresetList(in)), c.out);
    }
}

// The resources, rendered as the preset thumbnails are, at 64 x 48.
constexpr int kW = 64, kH = 48;

struct Rendered {
    // rc is hdr_process's return value. rgb holds only the first 64 x 48 x 3 bytes of its output.
    int rc = 0;
    std::vector<uint8_t> rgb;
};

Rendered render(int method, MethodSettings s, const std::vector<uint8_t>& hdr,
                const std::vector<uint8_t>& photos, int count) {
    const size_t wh = size_t(kW) * kH;
    // Methods up to 4 read the RGBE scene at 32 bits per sample. The others read the stacked 8-bit
    // photos.
    const bool tone = method <= 4;
    std::vector<uint8_t> source = tone ? hdr : photos;
    std::vector<uint8_t> cache;
    // For 64 x 48, wh is 3072, so 6 * 3072 / 4 * 4 gives 18432 bytes; the division by 4 first
    // rounds down to a multiple of 4.
    if (method == 1) cache.assign((6 * wh) / 4 * 4, 0);
    if (method == 3) cache.assign(size_t(pyram_len2(kW, kH)) * 4, 0);
    if (method == 15) {
        cache.assign(wh * 3 * 2, 0);
        s[14] = 0;
    }
    size_t outBytes = wh * 3;
    if (method == 3) outBytes = wh * 4;
    // Methods 3, 10 and 15 are given larger output buffers, but only the leading wh * 3 bytes are
    // kept below.
    if (method == 10 || method == 15) outBytes = size_t(pyram_len2(kW, kH)) * 3 * 2;
    std::vector<uint8_t> out(outBytes, 0);
    // One entry per stacked image, each preset to -1.
    std::vector<int32_t> list(size_t(count), -1);
    LogLumStats stats{};
    Rendered r;
    r.rc = hdr_process(1, count, kW, kH, 3, kW * 3, tone ? 32 : 8, 8, method, s.slot, nullptr,
                       &stats, 0, 0, 0, 0, cache.empty() ? nullptr : cache.data(), list.data(),
                       nullptr, source.data(), out.data());
    r.rgb.assign(out.begin(), out.begin() + long(wh * 3));
    return r;
}

bool isGrey(const std::vector<uint8_t>& rgb) {
    // A pixel counts as grey when its channels differ by at most 1. Trailing bytes short of a
    // whole pixel are skipped, and empty input is grey.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int lo = std::min({rgb[i], rgb[i + 1], rgb[i + 2]});
        const int hi = std::max({rgb[i], rgb[i + 1], rgb[i + 2]});
        if (hi - lo > 1) return false;
    }
    return true;
}

TEST(FactoryPresets, EveryResourceReadsBackInsideTheSlidersAndBlackAndWhiteOnesRenderGrey) {
    const std::vector<uint8_t> hdr = lvtest::scene_rgbe(kW, kH);
    const std::vector<uint8_t> photos =
        lvtest::stacked_photos8(lvtest::make_bracket(kW, kH, lvtest::BracketOptions{}));
    QList<QVariantMap> list = VexoMiscUtils().factoryPresetsListArr();
    // "Architecture 2" exists only in the window list, so it is appended to be checked too.
    list << ImageAdjustmentController::windowPresetList()[5];  // "Architecture 2"
    int files = 0;
    for (const QVariantMap& e : list) {
        // Presets without a settings file are skipped; the count at the end checks how many have
        // one.
        if (!e.contains("PresetFileName")) continue;
        ++files;
        const QString name = e.value("PresetName").toString();
        const QString file = e.value("PresetFileName").toString();
        const int method = e.value("PresetMethod").toInt();
        SCOPED_TRACE(name.toStdString());
        const QString path = platform::Bundle::main().pathForResource(file, "xmp", "presets");
        ASSERT_FALSE(path.isEmpty()) << file.toStdString();
        const QByteArray local = QFile::encodeName(path);
        MethodSettings scratch{};
        // Parsing with -1 into a scratch block must return the method the catalogue gives for this
        // preset.
        EXPECT_EQ(parse_xmp(local.constData(), -1, &scratch), method);
        MethodSettings s{};
        ASSERT_GT(parse_xmp(local.constData(), method, &s), 0);
        MethodSettings defaults{};
        def_param(method, &defaults);
        // The loaded settings must differ somewhere from the method's defaults.
        EXPECT_NE(std::memcmp(&s, &defaults, sizeof s), 0);
        for (const adjust::SettingControlRow& row : adjust::setting_control_rows(method)) {
            const float v = s[row.slot];
            switch (row.kind) {
                case adjust::SettingControlKind::kSlider:
                    EXPECT_GE(v, row.sliderMin) << row.control;
                    EXPECT_LE(v, row.sliderMax) << row.control;
                    break;
                case adjust::SettingControlKind::kCheckBox:
                    EXPECT_TRUE(v == 0 || v == 1) << row.control;
                    break;
                case adjust::SettingControlKind::kLevelButtons:
                    // Level buttons need a whole number from 0 to 4.
                    EXPECT_TRUE(v >= 0 && v <= 4 && v == float(int(v))) << row.control;
                    break;
            }
        }
        const Rendered r = render(method, s, hdr, photos, 3);
        ASSERT_GT(r.rc, 0);
        const bool blackAndWhite =
            e.value("PresetCategory").toStringList().contains("Black & White");
        // The output must be grey exactly when the preset's categories include "Black & White", so
        // colour presets must not render grey either.
        EXPECT_EQ(isGrey(r.rgb), blackAndWhite);
    }
    // Covers the catalogue's presets with a file plus the appended "Architecture 2".
    EXPECT_EQ(files, 36);
}

}  // namespace
