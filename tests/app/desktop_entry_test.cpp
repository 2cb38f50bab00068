// The desktop entry and the installed tree: what a Linux desktop reads to list the application,
// offer it in "Open With" for the photos it takes, and start it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/image_selection_controller.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Read from the source tree through a path the build defines, so these tests check the entry as
// written, not an installed copy.
const fs::path kEntry = fs::path(LV_SOURCE_DIR_PATH) / "resources" / "lumivex-aurel-vk.desktop";

// Splits each line at its first '=', keeping any later '=' in the value; lines without one, such
// as the group header and blank lines, are skipped, and a repeated key keeps its last value. A
// missing file gives an empty map, so each later at() throws and fails its test.
std::map<std::string, std::string> readEntry() {
    std::map<std::string, std::string> keys;
    std::ifstream in(kEntry);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// at() throws on an absent key, so a key left out of the entry fails the test just as a wrong
// value does; "%F" asks the desktop to pass a list of files.
TEST(DesktopEntry, StartsTheProgramWithThePhotosUnderItsNameAndIcon) {
    const auto keys = readEntry();
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Name"), "Lumivex Aurel VK");
    EXPECT_EQ(keys.at("Exec"), "lumivex %F");
    EXPECT_EQ(keys.at("Icon"), "lumivex-aurel-vk");
    EXPECT_EQ(keys.at("Categories"), "Graphics;Photography;");
}

// Skipped, not failed, when the validator is not on the PATH.
TEST(DesktopEntry, DesktopFileValidateAcceptsIt) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate not installed (desktop-file-utils, "
                        "scripts/install-deps)";
    const lvtest::ProgramResult result =
        lvtest::run_program({validator.toStdString(), kEntry.string()});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    // Besides a zero exit, the output must be empty, so any hint the validator prints on an entry
    // it accepts also fails.
    EXPECT_EQ(result.out, "");
}

class DesktopEntryTypes : public lvtest::TempDirTest {};

// Checks in both directions: every listed type is known, and every photo extension the source list
// takes maps to a listed type.
TEST_F(DesktopEntryTypes, ListsTheTypeOfEveryExtensionTheMimeDatabaseKnows) {
    // SkipEmptyParts drops the empty piece after the entry's closing ';'.
    const QStringList listed =
        QString::fromStdString(readEntry().at("MimeType")).split(';', Qt::SkipEmptyParts);
    const QMimeDatabase db;
    for (const QString& name : listed) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(db.mimeTypeForName(name).isValid()) << "unknown to the MIME database";
    }
    // The extensions the source list takes (case does not matter to the MIME database).
    platform::Defaults defaults(QString::fromStdString(path("defaults.ini")));
    const ImageSelectionController controller(defaults, platform::Bundle::main());
    int known = 0;
    for (const QString& extension : controller.types4OpenPanel()) {
        SCOPED_TRACE(extension.toStdString());
        const QMimeType type =
            db.mimeTypeForFile(QStringLiteral("photo.") + extension, QMimeDatabase::MatchExtension);
        // A default type means the database has no type for this extension; such an extension is
        // neither counted nor required.
        if (type.isDefault()) continue;
        ++known;
        // A listed ancestor or alias also counts, since a desktop offers the entry for a file
        // whose type inherits from or renames a listed one.
        QStringList accepted = type.allAncestors();
        accepted << type.name() << type.aliases();
        const bool found = std::any_of(accepted.begin(), accepted.end(),
                                       [&](const QString& t) { return listed.contains(t); });
        EXPECT_TRUE(found) << type.name().toStdString() << " is not listed";
    }
    // TIFF, JPEG and PSD at the least; a database that knows none of them is not the desktop's.
    EXPECT_GE(known, 3);
}

class DesktopInstall : public lvtest::TempDirTest {};

TEST_F(DesktopInstall, InstallsTheProgramResourcesEntryAndIcon) {
    const QString cmake = QStandardPaths::findExecutable("cmake");
    // Failed, not skipped: the install cannot be checked without cmake.
    ASSERT_FALSE(cmake.isEmpty());
    // Installs the build tree under the temporary folder as prefix, so the test needs a finished
    // build and leaves nothing outside the folder.
    const lvtest::ProgramResult result = lvtest::run_program(
        {cmake.toStdString(), "--install", LV_BUILD_DIR_PATH, "--prefix", dir_.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const fs::path share = dir_ / "share";
    for (const fs::path& file :
         {share / "lumivex-aurel-vk" / "sRGB Profile.icc",
          share / "lumivex-aurel-vk" / "AdobeRGB1998.icc",
          share / "lumivex-aurel-vk" / "ProPhoto.icm",
          share / "lumivex-aurel-vk" / "help_VK" / "bracketed-photos.html",
          share / "lumivex-aurel-vk" / "help_VK" / "photo-session-checklist.html",
          share / "applications" / "lumivex-aurel-vk.desktop",
          share / "icons" / "hicolor" / "128x128" / "apps" / "lumivex-aurel-vk.png",
          share / "icons" / "hicolor" / "scalable" / "apps" / "lumivex-aurel-vk.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    EXPECT_TRUE(fs::is_regular_file(dir_ / "bin" / "lumivex"));
}

}  // namespace
