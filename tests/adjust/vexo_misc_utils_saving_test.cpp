// The saver and the metadata copy of VexoMiscUtils: the writers' inputs and the user defaults
// after each kind of outcome, the copy's command line (recorded by a fake runner) and, with the
// installed ExifTool, what it does to linked files and names holding '%'.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "adjust/vexo_misc_utils.h"
#include "imaging/core/settings.h"
#include "imaging/fileio/metadata.h"
#include "imaging/fileio/writers.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/defaults.h"
#include "platform/diagnostics.h"
#include "platform/workspace.h"
#include "tests/imaging/fileio/tiff_entries.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::ChildProcessRequest;
using platform::ChildProcessResult;

// Every record and pixel buffer below is built for this 8 x 6 size; pixels16 and dimsRecord must
// agree on it, or the saver refuses the input.
constexpr int kW = 8, kH = 6;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A 52-byte ImageDimsRecord of a kW x kH RGB 16-bit image.
QByteArray dimsRecord(int dpi, int iccLength = 0, int iptcLength = 0) {
    // Only the size, dpi and the ICC and IPTC lengths vary between tests; the other words hold the
    // same values in every record, including the one built inline in the last test.
    ImageFileInfo r;
    r.words[0] = kW;
    r.words[1] = kH;
    r.words[2] = 3;
    r.words[3] = 16;
    r.words[4] = 16;
    r.words[5] = dpi;
    r.words[6] = iccLength;
    r.words[8] = iptcLength;
    r.words[10] = 1;
    // Copies the struct's raw bytes, so its layout and size are exactly what setImageDimsFrom
    // receives.
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
}

QByteArray pixels16() {
    // 8 x 6 pixels x 3 samples x 2 bytes gives 288 bytes. The refusal test uses this buffer one
    // byte short, and an 8-bit buffer half this size, to get -2.
    QByteArray px(kW * kH * 3 * 2, '\0');
    auto* s = reinterpret_cast<uint16_t*>(px.data());
    for (int i = 0; i < kW * kH * 3; ++i)
        s[i] = uint16_t(i * 1021);
    return px;
}

// An RGB display profile of length bytes (the TIFF writer embeds only RGB ones).
QByteArray rgbProfile(int length) {
    QByteArray p(length, '\x11');
    // At offset 12 of an ICC header sit the device class ("mntr", display) and the colour space
    // ("RGB "), so the filler reads as an RGB display profile.
    std::memcpy(p.data() + 12, "mntrRGB XYZ ", 12);
    return p;
}

// Each test gets a temporary folder holding its own defaults file, a bundle with an empty
// "metadata" folder, an output folder, an empty folder used as the ExifTool search path, and a
// base photo. The scoped handlers below stand in for alerts, child processes and the workspace
// launcher, and record every request.
class Saver : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        defaults = std::make_unique<platform::Defaults>(q(path("defaults.ini")));
        // "bundle/metadata" is where bundleExifTool places the program that the copy runs.
        fs::create_directories(dir_ / "bundle" / "metadata");
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "empty");
        bundle = std::make_unique<platform::Bundle>(q(path("bundle")));
        // The base photo only has to exist. Its content is a few words, not a JPEG, so the copy
        // tests exercise paths and arguments rather than parsing.
        std::ofstream(dir_ / "photo.jpg") << "base photo";
    }

    // A fresh saver, as the step-1 controller makes one per save.
    std::unique_ptr<VexoMiscUtils> saver(int dpi = 300) {
        auto s = std::make_unique<VexoMiscUtils>();
        s->setSavingDefaults(defaults.get());
        s->setSavingBundle(bundle.get());
        // The only search path is the empty folder, so an installed exiftool is not found and a
        // copy runs only when a test bundles a program; the "no ExifTool anywhere" case relies on
        // this.
        s->setExifToolSearchPaths({q(path("empty"))});
        // By default the record states 300 dpi, which the resolution test shows is written as is.
        s->setImageDimsFrom(dimsRecord(dpi));
        return s;
    }

    // Puts an ExifTool program in the bundle's "metadata" folder.
    void bundleExifTool(const std::string& script = "#!/bin/sh\nexit 0\n") {
        const fs::path tool = dir_ / "bundle" / "metadata" / "exiftool";
        std::ofstream(tool) << script;
        // owner_all makes the script executable, so the copy can start it.
        fs::permissions(tool, fs::perms::owner_all);
    }

    // The settings give the base photo's path, a method number and the raw bytes of a zeroed
    // MethodSettings; the last test replaces only SourcePhotoPath.
    QVariantMap settings(int method = 2) const {
        MethodSettings s{};
        return {{"SourcePhotoPath", q(path("photo.jpg"))},
                {"settingsMethod", method},
                {"settingsData", QByteArray(reinterpret_cast<const char*>(&s), sizeof s)}};
    }

    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<platform::Bundle> bundle;
    std::vector<platform::AlertRequest> alerts;
    // Every alert is recorded and answered with button 0, so no dialog appears and tests can check
    // the title, message and buttons.
    platform::Alerts::ScopedHandler alertHandler{[this](const platform::AlertRequest& r) {
        alerts.push_back(r);
        return 0;
    }};
    std::vector<ChildProcessRequest> runs;
    // The fake runner records each request and reports a started process with exit status 0. No
    // real program runs unless a test installs its own handler, such as ChildProcess::runProgram.
    ChildProcess::ScopedHandler runner{[this](const ChildProcessRequest& r) {
        runs.push_back(r);
        ChildProcessResult result;
        result.started = true;
        result.exitStatus = 0;
        return result;
    }};
    std::vector<platform::WorkspaceRequest> opened;
    // Lets a case make the launcher report failure while its request is still recorded.
    bool launcherSucceeds = true;
    platform::Workspace::ScopedHandler launcher{[this](const platform::WorkspaceRequest& r) {
        opened.push_back(r);
        return launcherSucceeds;
    }};
};

// The first luminance quantisation step of a JPEG (1 at quality 100, 40 at quality 20) and its
// JFIF density.
struct JpegFacts {
    // -1 marks a value not found in the file.
    int firstStep = -1;
    int density = -1;
};
JpegFacts jpegFacts(const std::string& file) {
    const lvtest::Bytes b = tifftest::read_file(file);
    JpegFacts f;
    // A JFIF file starts FF D8 followed by the APP0 marker FF E0. In that segment the X density is
    // the big-endian word at bytes 14 and 15, so 300 dpi reads 0x01 0x2C.
    if (b.size() > 16 && b[2] == 0xFF && b[3] == 0xE0) f.density = b[14] << 8 | b[15];
    // An FF DB marker starts a quantisation table: two marker bytes, two length bytes and one
    // precision/table byte, so the first step is at i + 5. The i + 5 < size bound keeps that read
    // inside the file.
    for (size_t i = 2; i + 5 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDB) {
            f.firstStep = b[i + 5];
            break;
        }
    return f;
}

// Resolution: 0 and 71 dpi are saved as 300, and 72 is kept. Quality: only 20 changes the first
// step; 10, 101, text and 1e30 all give step 1, as do no setting and 100. With libjpeg's standard
// scaling, quality 20 scales the base step 16 by 5000 / 20 = 250 percent, giving 40.
TEST_F(Saver, ResolutionAndJpegQualityRules) {
    struct Case {
        const char* name;
        int dpi;
        std::function<void(platform::Defaults&)> quality;
        int density, firstStep;
    } const cases[] = {
        {"0 dpi, no quality", 0, [](platform::Defaults&) {}, 300, 1},
        {"71 dpi, quality 10", 71,
         [](platform::Defaults& d) { d.setInteger("GeneralQuality", 10); }, 300, 1},
        {"72 dpi, quality 101", 72,
         [](platform::Defaults& d) { d.setInteger("GeneralQuality", 101); }, 72, 1},
        {"quality 20", 240, [](platform::Defaults& d) { d.setInteger("GeneralQuality", 20); }, 240,
         40},
        {"quality 100", 240, [](platform::Defaults& d) { d.setInteger("GeneralQuality", 100); },
         240, 1},
        {"quality as text", 240,
         [](platform::Defaults& d) { d.setString("GeneralQuality", "high"); }, 240, 1},
        {"quality beyond 64 bits", 240,
         [](platform::Defaults& d) { d.setDouble("GeneralQuality", 1e30); }, 240, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one defaults file, so the key is removed first to keep one case's
        // quality out of the next.
        defaults->remove("GeneralQuality");
        c.quality(*defaults);
        auto s = saver(c.dpi);
        // Every case overwrites the same q.jpg and reads it back before the next save.
        const std::string out = path("out/q.jpg");
        EXPECT_EQ(s->saveProcessedImage(pixels16(), q(out), {}, settings()), 1);
        const JpegFacts f = jpegFacts(out);
        EXPECT_EQ(f.density, c.density);
        EXPECT_EQ(f.firstStep, c.firstStep);
        // dpi() reports the density actually written, not the 0 or 71 passed in.
        EXPECT_EQ(s->dpi(), c.density);
    }
    EXPECT_TRUE(alerts.empty());
}

// Missing pixels, a missing path, or a "png", upper-case "TIF" or absent extension give -1. A
// buffer that does not match the record's size gives -2. No case writes a file, stores the
// last-save defaults, raises an alert or starts a process.
TEST_F(Saver, RefusedInputWritesNothingAndStoresNothing) {
    struct Case {
        const char* name;
        QByteArray pixels;
        const char* file;
        int result;
    } const cases[] = {
        {"no pixels", {}, "out/a.tif", -1},
        {"no path", pixels16(), nullptr, -1},
        {"pixels one byte short", pixels16().chopped(1), "out/a.tif", -2},
        {"8-bit pixels", QByteArray(kW * kH * 3, '\x40'), "out/a.jpg", -2},
        {"unknown extension", pixels16(), "out/a.png", -1},
        {"extension in capitals", pixels16(), "out/a.TIF", -1},
        {"no extension", pixels16(), "out/a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = saver();
        EXPECT_EQ(
            s->saveProcessedImage(c.pixels, c.file ? q(path(c.file)) : QString(), {}, settings()),
            c.result);
    }
    // The output folder must still be empty after all seven cases, so even a partly written file
    // fails here.
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    EXPECT_FALSE(defaults->contains("LastSaveDirectory"));
    EXPECT_FALSE(defaults->contains("LastSaveFormat"));
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(runs.empty());
}

// Each failed write returns -1 and raises one "Error" alert whose message ends with the system's
// reason. The last-save folder and format (0 for TIFF, 1 for JPEG) are stored even though the
// write failed. No metadata copy runs, nothing is opened, and neither opening default is touched.
TEST_F(Saver, AWriterFailureAlertsWithItsReasonAndNeitherCopiesNorOpens) {
    bundleExifTool();
    std::ofstream(dir_ / "out" / "read-only.tif") << "keep";
    // With only owner_read the writer cannot replace the file; its 4 bytes are checked after the
    // loop.
    fs::permissions(dir_ / "out" / "read-only.tif", fs::perms::owner_read);
    // A named pipe with a JPEG name. The case expects a refusal with "not a regular file" rather
    // than a write into the pipe.
    ASSERT_EQ(::mkfifo(path("out/pipe.jpg").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* file;
        const char* reason;
        int format;
    };
    std::vector<Case> cases = {
        {"missing folder", "gone/a.tif", "No such file or directory", 0},
        {"read-only file", "out/read-only.tif", "Permission denied", 0},
        {"pipe", "out/pipe.jpg", "not a regular file", 1},
    };
    // A folder the user may not write into (the superuser writes anywhere).
    if (::geteuid() != 0) {
        fs::create_directories(dir_ / "locked");
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"unwritable folder", "locked/a.jpg", "Permission denied", 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        defaults->remove("LastSaveDirectory");
        defaults->remove("LastSaveFormat");
        const QString file = q(path(c.file));
        // The writer's own error output is captured and discarded so it does not mix into the test
        // output.
        testing::internal::CaptureStderr();
        EXPECT_EQ(saver()->saveProcessedImage(pixels16(), file, q(path("photo.jpg")), settings()),
                  -1);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Error");
        EXPECT_EQ(alerts[0].message, "Could not save file " + file + " \r\nError code: -1\n" +
                                         QString::fromUtf8(c.reason));
        EXPECT_EQ(alerts[0].buttons, QStringList{"OK"});
        // The folder of the intended file is stored even when that folder does not exist.
        EXPECT_EQ(defaults->stringForKey("LastSaveDirectory"), QFileInfo(file).absolutePath());
        EXPECT_EQ(defaults->integerForKey("LastSaveFormat"), c.format);
    }
    EXPECT_EQ(fs::file_size(dir_ / "out" / "read-only.tif"), 4u);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(defaults->contains("checkOpenSavedImage"));
    EXPECT_FALSE(defaults->contains("appForOpeningSavedImage"));
}

// Every case returns 1 and runs the copy once, with the saved file as its last argument.
// checkOpenSavedImage becomes "YES" whenever an application is given, even one that is gone. The
// application's file name is remembered only when it exists and the launcher succeeds.
TEST_F(Saver, AWrittenFileIsCopiedOpenedAndRemembered) {
    bundleExifTool();
    // A desktop entry and an executable script are the two kinds of application tested; neither
    // really runs, because the launcher handler only records the request.
    std::ofstream(dir_ / "viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/sh -c true %f\n";
    std::ofstream(dir_ / "viewer") << "#!/bin/sh\n";
    fs::permissions(dir_ / "viewer", fs::perms::owner_all);
    struct Case {
        const char* name;
        QString app;
        bool launches;
        const char* check;
        const char* remembered;  // nullptr: "appForOpeningSavedImage" keeps what it held
    } const cases[] = {
        {"no application", {}, true, "NO", nullptr},
        {"a desktop entry", q(path("viewer.desktop")), true, "YES", "viewer.desktop"},
        {"a program", q(path("viewer")), true, "YES", "viewer"},
        {"a launcher that fails", q(path("viewer.desktop")), false, "YES", nullptr},
        {"an application gone", q(path("gone.desktop")), true, "YES", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on every pass, so a case that remembers nothing still shows "before".
        defaults->setString("appForOpeningSavedImage", "before");
        runs.clear();
        opened.clear();
        launcherSucceeds = c.launches;
        const QString file = q(path("out/house.tif"));
        EXPECT_EQ(saver()->saveProcessedImage(pixels16(), file, c.app, settings()), 1);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].arguments.back(), file);
        EXPECT_EQ(defaults->stringForKey("checkOpenSavedImage"), c.check);
        EXPECT_EQ(defaults->stringForKey("appForOpeningSavedImage"),
                  c.remembered ? c.remembered : "before");
        // The launcher is asked only when an application is given and exists. A launcher that
        // fails is still asked, but its application is not remembered.
        EXPECT_EQ(opened.size(), c.app.isEmpty() || !QFileInfo::exists(c.app) ? 0u : 1u);
        if (!opened.empty()) {
            EXPECT_EQ(opened[0].path, file);
            EXPECT_EQ(opened[0].application, c.app);
        }
        EXPECT_EQ(defaults->stringForKey("LastSaveDirectory"), q(path("out")));
        EXPECT_EQ(defaults->integerForKey("LastSaveFormat"), 0);
    }
    EXPECT_TRUE(alerts.empty());
}

// The ICC profile (TIFF tag 34675) is written at the smaller of the stated and held lengths: 560
// stated with 300 held gives 300, and 560 with 600 held gives 560. The IPTC block (tag 33723) is
// written from the 10 bytes held.
TEST_F(Saver, TheProfileAndIptcBlockAreWrittenAtTheSmallerOfTheirTwoLengths) {
    struct Case {
        const char* name;
        int statedIcc, heldIcc;
        uint32_t written;
    } const cases[] = {
        {"a raw set's fixed length over a shorter profile", 560, 300, 300},
        {"a stated length under the profile", 560, 600, 560},
        {"equal", 400, 400, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = saver();
        s->setImageDimsFrom(dimsRecord(300, c.statedIcc, 64));
        s->setProfileData(rgbProfile(c.heldIcc));
        s->setIptcData(QByteArray(10, '\x1c'));
        const std::string out = path("out/p.tif");
        ASSERT_EQ(s->saveProcessedImage(pixels16(), q(out), {}, settings()), 1);
        const lvtest::Bytes b = tifftest::read_file(out);
        // The first IFD's offset is the little-endian 32-bit word at byte 4 of the TIFF header.
        const tifftest::Ifd ifd = tifftest::read_ifd(b, tifftest::le32(b, 4));
        ASSERT_NE(ifd.find(34675), nullptr);
        EXPECT_EQ(ifd.find(34675)->count, c.written);
        ASSERT_NE(ifd.find(33723), nullptr);
        // The 10 bytes held, padded to whole 32-bit words; not the 64 stated.
        EXPECT_EQ(ifd.find(33723)->count * (ifd.find(33723)->type == 4 ? 4u : 1u), 12u);
    }
}

// ----- The metadata copy

class MetadataCopy : public Saver {
  protected:
    void SetUp() override {
        Saver::SetUp();
        // Keeps only lines logged under "save", where the copy writes its progress and errors. The
        // sink captures this fixture, so TearDown clears it before the fixture goes away.
        platform::setLogSink([this](const QString& category, const QString& line) {
            if (category == "save") log << line;
        });
    }
    void TearDown() override {
        platform::setLogSink({});
        Saver::TearDown();
    }
    QStringList log;
};

// The copy runs the bundled program with a fixed argument list. Relative paths are made absolute
// from the current folder, and a destination that is a link is passed as its canonical target.
// EXIF size, resolution, orientation and thumbnail tags are excluded, GPS is copied, and Software
// is set from the bundle.
TEST_F(MetadataCopy, TheArgumentVectorIsTheFixedListWithAbsolutePaths) {
    bundleExifTool();
    std::ofstream(dir_ / "out" / "saved.tif") << "picture";
    fs::create_symlink(dir_ / "out" / "saved.tif", dir_ / "link.tif");
    const QString cwd = QDir::currentPath();
    // The relative names only resolve against the current folder. It is switched for the call and
    // restored before any assertion could end the test early.
    ASSERT_TRUE(QDir::setCurrent(q(dir_.string())));
    const int status = saver()->copyMetadataFrom("photo.jpg", "link.tif");
    QDir::setCurrent(cwd);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, q(path("bundle/metadata/exiftool")));
    EXPECT_EQ(runs[0].arguments,
              (QStringList{
                  "-overwrite_original", "-tagsfromfile", q(path("photo.jpg")), "-exif:all",
                  "--exif:orientation", "--exif:XResolution", "--exif:YResolution",
                  "--exif:ResolutionUnit", "--exif:ExifImageWidth", "--exif:ExifImageHeight",
                  "--exif:ComponentsConfiguration", "--exif:CompressedBitsPerPixel", "--IFD1:all",
                  "-GPS:all",
                  "-Software=" + platform::Bundle::name() + " " + platform::Bundle::shortVersion(),
                  QFileInfo(q(path("out/saved.tif"))).canonicalFilePath()}));
    // 120 000 ms is the default time limit; setExifToolTimeoutMs changes it.
    EXPECT_EQ(runs[0].timeoutMs, 120'000);
    EXPECT_TRUE(log.contains("copyMetadataFrom:  photo.jpg  to  link.tif"));
    EXPECT_TRUE(log.contains("ExifTool returned: 0"));
    // With an empty name and version, softwareText gives a fixed text rather than an empty one.
    EXPECT_EQ(VexoMiscUtils::softwareText("", ""), "Lumivex Aurel 4");
}

// The source name holds "%f", "%d" and "%%". The copy instead passes ExifTool a link with a plain
// name that points at the source. The link is removed after the run even when ExifTool returns 1,
// and the copy passes that 1 back.
TEST_F(MetadataCopy, ASourceHoldingPercentGoesThroughALinkOfAPlainName) {
    bundleExifTool();
    std::ofstream(dir_ / "IMG %f %d%%.jpg") << "photo";
    std::ofstream(dir_ / "out" / "saved.tif") << "picture";
    QString linkSeen, linkTarget;
    ChildProcess::ScopedHandler inspect([&](const ChildProcessRequest& r) {
        // Argument 2 is the source path, after "-overwrite_original" and "-tagsfromfile".
        linkSeen = r.arguments[2];
        linkTarget = QFileInfo(linkSeen).symLinkTarget();
        ChildProcessResult result;
        result.started = true;
        result.exitStatus = 1;
        return result;
    });
    EXPECT_EQ(saver()->copyMetadataFrom(q(path("IMG %f %d%%.jpg")), q(path("out/saved.tif"))), 1);
    EXPECT_FALSE(linkSeen.contains('%'));
    EXPECT_EQ(linkTarget, q(path("IMG %f %d%%.jpg")));
    // Both checks are needed: exists() follows the link and is false for a dangling one, while
    // isSymLink() catches the link itself.
    EXPECT_FALSE(QFileInfo(linkSeen).exists() || QFileInfo(linkSeen).isSymLink());
}

// Empty paths and missing files return -1, and no program in the bundle or the search paths
// returns -5. The first log line is the "copyMetadataFrom:" trace, so the reason is expected in
// log[1].
TEST_F(MetadataCopy, MissingArgumentsFilesOrProgramRunNothing) {
    std::ofstream(dir_ / "out" / "saved.tif") << "picture";
    const QString saved = q(path("out/saved.tif")), photo = q(path("photo.jpg"));
    struct Case {
        const char* name;
        QString source, dest;
        int result;
        const char* line;
    } const cases[] = {
        {"no source", {}, saved, -1, nullptr},
        {"no destination", photo, {}, -1, nullptr},
        {"source gone", q(path("gone.jpg")), saved, -1,
         "*** copyMetadataFrom: sourcePhotoPath does not exist "},
        {"destination gone", photo, q(path("gone.tif")), -1,
         "*** copyMetadataFrom: destPath does not exist "},
        {"no ExifTool anywhere", photo, saved, -5, "Could not find ExifTool program at  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(saver()->copyMetadataFrom(c.source, c.dest), c.result);
        if (c.line) {
            ASSERT_EQ(log.size(), 2);
            EXPECT_TRUE(log[1].startsWith(c.line)) << log[1].toStdString();
        }
    }
    EXPECT_TRUE(runs.empty());

    // Without the program a save still succeeds, and nothing is shown.
    EXPECT_EQ(saver()->saveProcessedImage(pixels16(), q(path("out/b.tif")), {}, settings()), 1);
    // The copy finds no program, yet the save still reports 1 and shows no alert.
    EXPECT_TRUE(alerts.empty());
}

// The script finds its last argument, creates "<destination>_exiftool_tmp" beside it and hangs.
// With a 300 ms limit the copy must kill it, return -1, remove the work file and keep the
// destination.
TEST_F(MetadataCopy, AProgramPastTheTimeLimitIsKilledAndLeavesNoWorkFile) {
    // Starts writing its work file beside the destination, then hangs.
    bundleExifTool(
        "#!/bin/sh\nfor last; do :; done\n: > \"${last}_exiftool_tmp\"\nexec sleep 60\n");
    std::ofstream(dir_ / "out" / "saved.tif") << "picture";
    // Uses the real process runner, so the script really runs and the time limit really applies.
    ChildProcess::ScopedHandler real(ChildProcess::runProgram);
    auto s = saver();
    s->setExifToolTimeoutMs(300);
    EXPECT_EQ(s->copyMetadataFrom(q(path("photo.jpg")), q(path("out/saved.tif"))), -1);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "saved.tif_exiftool_tmp"));
    EXPECT_TRUE(fs::exists(dir_ / "out" / "saved.tif"));
}

// ----- With the installed ExifTool

std::string exifTag(const std::string& file, const char* tag) {
    // Runs the installed exiftool by name; -s3 prints only the bare value of the tag.
    const ChildProcessResult r =
        ChildProcess::runProgram({QStringLiteral("exiftool"),
                                  {"-s3", QStringLiteral("-") + QString::fromUtf8(tag), q(file)},
                                  60'000});
    return r.standardOutput.trimmed().toStdString();
}

// With the installed ExifTool, copying from a source whose name holds "%f" to a link keeps
// link.tif a link. Make and ExposureTime are brought over and Software is written. The saved 300
// dpi survives because XResolution is excluded, and no "_original" backup is left.
TEST_F(MetadataCopy, RealExifToolKeepsLinksAndReadsSourcesHoldingPercent) {
    const QString tool = QStandardPaths::findExecutable("exiftool");
    if (tool.isEmpty()) GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    ChildProcess::ScopedHandler real(ChildProcess::runProgram);

    // The base photo: a JPEG with Make and an exposure time.
    lvtest::TiffBuilder tb;
    // In the TIFF and EXIF standards, tag 271 is Make, 34665 points to the EXIF IFD, and 33434 is
    // ExposureTime.
    const int ifd0 = tb.add_ifd();
    tb.add_ascii(ifd0, 271, "synthetic");
    const int exif = tb.add_ifd(false);
    tb.add_sub_ifd(ifd0, 34665, exif);
    tb.add_rationals(exif, 33434, {{1, 250}});
    lvtest::JpegImage img;
    img.width = 8;
    img.height = 8;
    img.components = 3;
    img.pixels.assign(8 * 8 * 3, 128);
    const lvtest::Bytes photo = lvtest::JpegBuilder(img).exif(tb.bytes()).bytes();
    const std::string source = path("IMG %f.jpg");
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.data()), std::streamsize(photo.size()));

    auto s = saver();
    // With no search paths and no bundled program, the copy below still reaches the installed
    // exiftool and returns 0.
    s->setExifToolSearchPaths({});
    // The TIFF is saved by a separate saver with empty settings, so no base photo path goes with
    // that save.
    ASSERT_EQ(saver()->saveProcessedImage(pixels16(), q(path("out/saved.tif")), {}, {}), 1);
    fs::create_symlink(dir_ / "out" / "saved.tif", dir_ / "link.tif");
    EXPECT_EQ(s->copyMetadataFrom(q(source), q(path("link.tif"))), 0);

    EXPECT_TRUE(fs::is_symlink(dir_ / "link.tif"));
    EXPECT_EQ(exifTag(path("out/saved.tif"), "Make"), "synthetic");
    EXPECT_EQ(exifTag(path("out/saved.tif"), "ExposureTime"), "1/250");
    EXPECT_EQ(exifTag(path("out/saved.tif"), "Software"),
              (platform::Bundle::name() + " " + platform::Bundle::shortVersion()).toStdString());
    EXPECT_EQ(exifTag(path("out/saved.tif"), "XResolution"), "300");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "saved.tif_original"));
}

// ExifTool's output for args, or empty.
QString exifToolOutput(const QStringList& args) {
    const ChildProcessResult r =
        ChildProcess::runProgram({QStringLiteral("exiftool"), args, 60'000});
    return QString::fromUtf8(r.standardOutput).trimmed();
}

// The warnings of "exiftool -validate -warning -a", one a line, without the count line.
QStringList validationWarnings(const std::string& file) {
    QStringList warnings;
    // Warning lines are "Warning : text". section(':', 1) keeps everything after the first colon,
    // so warnings that contain colons stay whole.
    for (const QString& line :
         exifToolOutput({"-validate", "-warning", "-a", "-s", q(file)}).split('\n'))
        if (line.startsWith("Warning")) warnings << line.section(':', 1).trimmed();
    return warnings;
}

// A saved file describes the picture written, not the base photo: the photo's size, its
// thumbnail and its resolution unit stay out, every header states one resolution in inches,
// and ExifTool finds no warning that the photo itself does not have. A table of the saved
// format, a base photo with and without EXIF, and the picture at the photo's size or reduced.
TEST_F(MetadataCopy, SavedFilesStateTheirOwnSizeAndOneResolution) {
    // The test is skipped, not failed, when exiftool is missing.
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    ChildProcess::ScopedHandler real(ChildProcess::runProgram);

    // The base photos: a 64 x 48 JPEG whose JFIF density is 94 per centimetre, without EXIF,
    // and the same with a camera's EXIF stating a far larger image, 94 pixels per centimetre
    // and a thumbnail of its own.
    lvtest::JpegImage img;
    img.width = 64;
    img.height = 48;
    img.components = 3;
    img.pixels.assign(64 * 48 * 3, 140);
    const lvtest::Bytes plain = lvtest::JpegBuilder(img).bytes();
    const std::string bare = path("bare.jpg"), camera = path("camera.jpg");
    for (const std::string& f : {bare, camera, path("thumb.jpg")})
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(plain.data()), std::streamsize(plain.size()));
    // Both base photos get a JFIF density of 94 per centimetre. Only camera.jpg then gets camera
    // EXIF, a 2816 x 2112 EXIF size far above its real 64 x 48, and thumb.jpg as its thumbnail.
    exifToolOutput({"-overwrite_original", "-JFIF:ResolutionUnit=cm", "-JFIF:XResolution=94",
                    "-JFIF:YResolution=94", q(bare), q(camera)});
    exifToolOutput({"-overwrite_original", "-Make=Canon", "-Model=Canon EOS 40D",
                    "-ExposureTime=1/250", "-FNumber=8", "-ISO=200",
                    "-DateTimeOriginal=2026:12:15 10:00:00", "-ExifImageWidth=2816",
                    "-ExifImageHeight=2112", "-IFD0:ResolutionUnit=cm", "-IFD0:XResolution=94",
                    "-IFD0:YResolution=94", "-ThumbnailImage<=" + q(path("thumb.jpg")), q(camera)});
    // Confirms the EXIF write took hold, so the later checks against 2816 and 2112 prove
    // something.
    ASSERT_EQ(exifToolOutput({"-s3", "-ExifImageWidth", q(camera)}), "2816");
    ASSERT_FALSE(exifToolOutput({"-s3", "-IFD1:ThumbnailLength", q(camera)}).isEmpty());

    struct Case {
        const char* name;
        const char* extension;
        std::string source;
        int width, height;  // the saved picture's size
    } const cases[] = {
        {"TIFF, camera EXIF, full size", "tif", camera, 64, 48},
        {"TIFF, camera EXIF, reduced", "tif", camera, 32, 24},
        {"TIFF, no EXIF, full size", "tif", bare, 64, 48},
        {"TIFF, no EXIF, reduced", "tif", bare, 32, 24},
        {"JPEG, camera EXIF, full size", "jpg", camera, 64, 48},
        {"JPEG, camera EXIF, reduced", "jpg", camera, 32, 24},
        {"JPEG, no EXIF, full size", "jpg", bare, 64, 48},
        {"JPEG, no EXIF, reduced", "jpg", bare, 32, 24},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The photo's records as the step-1 controller keeps them.
        ExifInfo read;
        ExifBuf exif{};
        GpsBuf gps{};
        // When getExifData does not return 1, exif and gps stay zeroed and the saver gets empty
        // records.
        if (getExifData(c.source.c_str(), kExifJpeg, &read) == 1)
            metadataBufFromExifInfo(&read, &exif, &gps);
        ImageFileInfo dims;
        dims.words[0] = c.width;
        dims.words[1] = c.height;
        dims.words[2] = 3;
        dims.words[3] = 16;
        dims.words[4] = 16;
        // 94 x 2.54 = 238.76, rounded to 239 dots per inch.
        dims.words[5] = 239;  // 94 per centimetre, as the JPEG header reader gives it
        dims.words[10] = 1;
        auto s = saver();
        s->setExifToolSearchPaths({});
        s->setImageDimsFrom(QByteArray(reinterpret_cast<const char*>(&dims), sizeof dims));
        s->setExifData(QByteArray(reinterpret_cast<const char*>(&exif), sizeof exif));
        s->setGpsData(QByteArray(reinterpret_cast<const char*>(&gps), sizeof gps));
        // Zeroed pixels at the case's size; 32 x 24 in the reduced cases makes the written size
        // differ from the photo's 64 x 48.
        QByteArray px(qsizetype(c.width) * c.height * 3 * 2, '\0');
        const std::string out =
            path(("out/saved" + std::to_string(n++) + "." + c.extension).c_str());
        QVariantMap settings = this->settings();
        settings["SourcePhotoPath"] = q(c.source);
        ASSERT_EQ(s->saveProcessedImage(px, q(out), {}, settings), 1);

        const QString file = q(out);
        const bool jpeg = std::string(c.extension) == "jpg";
        EXPECT_EQ(exifToolOutput({"-s3", "-ImageWidth", file}), QString::number(c.width));
        EXPECT_EQ(exifToolOutput({"-s3", "-ImageHeight", file}), QString::number(c.height));
        // The EXIF size is the picture's in a JPEG, absent from a TIFF (which has no place
        // for it); the photo's thumbnail stays behind.
        const QString exifWidth = exifToolOutput({"-s3", "-ExifIFD:ExifImageWidth", file});
        const QString exifHeight = exifToolOutput({"-s3", "-ExifIFD:ExifImageHeight", file});
        if (jpeg && c.source == camera) {
            EXPECT_EQ(exifWidth, QString::number(c.width));
            EXPECT_EQ(exifHeight, QString::number(c.height));
        } else {
            EXPECT_NE(exifWidth, "2816");
            EXPECT_NE(exifHeight, "2112");
        }
        // IFD1 holds the thumbnail; an empty answer shows the camera photo's thumbnail was not
        // carried over.
        EXPECT_TRUE(exifToolOutput({"-s3", "-IFD1:all", file}).isEmpty());
        // One resolution in one unit in every header: JFIF and EXIF IFD0 (TIFF: IFD0).
        const QStringList units =
            exifToolOutput({"-a", "-s3", "-ResolutionUnit", file}).split('\n');
        const QStringList xs = exifToolOutput({"-a", "-s3", "-XResolution", file}).split('\n');
        const QStringList ys = exifToolOutput({"-a", "-s3", "-YResolution", file}).split('\n');
        ASSERT_FALSE(units.isEmpty());
        for (const QString& unit : units)
            EXPECT_EQ(unit, "inches");
        for (const QString& value : xs + ys)
            EXPECT_EQ(value, "239");
        EXPECT_EQ(units.size(), xs.size());
        // A JPEG has a JFIF header and EXIF IFD0, each with one unit; a TIFF has only IFD0. Every
        // unit must read "inches" and every X and Y resolution 239.
        EXPECT_EQ(units.size(), jpeg ? 2 : 1) << units.join(", ").toStdString();
        // No warning the photo does not have itself.
        const QStringList before = validationWarnings(c.source);
        for (const QString& warning : validationWarnings(out))
            EXPECT_TRUE(before.contains(warning)) << warning.toStdString();
    }
}

}  // namespace
