// Probing batches of photos: the refusals with their alerts, the reference values, and that a
// refused batch changes nothing but the default folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>

#include <QDir>
#include <QFileInfo>

#include "adjust/image_adjustment_controller.h"
#include "imaging/fileio/fileio.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/app/merge_settings.h"
#include "objects/fileio/manip.h"
#include "tests/app/bracket_job.h"
#include "tests/app/source_fixtures.h"
#include "tests/support/testdata.h"

using namespace lvtest_app;

namespace {

// Everything the probe writes, for before-and-after comparisons.
struct Snapshot {
    // The first four values are width, height, samples and bits per sample; the fifth is the
    // exposure flag.
    QList<int> sizes;
    SetReference reference;
    QVariantList metadata;
    QList<int> orientations;
    // With a defaulted comparison, any field the probe changes, even one listed orientation, makes
    // two snapshots differ.
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const ImageSelectionController& c) {
    return {{c.wOrigImage(), c.hOrigImage(), c.sppOrigImage(), c.bpsOrigImage(), c.exifFound()},
            c.reference(),
            listedMetadata(c),
            eachListed(c, &SourcePhoto::orientation)};
}

// These profiles differ only in their description; the two used below are checked to differ in
// length.
Bytes icc_of_length(const char* description) {
    lvtest::IccSpec spec;
    spec.description = std::string(description);
    return lvtest::build_icc(spec);
}

// A DNG whose sensor is said to be 6000 x 4000 while the file holds a few kilobytes of raw
// data: a raw file whose image data were stripped.
Bytes stripped_dng() {
    Bytes dng = lvtest::build_dng();
    // IFD0's offset is read little-endian from bytes 4 to 7, and its entry count from the two
    // bytes there. Each 12-byte entry has its tag in the first two bytes and its value from byte
    // 8. For ImageWidth (256) and ImageLength (257) the low value bytes are rewritten, e.g. 6000 =
    // 0x1770 as 0x70 then 0x17, so the stated size no longer matches the data.
    const uint32_t ifd0 = uint32_t(dng[4] | dng[5] << 8 | dng[6] << 16 | dng[7] << 24);
    const uint16_t entries = uint16_t(dng[ifd0] | dng[ifd0 + 1] << 8);
    for (uint32_t e = 0; e < entries; ++e) {
        uint8_t* entry = &dng[ifd0 + 2 + 12 * e];
        const int tag = entry[0] | entry[1] << 8;
        const uint16_t side = tag == 256 ? 6000 : tag == 257 ? 4000 : 0;
        if (side) entry[8] = uint8_t(side), entry[9] = uint8_t(side >> 8);
    }
    return dng;
}

}  // namespace

using SourceProbe = ControllerTest;

// Each case may first list an accepted batch, then probes another and compares the result and
// alert. A refused batch must leave the snapshot unchanged apart from the default folder, while an
// accepted one grows the list. CR2 and cr2 count as one extension but jpg and jpeg do not,
// differing resolutions give 0, and profiles of other lengths or of one length with other bytes
// both give a length of 0.
TEST_F(SourceProbe, BatchesAreAcceptedOrRefusedWithTheirAlert) {
    const Bytes srgb = icc_of_length("sRGB IEC61966-2.1");
    const Bytes other = icc_of_length("Adobe RGB (1998) compatible");  // a longer description
    Bytes sameLength = srgb;
    sameLength[sameLength.size() - 1] ^= 0x5A;  // the same length, another curve byte
    ASSERT_NE(srgb.size(), other.size());

    struct File {
        std::string name;
        std::function<Bytes()> make;
    };
    // Each maker captures its spec by value, so it can run later, after the case's fixture has
    // been reset.
    auto jpeg = [](JpegSpec s) { return [s] { return make_jpeg(s); }; };
    auto tiff = [](TiffSpec s) { return [s] { return make_tiff(s); }; };
    struct Case {
        const char* name;
        std::vector<File> listed;  // a first batch, accepted
        std::vector<File> batch;
        int result;
        QString alert;
        int iccLength = -1;  // checked when not negative
        int dpi = -1;
    } cases[] = {
        {"jpg with jpeg",
         {},
         {{"a.jpg", jpeg({})}, {"b.jpeg", jpeg({})}},
         -1,
         "All images should have the same file extension.\r\n\r\n"},
        {"CR2 with cr2",
         {},
         {{"a.CR2", [] { return lvtest::build_dng(); }},
          {"b.cr2", [] { return lvtest::build_dng(); }}},
         0,
         ""},
        {"a size other than the list's",
         {{"a.jpg", jpeg({.width = 54, .height = 36})}},
         {{"b.jpg", jpeg({})}},
         -1,
         "Images do not have the same dimension - first image is 54x36 but image # 1 is 60x40"},
        {"resolutions 300, 300, 240",
         {},
         {{"a.jpg", jpeg({.dpi = 300})},
          {"b.jpg", jpeg({.dpi = 300})},
          {"c.jpg", jpeg({.dpi = 240})}},
         0,
         "",
         -1,
         0},
        {"the same profile",
         {},
         {{"a.tif", tiff({.icc = srgb, .dpi = 300})}, {"b.tif", tiff({.icc = srgb, .dpi = 300})}},
         0,
         "",
         int(srgb.size()),
         300},
        {"profiles of other lengths",
         {},
         {{"a.tif", tiff({.icc = srgb})}, {"b.tif", tiff({.icc = other})}},
         0,
         "",
         0},
        {"profiles of one length, other bytes",
         {{"a.tif", tiff({.icc = srgb})}},
         {{"b.tif", tiff({.icc = sameLength})}},
         0,
         "",
         0},
        {"grey against RGB",
         {},
         {{"a.jpg", jpeg({})}, {"b.jpg", jpeg({.components = 1})}},
         -1,
         "Images do not have the same number of channels"},
        // A TIFF's own samples, in either order: refused for what differs, not found
        // unreadable when its thumbnail cannot join the others.
        {"grey TIFF after a colour one",
         {},
         {{"a.tif", tiff({})}, {"b.tif", tiff({.samples = 1})}},
         -1,
         "Images do not have the same number of channels"},
        {"colour TIFF after a grey one",
         {},
         {{"a.tif", tiff({.samples = 1})}, {"b.tif", tiff({})}},
         -1,
         "Images do not have the same number of channels"},
        {"grey TIFF joining a colour list",
         {{"a.tif", tiff({})}},
         {{"b.tif", tiff({.samples = 1})}},
         -1,
         "Images do not have the same number of channels"},
        // An alpha sample is dropped on loading: these sets load as one kind.
        {"grey TIFFs, one with alpha",
         {},
         {{"a.tif", tiff({.samples = 1})}, {"b.tif", tiff({.samples = 2, .extraSamples = true})}},
         0,
         ""},
        {"RGB and RGBA TIFFs",
         {},
         {{"a.tif", tiff({})}, {"b.tif", tiff({.samples = 4, .extraSamples = true})}},
         0,
         ""},
        {"8 against 16 bits",
         {},
         {{"a.tif", tiff({})}, {"b.tif", tiff({.bits = 16})}},
         -1,
         "Images do not have the same number of bits per channel. "},
        {"a truncated TIFF header",
         {},
         {{"a.tif", tiff({})},
          {"b.tif",
           [] {
               // Only the little-endian mark and version 43, with nothing after.
               return Bytes{'I', 'I', 43, 0};
           }}},
         -1,
         "Could not get image information for b.tif\r\n"},
        {"a TIFF above the pixel limit",
         {},
         {{"a.tif",
           [] {
               // Width and length 70000 (tags 256, 257), three 8-bit samples (258, 277) and no
               // pixel data: 4.9 billion pixels.
               lvtest::TiffBuilder b;
               const int ifd = b.add_ifd();
               b.add_longs(ifd, 256, {70000});
               b.add_longs(ifd, 257, {70000});
               b.add_shorts(ifd, 258, {8, 8, 8});
               b.add_shorts(ifd, 277, {3});
               return b.bytes();
           }}},
         -1,
         "Could not get image information for a.tif\r\n"},
        {"a stripped raw",
         {{"a.dng", [] { return lvtest::build_dng(); }}},
         {{"b.dng", stripped_dng}},
         -1,
         "Could not read b.dng\r\n"},
        {"an unknown extension", {}, {{"a.xyz", jpeg({})}}, -1, "Could not read a.xyz\r\n"},
        // Too small to process: named for what it is, not found too dark at Next.
        {"three 1 x 1 mid-grey photos",
         {},
         {{"a.jpg", [] { return jpeg_exposed(1, 1, 500); }},
          {"b.jpg", [] { return jpeg_exposed(1, 1, 125); }},
          {"c.jpg", [] { return jpeg_exposed(1, 1, 30); }}},
         -1,
         "a.jpg is too small to process - it is 1x1 but photos must be at least 10x10"},
        {"one side below 10",
         {},
         {{"a.tif", tiff({.width = 60, .height = 9})}},
         -1,
         "a.tif is too small to process - it is 60x9 but photos must be at least 10x10"},
        {"10 x 10", {}, {{"a.tif", tiff({.width = 10, .height = 10})}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so one case's list cannot refuse the next case's batch.
        ControllerTest::TearDown();
        ControllerTest::SetUp();
        QStringList listed, batch;
        for (const File& f : c.listed)
            listed << write("l_" + f.name, f.make());
        for (const File& f : c.batch)
            batch << write(f.name, f.make());
        if (!listed.isEmpty()) {
            ASSERT_EQ(probe(listed), 0);
        }
        // Alerts from the listed batch are dropped, so only the batch under test is compared.
        alerts.clear();
        const Snapshot before = snapshot(*controller);

        EXPECT_EQ(probe(batch), c.result);
        // The default folder is set to the batch's first path whether the batch is accepted or
        // refused.
        EXPECT_EQ(defaults->stringForKey("ImageSelectionDefaultFolder"), batch.first());
        if (c.result < 0) {
            // Exactly one alert, line ends included.
            EXPECT_EQ(alerts, QStringList{c.alert});
            EXPECT_TRUE(snapshot(*controller) == before) << "a refused batch changed the list";
        } else {
            EXPECT_TRUE(alerts.isEmpty());
            // An accepted batch joins the listed photos rather than replacing them.
            EXPECT_EQ(controller->sources().size(), listed.size() + batch.size());
            if (c.iccLength >= 0) {
                EXPECT_EQ(controller->iccLength(), c.iccLength);
            }
            if (c.dpi >= 0) {
                EXPECT_EQ(controller->dpi(), c.dpi);
            }
        }
    }
}

// Every photo of a set must load as the same kind: a palette TIFF and a 1 to 4-bit grey one
// state one sample and load as colour. A pair that would load as two kinds is refused at the
// probe for what differs, in either order, as one batch or one photo joining the other's
// list, and never called unreadable at the thumbnails, since each photo lists alone. A pair
// the probe takes is listed with its thumbnails and goes through the whole job, Next to step 3.
TEST_F(SourceProbe, PhotosThatLoadAsAnotherKindAreRefusedAtTheProbeInEitherOrder) {
    lvtest::guiApplication();
    const struct Kind {
        const char* name;
        TiffSpec spec;
    } kinds[] = {
        {"grey", {.samples = 1}},
        {"colour", {}},
        {"palette", {.samples = 1, .photometric = 3}},
        {"4-bit palette", {.samples = 1, .bits = 4, .photometric = 3}},
        {"4-bit grey", {.samples = 1, .bits = 4}},
    };
    // ok is an empty string, which the loop reads as a pair the probe takes.
    const QString ok, channels = "Images do not have the same number of channels",
                      bits = "Images do not have the same number of bits per channel. ";
    // The alert for a set of the row's kind first and the column's second (empty: taken).
    const QString expected[5][5] = {
        // grey     colour    palette   4-bit pal 4-bit grey
        {ok, channels, channels, channels, channels},  // grey
        {channels, ok, channels, channels, channels},  // colour
        {channels, channels, ok, bits, bits},          // palette
        {channels, channels, bits, ok, ok},            // 4-bit palette
        {channels, channels, bits, ok, ok},            // 4-bit grey
    };
    // Every ordered pair of the five kinds is tried twice: as one batch, and with the second photo
    // joining a list holding the first. For example, palette then 4-bit grey is refused for bits,
    // while 4-bit palette then 4-bit grey is taken.
    for (size_t i = 0; i < std::size(kinds); ++i)
        for (size_t j = 0; j < std::size(kinds); ++j)
            for (const bool joining : {false, true}) {
                SCOPED_TRACE(std::string(kinds[i].name) + " then " + kinds[j].name +
                             (joining ? ", joining the list" : ", one batch"));
                ControllerTest::TearDown();
                ControllerTest::SetUp();
                TiffSpec brighter = kinds[j].spec;
                brighter.lift = 25;
                const QStringList pair{write("a.tif", make_tiff(kinds[i].spec)),
                                       write("b.tif", make_tiff(brighter))};
                alerts.clear();
                if (!expected[i][j].isEmpty()) {
                    // When joining, the first photo is listed alone and accepted, so the refusal
                    // comes from the pair and the list keeps that one photo; as one batch nothing
                    // is listed.
                    if (joining) {
                        ASSERT_EQ(probe({pair[0]}), 0);
                    }
                    EXPECT_EQ(probe(joining ? pair.mid(1) : pair), -1);
                    EXPECT_EQ(alerts.join('|').toStdString(), expected[i][j].toStdString());
                    EXPECT_EQ(controller->sources().size(), joining ? 1 : 0);
                } else if (joining) {
                    ASSERT_EQ(probe({pair[0]}), 0);
                    EXPECT_EQ(probe(pair.mid(1)), 0);
                    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
                } else {
                    // No merge options, alignment or noise-reduction question: the photos
                    // themselves are what is tried.
                    defaults->setInteger("SkipMergeOptions", 1);
                    defaults->setDictionary(
                        QString::fromLatin1(lv_objects::kAlignmentSettingsKey),
                        QVariantMap{{QString::fromLatin1(lv_objects::kNeedAlignmentKey), 0}});
                    defaults->setDictionary(
                        QString::fromLatin1(lv_objects::kNoiseReductionSettingsKey),
                        QVariantMap{{QString::fromLatin1(lv_objects::kNeedNoiseReductionKey), 1}});
                    // Step 2 only builds the adjustment controller's initial settings and returns
                    // 1.
                    ImageSelectionController::JobCalls calls;
                    calls.dumpFolder = QString::fromStdString(path(""));
                    calls.step2 = [](ImageAdjustmentController& a) {
                        a.buildInitialSettingValuesDico();
                        return 1;
                    };
                    QByteArray finished;
                    // The callback copies the document's final full-resolution image for the size
                    // check below.
                    EXPECT_TRUE(runToStep3(*controller, calls, pair, [&] {
                        finished = controller->document()->getFinalImageFullRes();
                    }));
                    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(' ').toStdString();
                    // 60 x 40 x 3 x 2 = 14400 bytes, so every taken pair, grey ones included, ends
                    // as 16-bit RGB.
                    EXPECT_EQ(finished.size(), 60 * 40 * 3 * 2) << "a 16-bit RGB picture";
                }
            }
}

// Only regular files are photos: a folder has nothing to read, and a FIFO would hold the
// window until something wrote to it. Each is refused with its alert, before any read.
TEST_F(SourceProbe, FoldersAndFifosNamedAsPhotosAreRefused) {
    // A folder and a FIFO are named like JPEGs beside a readable one, and each is probed with it
    // as a batch of two.
    const QString good = write("a.jpg", make_jpeg({}));
    const QString folder = QFileInfo(good).dir().filePath("b.jpg");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = QFileInfo(good).dir().filePath("c.jpg");
    // mkfifo makes a named pipe; opening it to read would wait until a writer opened it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {folder, fifo}) {
        SCOPED_TRACE(path.toStdString());
        alerts.clear();
        EXPECT_EQ(probe({good, path}), -1);
        EXPECT_EQ(alerts, QStringList{"Could not read " + QFileInfo(path).fileName() + "\r\n"});
        // The refusal takes the whole batch, so the readable a.jpg is not listed either.
        EXPECT_TRUE(controller->sources().isEmpty());
    }
}

// An empty batch is accepted with 0 and, unlike a refused one, leaves the default folder unset.
TEST_F(SourceProbe, AnEmptyBatchChangesNothing) {
    EXPECT_EQ(probe({}), 0);
    EXPECT_FALSE(defaults->contains("ImageSelectionDefaultFolder"));
    EXPECT_TRUE(controller->sources().isEmpty());
}

// Both 16-bit TIFFs are stored 60 x 40 with code 6, a profile and 240 dpi, and the first carries
// an IPTC block too. The reference takes the upright size, the profile and that IPTC block, while
// the controller's orientation stays 1 and each photo keeps 6.
TEST_F(SourceProbe, TheFirstPhotoSetsTheReferenceAndTheJobsBlocks) {
    const Bytes icc = lvtest::build_icc();
    const Bytes iptc = lvtest::iptc_block({"house", "kitchen"});
    // The second photo's spec matches the first's size, depth, turn, profile and resolution, so
    // the pair is accepted.
    const TiffSpec spec{
        .width = 60, .height = 40, .bits = 16, .orientation = 6, .icc = icc, .dpi = 240};
    Bytes file;
    {
        // The first photo carries an IPTC block too.
        lvtest::TiffBuilder b;
        const int ifd = b.add_ifd();
        lvtest::TiffImage img;
        img.width = 60;
        img.height = 40;
        img.bits = 16;
        b.add_image(ifd, img);
        // Tags 274, 34675, 33723 and 282 are Orientation, the ICC profile, IPTC and XResolution.
        b.add_shorts(ifd, 274, {6});
        b.add_bytes(ifd, 34675, lvtest::tiff::kUndefined, icc);
        b.add_bytes(ifd, 33723, lvtest::tiff::kUndefined, iptc);
        b.add_rationals(ifd, 282, {{240, 1}});
        file = b.bytes();
    }
    ASSERT_EQ(probe({write("a.tif", file), write("b.tif", make_tiff(spec))}), 0);
    // Listed upright: stored 60 x 40 with orientation 6.
    EXPECT_EQ(controller->wOrigImage(), 40);
    EXPECT_EQ(controller->hOrigImage(), 60);
    EXPECT_EQ(controller->reference().width, 40);
    EXPECT_EQ(controller->reference().height, 60);
    EXPECT_EQ(controller->sppOrigImage(), 3);
    EXPECT_EQ(controller->bpsOrigImage(), 16);
    EXPECT_EQ(controller->orientation(), 1);
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::orientation), (QList<int>{6, 6}));
    EXPECT_EQ(controller->dpi(), 240);
    EXPECT_EQ(controller->iccLength(), int(icc.size()));
    EXPECT_EQ(controller->reference().profile,
              QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size())));
    EXPECT_EQ(controller->iptcLen(), int(iptc.size()));
    EXPECT_EQ(controller->reference().iptcData,
              QByteArray(reinterpret_cast<const char*>(iptc.data()), qsizetype(iptc.size())));
    // Even for this TIFF the reference carries fixed-size blocks, 96 bytes of GPS and 240 of EXIF,
    // while exifFound stays 0.
    EXPECT_EQ(controller->reference().gpsData.size(), 96);
    EXPECT_EQ(controller->reference().exifData.size(), 240);
    EXPECT_EQ(controller->exifFound(), 0);
}

// The IPTC entry's data lie beyond the file's end; the probe still accepts the file but keeps no
// IPTC block.
TEST_F(SourceProbe, AnIptcBlockPastTheEndOfTheFileIsNotRead) {
    lvtest::TiffBuilder b;
    const int ifd = b.add_ifd();
    lvtest::TiffImage img;
    img.height = 16;  // at least 10 pixels a side
    b.add_image(ifd, img);
    b.add_raw(ifd, 33723, lvtest::tiff::kUndefined, 4000, 100);
    ASSERT_EQ(probe({write("a.tif", b.bytes())}), 0);
    EXPECT_EQ(controller->iptcLen(), 0);
    EXPECT_TRUE(controller->reference().iptcData.isEmpty());
}

// exifFound is 1 only when every batch probed so far had exposure data; one batch without, in
// either order, leaves 0.
TEST_F(SourceProbe, ExposureFlagHoldsOnlyWhenEveryListedPhotoHasAnExposure) {
    struct Case {
        const char* name;
        std::vector<bool> batches;  // exposure data of each batch's photos
        int exifFound;
    } cases[] = {
        {"one batch with", {true}, 1},
        {"one batch without", {false}, 0},
        {"without, then with", {false, true}, 0},
        {"with, then without", {true, false}, 0},
        {"with, then with", {true, true}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerTest::TearDown();
        ControllerTest::SetUp();
        // Each batch gets its own file name, p0.jpg then p1.jpg.
        int n = 0;
        for (bool exposure : c.batches)
            ASSERT_EQ(probe({write(std::string("p").append(std::to_string(n++)).append(".jpg"),
                                   make_jpeg({.exposure = exposure}))}),
                      0);
        EXPECT_EQ(controller->exifFound(), c.exifFound);
    }
}

// The probe gives a raw file Manip's profile 0 as its reference profile, lists it upright and
// fills an ExifBuf from its metadata.
TEST_F(SourceProbe, RawFilesGetTheirExifBufAndTheSrgbProfileResource) {
    lvtest::DngSpec spec;
    spec.orientation = 6;
    ASSERT_EQ(probe({write("a.dng", lvtest::build_dng(spec))}), 0);
    const Manip manip;
    const int length = manip.profileLength(0);
    // The length is read first, and extracting into a buffer of exactly that size must copy that
    // many bytes.
    ASSERT_GT(length, 560);
    QByteArray srgb(length, '\0');
    ASSERT_EQ(manip.extract_profile(0, length, srgb.data()), length);
    EXPECT_EQ(controller->iccLength(), length);
    EXPECT_EQ(controller->reference().profile, srgb);
    // Upright size: the 64 x 48 sensor turned a quarter.
    EXPECT_EQ(controller->wOrigImage(), 48);
    EXPECT_EQ(controller->hOrigImage(), 64);
    EXPECT_EQ(controller->bpsOrigImage(), 16);
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::orientation), QList<int>{6});
    EXPECT_EQ(controller->orientation(), 1);
    EXPECT_EQ(controller->exifFound(), 1);
    ExifBuf exif;
    // The first listed photo's metadata is read as an ExifBuf, so it must hold at least sizeof
    // exif bytes.
    std::memcpy(&exif, controller->sources().first().metadata.constData(), sizeof exif);
    EXPECT_EQ(exif.words[0], 800);  // 1/125 s x 100000
    // words[1] is the scale, 100000, in which words[0] is given.
    EXPECT_EQ(exif.words[1], 100000);
    EXPECT_EQ(exif.words[2], 800000);
    EXPECT_EQ(exif.words[5], 200);
    EXPECT_EQ(exif.words[12], 52);
    EXPECT_STREQ(exif.date, "2024:05:17 10:30:00");
    // The GPS block is 96 zero bytes here rather than empty.
    EXPECT_EQ(controller->reference().gpsData, QByteArray(96, '\0'));
}

// Real files -------------------------------------------------------------------------------

using SourceProbeRealData = ControllerTest;

// Five brackets from -4 to +4 EV must probe as one batch in both JPEG and 16-bit TIFF form, each
// keeping its depth; the exposure flag is checked only for the JPEGs.
TEST_F(SourceProbeRealData, DeskBracketsProbeAsOneBatch) {
    LV_REQUIRE_TESTDATA();
    for (const char* suffix : {".jpg", "_16bit.tif"}) {
        SCOPED_TRACE(suffix);
        ControllerTest::TearDown();
        ControllerTest::SetUp();
        QStringList paths;
        for (const char* ev : {"-4", "-2", "+0", "+2", "+4"})
            paths << QString::fromStdString(
                lvtest::testdata_file(std::string("brackets/desk_synthetic/desk_ev") + ev + suffix)
                    .string());
        ASSERT_EQ(probe(paths), 0) << alerts.join(" ").toStdString();
        EXPECT_EQ(controller->sources().size(), 5);
        EXPECT_EQ(controller->bpsOrigImage(), std::string(suffix) == ".jpg" ? 8 : 16);
        if (std::string(suffix) == ".jpg") {
            EXPECT_EQ(controller->exifFound(), 1);
        }
    }
}

// Two real 16-bit TIFFs have different profiles of the same length, 496 bytes. Mixed they give a
// length of 0 and alike they keep 496, so profiles of equal length are told apart by their bytes.
TEST_F(SourceProbeRealData, ProfilesOfEqualLengthAreComparedByTheirBytes) {
    LV_REQUIRE_TESTDATA();
    const QString srgb = QString::fromStdString(
        lvtest::testdata_file("tiff/derived_from_raw/g2_srgb_16bit.tif").string());
    const QString adobe = QString::fromStdString(
        lvtest::testdata_file("tiff/derived_from_raw/g2_adobergb_16bit.tif").string());
    struct Case {
        QStringList paths;
        int iccLength;
    } cases[] = {{{srgb, adobe}, 0}, {{srgb, srgb}, 496}, {{adobe, adobe}, 496}};
    for (const Case& c : cases) {
        ControllerTest::TearDown();
        ControllerTest::SetUp();
        ASSERT_EQ(probe(c.paths), 0);
        EXPECT_EQ(controller->iccLength(), c.iccLength);
    }
}
