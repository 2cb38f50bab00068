/*
 * Tests MetaData, which reads exposure data in the packed ExifBuf form: getEV turns a list of
 * ExifBuf blobs into a float array of relative exposure factors, scanExif returns 0, 1 or 2 for
 * one blob, and getMetaData parses an EXIF or TIFF block into a 240-byte ExifBuf. Inputs come from
 * TiffBuilder, from the library's own EXIF and JPEG writers, and from real bracket photos. That
 * covers both hand-built tags and round trips through the writers. In ExifBuf, words 0 and 1 hold
 * the exposure time as a rational, 2 and 3 the F-number and 5 the ISO.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QStringList>

#include "imaging/fileio/fileio.h"
#include "objects/fileio/meta_data.h"
#include "platform/diagnostics.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

namespace {

QByteArray exif_buf(int32_t num, int32_t den, int32_t fnum, int32_t fden, int32_t iso,
                    int32_t word6 = 0) {
    // Value-initialised, so every word and string not set below is zero.
    ExifBuf buf{};
    buf.words[0] = num;
    buf.words[1] = den;
    buf.words[2] = fnum;
    buf.words[3] = fden;
    buf.words[5] = iso;
    buf.words[6] = word6;
    return QByteArray(reinterpret_cast<const char*>(&buf), sizeof buf);
}

std::vector<float> floats(const QByteArray& blob) {
    // Whole floats only; a trailing partial float is dropped.
    std::vector<float> v(size_t(blob.size()) / sizeof(float));
    std::memcpy(v.data(), blob.constData(), v.size() * sizeof(float));
    return v;
}

}  // namespace

TEST(MetaData, GetEvIsProportionalToTheLightCollected) {
    MetaData md;
    const std::vector<float> ev = floats(md.getEV(
        {exif_buf(1, 100, 8, 1, 100), exif_buf(1, 25, 8, 1, 100), exif_buf(1, 100, 0, 0, 100),
         exif_buf(1, 100, 8, 1, 0), exif_buf(0, 0, 8, 1, 100), exif_buf(0, 0, 0, 0, 0)}));
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_NEAR(ev[0], 0.32258f, 1e-5f);
    // 1/25 s is four times 1/100 s at the same aperture and ISO, so its factor is four times
    // larger.
    EXPECT_FLOAT_EQ(ev[1], 4.0f * ev[0]);
    EXPECT_FLOAT_EQ(ev[2], ev[0]);  // no F-number: f/8
    EXPECT_FLOAT_EQ(ev[3], ev[0]);  // no ISO: 100
    // A zero exposure time falls back to factor 1, whatever the aperture and ISO.
    EXPECT_EQ(ev[4], 1.0f);         // no exposure data
    EXPECT_EQ(ev[5], 1.0f);
}

TEST(MetaData, GetEvReadsShortBlobsAsZeroPadded) {
    MetaData md;
    // An empty blob and a 3-byte blob are read as if zero-filled to full size; the empty one then
    // has no exposure time and gets 1.
    const std::vector<float> ev = floats(md.getEV({QByteArray(), QByteArray(3, '\1')}));
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], 1.0f);
}

TEST(MetaData, ScanExif) {
    MetaData md;
    // A zero in either part of the exposure time gives 0; a valid time without aperture or ISO
    // gives 1, and word 6 set to 2 raises that to 2.
    EXPECT_EQ(md.scanExif(exif_buf(1, 0, 8, 1, 100)), 0);
    EXPECT_EQ(md.scanExif(exif_buf(0, 100, 8, 1, 100)), 0);
    EXPECT_EQ(md.scanExif(exif_buf(1, 100, 0, 0, 0)), 1);
    EXPECT_EQ(md.scanExif(exif_buf(1, 100, 0, 0, 0, 2)), 2);
    EXPECT_EQ(md.scanExif(QByteArray()), 0);
}

TEST(MetaData, GetMetaDataLogsAWrongHeaderAndStillParses) {
    lvtest::TiffBuilder b;
    const int ifd0 = b.add_ifd();
    const int exif = b.add_ifd(false);
    // The second IFD becomes the EXIF sub-IFD, linked from IFD0 by tag 34665; inside it, tag 33434
    // is ExposureTime 10/1250 and 37377 ShutterSpeedValue 8.
    b.add_sub_ifd(ifd0, 34665, exif);
    b.add_rationals(exif, 33434, {{10, 1250}});
    b.add_srationals(exif, 37377, {{8, 1}});
    b.add_blob(lvtest::Bytes(32, 0));
    // exif_app1 wraps the TIFF bytes in a JPEG APP1 segment.
    const lvtest::Bytes good = lvtest::exif_app1(b.bytes());
    lvtest::Bytes bad = good;
    std::memcpy(bad.data() + 4, "Exif", 4);
    // Offset 4 starts Exif and offset 8 is the zero byte after it; an X there fails only the
    // header check.
    bad[8] = 'X';

    QStringList lines;
    // The sink captures lines by reference, so it is cleared before lines goes out of scope.
    platform::setLogSink([&](const QString&, const QString& message) { lines << message; });
    MetaData md;
    const QByteArray fromGood = md.getMetaData(
        QByteArray(reinterpret_cast<const char*>(good.data()), qsizetype(good.size())));
    EXPECT_TRUE(lines.isEmpty());
    const QByteArray fromBad = md.getMetaData(
        QByteArray(reinterpret_cast<const char*>(bad.data()), qsizetype(bad.size())));
    platform::setLogSink({});
    EXPECT_EQ(lines, QStringList{QStringLiteral("Incorrect Exif header")});
    ASSERT_EQ(fromGood.size(), 240);
    // The wrong header is only logged: the bad segment parses to the same buffer as the good one.
    EXPECT_EQ(fromBad, fromGood);
    ExifBuf buf;
    std::memcpy(&buf, fromGood.constData(), sizeof buf);
    // ExposureTime is kept as 10/1250, unreduced, even though a shutter value is present too.
    EXPECT_EQ(buf.words[0], 10);
    EXPECT_EQ(buf.words[1], 1250);
}

TEST(MetaData, ShutterValueWithoutExposureTime) {
    lvtest::TiffBuilder b;
    const int ifd0 = b.add_ifd();
    // Only ShutterSpeedValue, in APEX units: 8 means 2^-8 s, so the buffer must hold 1/256.
    b.add_srationals(ifd0, 37377, {{8, 1}});
    b.add_blob(lvtest::Bytes(32, 0));
    const lvtest::Bytes data = b.bytes();
    MetaData md;
    const QByteArray out = md.getMetaData(
        QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())));
    ExifBuf buf;
    std::memcpy(&buf, out.constData(), sizeof buf);
    EXPECT_EQ(buf.words[0], 1);
    EXPECT_EQ(buf.words[1], 256);
}

TEST(MetaData, GetExifTagsAndTheLensQuery) {
    lvtest::TiffBuilder b;
    const int ifd0 = b.add_ifd();
    b.add_ascii(ifd0, 272, "Lumivex");
    // A LONG 1234 under tag 34665, the EXIF pointer; getExifTags returns that offset and copies
    // the Model string (tag 272) into state.
    b.add_longs(ifd0, 34665, {1234});
    const lvtest::Bytes data = b.bytes();
    MetaData md;
    ExifTagState state{};
    EXPECT_EQ(md.getExifTags(
                  8, QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())),
                  2, 0, state),
              1234);
    EXPECT_STREQ(state.model, "Lumivex");
    // An empty query gives an invalid QVariant for this file name.
    EXPECT_FALSE(md.getMatchingAndCompatibleLensesForFile(QStringLiteral("a.jpg"), {}).isValid());
}

TEST(MetaDataRealData, BracketNeighboursDifferByFour) {
    LV_REQUIRE_TESTDATA();
    QVariantList bufs;
    for (const char* ev : {"-4", "-2", "+0", "+2", "+4"}) {
        const std::string path =
            lvtest::testdata_file(std::string("brackets/desk_synthetic/desk_ev") + ev + ".jpg")
                .string();
        ExifInfo info;
        // getExifData returns 1 on success; metadataBufFromExifInfo then converts the result into
        // the ExifBuf form that getEV reads.
        ASSERT_EQ(getExifData(path.c_str(), kExifJpeg, &info), 1) << path;
        ExifBuf buf{};
        GpsBuf gps{};
        metadataBufFromExifInfo(&info, &buf, &gps);
        bufs << QByteArray(reinterpret_cast<const char*>(&buf), sizeof buf);
    }
    MetaData md;
    const std::vector<float> v = floats(md.getEV(bufs));
    ASSERT_EQ(v.size(), 5u);
    // Neighbours two stops apart differ by a factor 4, within 1%.
    for (size_t i = 1; i < v.size(); ++i)
        EXPECT_NEAR(v[i] / v[i - 1], 4.0f, 0.04f) << "photo " << i;
}

TEST(MetaData, GetMetaDataReadsTheWrittenExifBlock) {
    ExifBuf exif{};
    std::strcpy(exif.model, "NIKON D70");
    std::strcpy(exif.date, "2024:05:17 10:30:00");
    // An odd, unreduced rational makes any rewriting of the stored numbers show in the comparison
    // below.
    exif.words[0] = 100, exif.words[1] = 15999;
    exif.words[2] = 560, exif.words[3] = 100;
    exif.words[5] = 400;
    exif.words[10] = 2400, exif.words[11] = 100;
    GpsBuf gps{};
    int e, eb, g, gb, model, maker, date, gdate, lens;
    char makerName[64];
    // get_exif_count reports the entry and byte counts that exif_buf_length needs to size the
    // block.
    get_exif_count(&exif, &e, &eb, &gps, &g, &gb, &model, &maker, &date, &gdate, &lens, makerName);
    QByteArray block(int(exif_buf_length(e, eb, g, gb, model, maker)), '\0');
    // write_exif_buf returns the bytes written, which must fill the block exactly.
    ASSERT_EQ(write_exif_buf(e, eb, g, gb, model, maker, date, gdate, 1, &exif, &gps, makerName,
                             reinterpret_cast<uint8_t*>(block.data())),
              block.size());
    const QByteArray back = MetaData().getMetaData(block);
    ExifBuf read{};
    std::memcpy(&read, back.constData(), sizeof read);
    // The older parser keeps the stored rationals as they are.
    for (int w : {0, 1, 2, 3, 10, 11})
        EXPECT_EQ(read.words[w], exif.words[w]) << w;
    EXPECT_EQ(read.words[5], 400);
    EXPECT_STREQ(read.model, "NIKON D70");
    EXPECT_STREQ(read.date, "2024:05:17 10:30:00");
}

TEST(MetaData, GetMetaDataReadsTheExifSegmentOfASavedJpeg) {
    ExifBuf exif{};
    std::strcpy(exif.model, "Canon EOS 5D");
    exif.words[0] = 1, exif.words[1] = 250;
    exif.words[2] = 71, exif.words[3] = 10;
    exif.words[5] = 200;
    exif.words[10] = 35, exif.words[11] = 1;
    GpsBuf gps{};
    ImageFileInfo info;
    info.words[0] = 16, info.words[1] = 8, info.words[2] = 3;
    info.words[10] = 6;
    const std::vector<uint8_t> pixels(16 * 8 * 3, 128);
    // The process id in the name keeps parallel test runs from sharing the file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("lv_getmetadata_" + std::to_string(getpid()) + ".jpg");
    // Width 16, height 8 and 3 samples sit in words 0-2, with a row stride of 16 * 3; the writer
    // returns 8, the row count.
    ASSERT_EQ(LVwritejpg(path.c_str(), 90, &info, 16 * 3, nullptr, &exif, &gps, 0, nullptr, 0,
                         nullptr, pixels.data()),
              8);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    // The file is removed as soon as it is read, before any assertion can leave it behind.
    std::filesystem::remove(path);
    // The whole APP1 segment, marker first, as it follows the JFIF header.
    const size_t app0 = 2 + 2 + (size_t(uint8_t(file[4])) << 8 | uint8_t(file[5]));
    // app0 is the 0xFF byte; the next byte, E1, marks APP1.
    ASSERT_EQ(uint8_t(file[app0 + 1]), 0xE1);
    const size_t length = size_t(uint8_t(file[app0 + 2])) << 8 | uint8_t(file[app0 + 3]);
    // This length also excludes the marker, so 2 bytes are added to take the marker in.
    const QByteArray segment(file.data() + app0, int(length + 2));

    const QByteArray back = MetaData().getMetaData(segment);
    ExifBuf read{};
    std::memcpy(&read, back.constData(), sizeof read);
    // Here ISO in word 5 must also come back exactly as written.
    for (int w : {0, 1, 2, 3, 5, 10, 11})
        EXPECT_EQ(read.words[w], exif.words[w]) << w;
    EXPECT_STREQ(read.model, "Canon EOS 5D");
}
