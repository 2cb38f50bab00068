/*
 * Tests Bundle, which answers resource paths and translated strings from a resources folder for a
 * given locale. The BundleResources fixture lays out a temporary folder holding a profile, a tool
 * under metadata, and JSON string tables for a language, for a locale and one broken table. Each
 * test builds a Bundle over that folder or a subfolder of it. Lookups must stay inside the folder.
 * Translation falls through the tables to the key itself. A missing folder gives empty paths and
 * keys as strings.
 */
#include "platform/bundle.h"

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using platform::Bundle;

// Creates any missing parent folders first so nested files like strings/de.json can be written; a
// failed ASSERT here returns only from this helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class BundleResources : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The profile is 560 filler bytes; only its path is ever checked.
        writeFile(path("sRGB Profile.icc"), QByteArray(560, 'p'));
        writeFile(path("metadata/exiftool"), "#!/bin/true\n");
        writeFile(path("strings/de.json"), R"({"Error": "Fehler", "Count": 3})");
        writeFile(path("strings/de_CH.json"), R"json({"Error": "Fehler (CH)"})json");
        // Invalid JSON, so the tests can check that a broken table falls back instead of failing.
        writeFile(path("strings/fr.json"), "{ not json");
    }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    QTemporaryDir m_dir;
};

TEST(BundleIdentity, NameIdentifierAndShortVersionOfTheProject) {
    EXPECT_EQ(Bundle::name(), QStringLiteral("Lumivex Aurel VK"));
    EXPECT_EQ(Bundle::identifier(), QStringLiteral("com.lumivex.aurelvk"));
    EXPECT_EQ(Bundle::shortVersion(), QStringLiteral(LV_EXPECTED_VERSION));
}

TEST_F(BundleResources, FindsResourcesByNameTypeAndFolder) {
    const Bundle bundle(m_dir.path(), "en_US");
    EXPECT_EQ(bundle.pathForResource("sRGB Profile", "icc"), path("sRGB Profile.icc"));
    // An empty type means the name is taken without an extension, and the third argument names a
    // subfolder of the resources folder.
    EXPECT_EQ(bundle.pathForResource("exiftool", "", "metadata"), path("metadata/exiftool"));
    EXPECT_EQ(bundle.pathForResource("ProPhoto", "icm"), QString());
    // An empty name finds nothing even though a .icc file is present.
    EXPECT_EQ(bundle.pathForResource("", "icc"), QString());
}

TEST_F(BundleResources, LookupsNeverLeaveTheResourcesFolder) {
    writeFile(m_dir.filePath("outside.icc"), "x");
    // The resources folder here is metadata, so outside.icc lies one level above it and can be
    // reached only by escaping.
    const Bundle bundle(path("metadata"), "en_US");
    // Parent steps in the name, a parent folder as the subfolder, and an absolute path are each
    // refused with an empty result.
    EXPECT_EQ(bundle.pathForResource("../outside", "icc"), QString());
    EXPECT_EQ(bundle.pathForResource("outside", "icc", ".."), QString());
    EXPECT_EQ(bundle.pathForResource(path("outside"), "icc"), QString());
}

TEST_F(BundleResources, LocalizesFromTheTableOfTheLanguage) {
    struct Case {
        const char* language;
        const char* error;  // what "Error" becomes
    };
    const Case cases[] = {
        {"de_DE", "Fehler"},       // language table
        {"de_CH", "Fehler (CH)"},  // locale table first
        {"en_US", "Error"},        // no table: the key
        {"fr_FR", "Error"},        // broken table: the key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const Bundle bundle(m_dir.path(), c.language);
        EXPECT_EQ(bundle.localizedString("Error"), QString::fromUtf8(c.error));
        // A key that no table holds comes back unchanged.
        EXPECT_EQ(bundle.localizedString("Merging to HDR..."), QStringLiteral("Merging to HDR..."));
    }
    // A value that is not text is no translation.
    EXPECT_EQ(Bundle(m_dir.path(), "de").localizedString("Count"), QStringLiteral("Count"));
}

TEST_F(BundleResources, TheEnglishTableAnswersForEveryLanguage) {
    // Keys that are names, not English text, have their value in the English table only.
    writeFile(path("strings/en.json"),
              R"({"SupportURL": "https://lumivex.example/support", "Error": "Error"})");
    // de_AT has its own table, which lacks Error, and the expected Error is then English rather
    // than the de table's Fehler. So a locale's own table takes the place of its language table,
    // with English beneath both.
    writeFile(path("strings/de_AT.json"), R"({"SupportURL": "https://lumivex.example/de"})");
    struct Case {
        const char* language;
        const char* support;
        const char* error;
    };
    const Case cases[] = {
        {"C", "https://lumivex.example/support", "Error"},
        {"en_US", "https://lumivex.example/support", "Error"},
        {"de_DE", "https://lumivex.example/support", "Fehler"},  // "de" on top of English
        {"de_AT", "https://lumivex.example/de", "Error"},        // the locale's own value
        {"fr_FR", "https://lumivex.example/support", "Error"},   // broken table: English
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const Bundle bundle(m_dir.path(), c.language);
        EXPECT_EQ(bundle.localizedString("SupportURL"), QString::fromUtf8(c.support));
        EXPECT_EQ(bundle.localizedString("Error"), QString::fromUtf8(c.error));
    }
}

TEST(BundleWithoutResources, LookupsAreEmptyAndStringsAreKeys) {
    // A null folder and a folder that does not exist both behave as a bundle with no resources.
    for (const QString& folder : {QString(), QStringLiteral("/nonexistent/lumivex/resources")}) {
        SCOPED_TRACE(folder.toStdString());
        const Bundle bundle(folder, "de_DE");
        EXPECT_EQ(bundle.pathForResource("sRGB Profile", "icc"), QString());
        EXPECT_EQ(bundle.localizedString("Error"), QStringLiteral("Error"));
    }
}

TEST_F(BundleResources, MainResourcesComeFromTheEnvironmentWhenSet) {
    ::setenv("LV_RESOURCES_DIR", m_dir.path().toLocal8Bit().constData(), 1);
    EXPECT_EQ(Bundle::findMainResources(), m_dir.path());
    // Not a folder: the search goes on beside the executable.
    ::setenv("LV_RESOURCES_DIR", path("sRGB Profile.icc").toLocal8Bit().constData(), 1);
    // A file path in the variable is passed over; the test only checks that the result is not that
    // file, not where the search ends.
    EXPECT_NE(Bundle::findMainResources(), path("sRGB Profile.icc"));
    ::unsetenv("LV_RESOURCES_DIR");
}

}  // namespace
