/*
 * Tests getExifData on TIFF files and on JPEGs whose first APP1 holds the same structure;
 * read_exif then converts the record with metadataBufFromExifInfo. expect_both_kinds runs one
 * check against both kinds and requires result 1 from each. The cases cover how exposure, aperture
 * and ISO are derived and which tag wins, text limits, and orientation and thumbnail lookup along
 * the IFD chain. They also cover GPS copying, IPTC and XMP block positions, and structures that
 * loop, overflow or point past the file.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "imaging/fileio/fileio.h"
#include "tests/imaging/fileio/exif_fixtures.h"

using exiftest::ExifRead;
using exiftest::ExifTree;
using exiftest::read_exif;
using lvtest::Bytes;
using lvtest::Endian;
using lvtest::Rational;
using lvtest::SRational;
namespace tiff = lvtest::tiff;

namespace {

// Reads the tree as a TIFF file and as the EXIF block of a JPEG: positions are relative to
// the structure in both.
void expect_both_kinds(const ExifTree& t, const std::function<void(const ExifRead&)>& check) {
    // The bytes are taken once and reused, so both kinds see the same structure.
    const Bytes structure = t.b.bytes();
    {
        SCOPED_TRACE("TIFF");
        const ExifRead r = read_exif(structure, kExifTiff);
        EXPECT_EQ(r.result, 1);
        check(r);
    }
    {
        SCOPED_TRACE("JPEG");
        // jpeg_with_exif wraps the structure in the APP1 segment of an 8×8 JPEG.
        const ExifRead r = read_exif(exiftest::jpeg_with_exif(structure), kExifJpeg);
        EXPECT_EQ(r.result, 1);
        check(r);
    }
}

}  // namespace

TEST(ExifIfd, ExposureValuesFollowTheRationalRule) {
    struct Case {
        const char* name;
        std::function<void(ExifTree&)> tags;
        int32_t w0, w1, w2, w3;
    };
    const Case cases[] = {
        {"1/250 s: 100 / 0.004000000190 rounded",
         [](ExifTree& t) {
             t.b.add_rationals(t.exif, 33434, {{1, 250}});
         },
         100, 25000, 0, 0},
        {"25/10 s",
         [](ExifTree& t) {
             t.b.add_rationals(t.exif, 33434, {{25, 10}});
         },
         250, 100, 0, 0},
        {"1/3 s from the float 0.33333334",
         [](ExifTree& t) {
             t.b.add_rationals(t.exif, 33434, {{1, 3}});
         },
         100, 300, 0, 0},
        {"ShutterSpeedValue 8 without ExposureTime is 1/256 s",
         [](ExifTree& t) {
             // ShutterSpeedValue is signed; 8 gives 2^-8 = 1/256 s, which is below 1, so the pair
             // is (100, 25600).
             t.b.add_srationals(t.exif, 37377, {{8, 1}});
         },
         100, 25600, 0, 0},
        {"ExposureTime wins over ShutterSpeedValue",
         [](ExifTree& t) {
             t.b.add_rationals(t.exif, 33434, {{1, 100}});
             t.b.add_srationals(t.exif, 37377, {{8, 1}});
         },
         100, 10000, 0, 0},
        {"FNumber 71/10 gives 710",
         [](ExifTree& t) {
             // 7.1 is at least 1, so it is stored as (710, 100).
             t.b.add_rationals(t.exif, 33437, {{71, 10}});
         },
         0, 0, 710, 100},
        {"ApertureValue 5 gives 2^2.5",
         [](ExifTree& t) {
             t.b.add_rationals(t.exif, 37378, {{5, 1}});
         },
         0, 0, 566, 100},
        {"FNumber before ApertureValue",
         [](ExifTree& t) {
             t.b.add_rationals(t.exif, 33437, {{4, 1}});
             t.b.add_rationals(t.exif, 37378, {{5, 1}});
         },
         0, 0, 400, 100},
        {"ApertureValue before MaxApertureValue",
         [](ExifTree& t) {
             t.b.add_rationals(t.exif, 37378, {{5, 1}});
             t.b.add_rationals(t.exif, 37381, {{3, 1}});
         },
         0, 0, 566, 100},
        {"MaxApertureValue alone gives 2^1.5",
         [](ExifTree& t) {
             // MaxApertureValue 3 gives 2^1.5, about 2.828, stored over 100 as 283.
             t.b.add_rationals(t.exif, 37381, {{3, 1}});
         },
         0, 0, 283, 100},
        {"a zero denominator gives nothing",
         [](ExifTree& t) {
             // With a zero denominator neither value is stored, so words 0..3 stay zero.
             t.b.add_rationals(t.exif, 33434, {{1, 0}});
             t.b.add_rationals(t.exif, 33437, {{8, 0}});
         },
         0, 0, 0, 0},
    };
    // The order of precedence runs ExposureTime over ShutterSpeedValue, and FNumber over
    // ApertureValue over MaxApertureValue.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifTree t;
        c.tags(t);
        expect_both_kinds(t, [&](const ExifRead& r) {
            EXPECT_EQ(r.buf.words[0], c.w0);
            EXPECT_EQ(r.buf.words[1], c.w1);
            EXPECT_EQ(r.buf.words[2], c.w2);
            EXPECT_EQ(r.buf.words[3], c.w3);
        });
    }
}

TEST(ExifIfd, ShutterSpeedValueGivesAPowerOfTwo) {
    ExifTree t;
    // 16/2 is 8, and 2^-8 is exact in float, so the stored time equals 1/256 exactly.
    t.b.add_srationals(t.exif, 37377, {{16, 2}});
    const ExifRead r = read_exif(t.b.bytes(), kExifTiff);
    EXPECT_EQ(r.info.exposureTime, 1.0f / 256.0f);
}

TEST(ExifIfd, IsoFromExposureIndexOnlyWithoutIsoSpeedRatings) {
    struct Case {
        const char* name;
        std::function<void(ExifTree&)> tags;
        int32_t iso;
    };
    const Case cases[] = {
        {"ISOSpeedRatings", [](ExifTree& t) { t.b.add_shorts(t.exif, 34855, {200}); }, 200},
        {"both: ISOSpeedRatings wins",
         [](ExifTree& t) {
             t.b.add_shorts(t.exif, 34855, {200});
             t.b.add_rationals(t.exif, 41493, {{400, 1}});
         },
         200},
        {"ExposureIndex in integer division",
         [](ExifTree& t) {
             // 1601 / 2 truncates to 800.
             t.b.add_rationals(t.exif, 41493, {{1601, 2}});
         },
         800},
        {"ExposureIndex with a zero denominator is its numerator",
         [](ExifTree& t) {
             // A zero denominator is not divided by; the numerator 640 is taken as the ISO.
             t.b.add_rationals(t.exif, 41493, {{640, 0}});
         },
         640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifTree t;
        c.tags(t);
        expect_both_kinds(t, [&](const ExifRead& r) { EXPECT_EQ(r.buf.words[5], c.iso); });
    }
}

TEST(ExifIfd, ReadsFocalDataDateAndModel) {
    ExifTree t(Endian::Big);
    t.b.add_ascii(t.ifd0, 272, "Lumivex Fixture Cam");
    t.b.add_rationals(t.exif, 37386, {{35, 1}});
    t.b.add_rationals(t.exif, 41486, {{4000, 3}});
    t.b.add_shorts(t.exif, 41488, {3});
    t.b.add_shorts(t.exif, 41989, {52});
    t.b.add_ascii(t.exif, 36867, "2024:05:17 10:30:00");
    expect_both_kinds(t, [](const ExifRead& r) {
        // Focal length 35 becomes (3500, 100), and 4000/3, about 1333.33, becomes (133333, 100) by
        // the same rule. Words 12 and 15 are copied as integers.
        EXPECT_EQ(r.buf.words[10], 3500);
        EXPECT_EQ(r.buf.words[11], 100);
        EXPECT_EQ(r.buf.words[12], 52);
        EXPECT_EQ(r.buf.words[13], 133333);
        EXPECT_EQ(r.buf.words[14], 100);
        EXPECT_EQ(r.buf.words[15], 3);
        EXPECT_STREQ(r.buf.model, "Lumivex Fixture Cam");
        EXPECT_STREQ(r.buf.date, "2024:05:17 10:30:00");
    });
}

TEST(ExifIfd, ShortModelInTheEntryIsPaddedWithBlanks) {
    struct Case {
        const char* text;
        const char* model;
    };
    const Case cases[] = {{"AB", "AB  "}, {"ABC", "ABC "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExifTree t(Endian::Big);
        // "AB" and "ABC" with their NUL fit in the entry's four value bytes. The model comes back
        // four characters long, with blanks after the text.
        t.b.add_ascii(t.ifd0, 272, c.text);  // count 3 or 4: in the value field
        const ExifRead r = read_exif(t.b.bytes(), kExifTiff);
        EXPECT_STREQ(r.info.model, c.model);
    }
}

TEST(ExifIfd, LongTextsAreCutAndTerminated) {
    ExifTree t;
    t.b.add_ascii(t.ifd0, 272, std::string(100, 'M'));
    t.b.add_ascii(t.exif, 36867, "2024:05:17 10:30:00 and more");
    t.b.add_ascii(t.gps, 29, "2024:05:17 trailing");
    const ExifRead r = read_exif(t.b.bytes(), kExifTiff);
    // The model keeps at most 63 characters, the date 19 and the GPS date 10, and each is
    // terminated.
    EXPECT_EQ(std::string(r.info.model), std::string(63, 'M'));
    EXPECT_STREQ(r.info.dateTime, "2024:05:17 10:30:00");
    EXPECT_STREQ(r.info.gpsDate, "2024:05:17");
}

TEST(ExifIfd, FirstShortOrientationWins) {
    struct Case {
        const char* name;
        std::function<void(ExifTree&, int ifd1)> tags;
        int32_t orientation;
    };
    const Case cases[] = {
        {"6 in IFD0, 1 in IFD1",
         [](ExifTree& t, int ifd1) {
             // The first SHORT orientation met along IFD0 and then IFD1 is kept.
             t.b.add_shorts(t.ifd0, 274, {6});
             t.b.add_shorts(ifd1, 274, {1});
         },
         6},
        {"only in IFD1", [](ExifTree& t, int ifd1) { t.b.add_shorts(ifd1, 274, {8}); }, 8},
        {"a LONG orientation is not taken",
         [](ExifTree& t, int ifd1) {
             // The LONG orientation in IFD0 is skipped, so the SHORT one in IFD1 is taken.
             t.b.add_longs(t.ifd0, 274, {3});
             t.b.add_shorts(ifd1, 274, {5});
         },
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifTree t;
        const int ifd1 = t.b.add_ifd();
        c.tags(t, ifd1);
        expect_both_kinds(t, [&](const ExifRead& r) { EXPECT_EQ(r.buf.words[20], c.orientation); });
    }
}

TEST(ExifIfd, ThumbnailComesFromIfd1OrIfd2NeverIfd0) {
    lvtest::JpegImage small;
    small.width = small.height = 8;
    const Bytes thumb = lvtest::encode_jpeg(small);
    struct Case {
        const char* name;
        int in_ifd;  // IFD holding the thumbnail tags
        bool found;
    };
    const Case cases[] = {{"IFD0", 0, false}, {"IFD1", 1, true}, {"IFD2", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifTree t;
        // IFD1 and IFD2 are appended after IFD0, so the thumbnail can be placed in any of the
        // first three.
        const int ifds[3] = {t.ifd0, t.b.add_ifd(), t.b.add_ifd()};
        t.b.add_thumbnail(ifds[c.in_ifd], thumb);
        const Bytes structure = t.b.bytes();
        const ExifRead r = read_exif(structure, kExifTiff);
        const int32_t pos = r.buf.words[16], len = r.buf.words[17];
        // Thumbnail tags in IFD0 are ignored, so words 16 and 17 stay zero.
        if (!c.found) {
            EXPECT_EQ(pos, 0);
            EXPECT_EQ(len, 0);
            continue;
        }
        ASSERT_EQ(len, int32_t(thumb.size()));
        // For a TIFF file, word 16 is an offset into the structure itself.
        EXPECT_EQ(Bytes(structure.begin() + pos, structure.begin() + pos + len), thumb);

        // In a JPEG the position counts from the start of the file.
        const Bytes jpeg = exiftest::jpeg_with_exif(structure);
        const ExifRead j = read_exif(jpeg, kExifJpeg);
        ASSERT_EQ(j.buf.words[17], int32_t(thumb.size()));
        EXPECT_EQ(Bytes(jpeg.begin() + j.buf.words[16], jpeg.begin() + j.buf.words[16] + len),
                  thumb);
    }
}

TEST(ExifIfd, ReadsOnlyThreeIfdsOfTheChain) {
    ExifTree t;
    const int ifd1 = t.b.add_ifd(), ifd2 = t.b.add_ifd(), ifd3 = t.b.add_ifd();
    (void)ifd1;
    (void)ifd2;
    t.b.add_shorts(ifd3, 274, {3});
    const ExifRead r = read_exif(t.b.bytes(), kExifTiff);
    EXPECT_EQ(r.result, 1);
    // IFD3 is fourth in the chain and is not read, so its orientation 3 never arrives.
    EXPECT_EQ(r.info.orientation, 0);
}

TEST(ExifIfd, GpsValuesAreCopiedAsStored) {
    for (Endian order : {Endian::Little, Endian::Big}) {
        SCOPED_TRACE(order == Endian::Little ? "II" : "MM");
        ExifTree t(order);
        t.b.add_ascii(t.gps, 1, "N");
        t.b.add_rationals(t.gps, 2, {{48, 1}, {51, 1}, {2460, 100}});
        t.b.add_ascii(t.gps, 3, "E");
        // GPS position tags take three rationals; the fourth, 99/1, is not copied.
        t.b.add_rationals(t.gps, 4, {{2, 1}, {21, 1}, {700, 100}, {99, 1}});  // only 3 count
        t.b.add_bytes(t.gps, 5, tiff::kByte, {1});
        t.b.add_rationals(t.gps, 6, {{35, 10}});
        t.b.add_rationals(t.gps, 7, {{14, 1}, {5, 1}, {30, 1}});
        t.b.add_ascii(t.gps, 29, "2024:05:17");
        const ExifRead r = read_exif(t.b.bytes(), kExifTiff);
        // Each stored rational gives its numerator and then its denominator, unchanged.
        const int32_t expect[20] = {48,  1,   51, 1,  2460, 100, 2, 1, 21, 1,
                                    700, 100, 35, 10, 14,   1,   5, 1, 30, 1};
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(r.gps.words[i], expect[i]) << "word " << i;
        EXPECT_EQ(r.gps.latitudeRef, 'N');
        EXPECT_EQ(r.gps.longitudeRef, 'E');
        EXPECT_EQ(r.gps.altitudeRef, 1);
        EXPECT_STREQ(r.gps.date, "2024:05:17");
    }
}

TEST(ExifIfd, BlockTagsRecordPositionsInsideTheFile) {
    const Bytes iptc = lvtest::iptc_block({"desk", "window"});
    ExifTree t;
    const int blob = t.b.add_blob(iptc);
    // Tag 33723 of UNDEFINED type records the block's position in word 18 and its byte count in
    // word 19.
    t.b.add_blob_ref(t.ifd0, 33723, tiff::kUndefined, uint32_t(iptc.size()), blob);
    const std::string packet = "<x:xmpmeta/>";
    const int xmp = t.b.add_blob(Bytes(packet.begin(), packet.end()));
    // Tag 700 of BYTE type records the packet's position and length in words 21 and 22.
    t.b.add_blob_ref(t.ifd0, 700, tiff::kByte, uint32_t(packet.size()), xmp);
    const Bytes structure = t.b.bytes();
    const ExifRead r = read_exif(structure, kExifTiff);
    EXPECT_EQ(r.buf.words[18], int32_t(t.b.blob_position(blob)));
    EXPECT_EQ(r.buf.words[19], int32_t(iptc.size()));
    EXPECT_EQ(r.buf.words[21], int32_t(t.b.blob_position(xmp)));
    EXPECT_EQ(r.buf.words[22], int32_t(packet.size()));
}

TEST(ExifIfd, IptcLongCountIsCountedInWords) {
    const Bytes iptc = lvtest::iptc_block({"a", "b", "c"});  // 4-byte multiple is not needed
    ExifTree t;
    const int blob = t.b.add_blob(iptc);
    // With LONG type the count is in 4-byte units, so the recorded length is count × 4. The
    // integer division here rounds the block size down to that multiple.
    t.b.add_blob_ref(t.ifd0, 33723, tiff::kLong, uint32_t(iptc.size() / 4), blob);
    const ExifRead r = read_exif(t.b.bytes(), kExifTiff);
    EXPECT_EQ(r.buf.words[19], int32_t(iptc.size() / 4 * 4));
    EXPECT_EQ(r.buf.words[18], int32_t(t.b.blob_position(blob)));
}

// Blocks whose words would make the step-1 controller allocate or read past the file.
TEST(ExifIfd, BlockOutsideTheFileIsNotRecorded) {
    struct Case {
        const char* name;
        std::function<void(ExifTree&)> tags;
    };
    const Case cases[] = {
        {"IPTC LONG count x 4 beyond int32",
         [](ExifTree& t) { t.b.add_raw(t.ifd0, 33723, tiff::kLong, 0x40000001u, 8); }},
        {"IPTC count past the end",
         [](ExifTree& t) { t.b.add_raw(t.ifd0, 33723, tiff::kUndefined, 5000, 8); }},
        {"IPTC position past the end",
         [](ExifTree& t) { t.b.add_raw(t.ifd0, 33723, tiff::kUndefined, 4, 0x7FFFFFF0u); }},
        {"XMP count 2^32 - 1",
         [](ExifTree& t) { t.b.add_raw(t.ifd0, 700, tiff::kByte, 0xFFFFFFFFu, 8); }},
        {"thumbnail length past the end",
         [](ExifTree& t) {
             const int ifd1 = t.b.add_ifd();
             t.b.add_longs(ifd1, 513, {8});
             t.b.add_longs(ifd1, 514, {100000});
         }},
        {"thumbnail position past the end",
         [](ExifTree& t) {
             const int ifd1 = t.b.add_ifd();
             t.b.add_longs(ifd1, 513, {0x7FFFFF00u});
             t.b.add_longs(ifd1, 514, {16});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifTree t;
        c.tags(t);
        // 0x40000001 × 4 is 0x100000004, which exceeds int32 and 32 bits. The other cases end past
        // the file or state 2^32 - 1 bytes, and in each one the block and thumbnail words stay
        // zero.
        expect_both_kinds(t, [](const ExifRead& r) {
            for (int w : {16, 17, 18, 19, 21, 22})
                EXPECT_EQ(r.buf.words[w], 0) << "word " << w;
        });
    }
}

// Chains and sub-IFDs that loop, point nowhere or state absurd counts end with getExifData's
// result for the structure (1, or its negative code) and whatever was read before.
TEST(ExifIfd, HostileStructuresEndCleanly) {
    struct Case {
        const char* name;
        std::function<void(ExifTree&)> tags;
        int result;
    };
    const Case cases[] = {
        {"IFD1 links back to IFD0",
         [](ExifTree& t) {
             const int ifd1 = t.b.add_ifd();
             t.b.link(ifd1, t.ifd0);
         },
         1},
        {"EXIF sub-IFD points at IFD0",
         [](ExifTree& t) { t.b.add_raw(t.exif, 34665, tiff::kLong, 1, t.b.ifd_position(t.ifd0)); },
         1},
        {"sub-IFD positions past the end",
         [](ExifTree& t) {
             // Sub-IFD entries pointing past the end are not followed, and the result is still 1.
             t.b.add_raw(t.ifd0, 34665, tiff::kLong, 1, 0x7FFFFFFFu);
             t.b.add_raw(t.ifd0, 34853, tiff::kLong, 1, 0x10000);
         },
         1},
        {"counts of 2^32 - 1 at values",
         [](ExifTree& t) {
             t.b.add_raw(t.ifd0, 272, tiff::kAscii, 0xFFFFFFFFu, 8);
             // 2^32 - 1 rationals of 8 bytes each do not fit in 32 bits.
             t.b.add_raw(t.gps, 2, tiff::kRational, 0xFFFFFFFFu, 8);
             t.b.add_raw(t.gps, 29, tiff::kAscii, 0xFFFFFFFFu, 0x7FFFFFF0u);
             t.b.add_raw(t.exif, 36867, tiff::kAscii, 0xFFFFFFFFu, 0x7FFFFFF0u);
         },
         1},
        {"next IFD past the end", [](ExifTree& t) { t.b.link_raw(t.ifd0, 0x7FFFFFFFu); }, 1},
        {"first IFD past the end", [](ExifTree& t) { t.b.first_ifd_raw(0xFFFFFFF0u); }, 1},
        {"no byte-order mark", [](ExifTree& t) { t.b.mark("XX"); }, -2},
        {"not 42", [](ExifTree& t) { t.b.magic(43); }, -3},
    };
    // Each tree carries a model tag first. The TIFF file and the JPEG must both give -2 without a
    // byte-order mark, -3 when the value is not 42, and 1 otherwise.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifTree t;
        t.b.add_ascii(t.ifd0, 272, "Camera");
        c.tags(t);
        const Bytes structure = t.b.bytes();
        EXPECT_EQ(read_exif(structure, kExifTiff).result, c.result);
        EXPECT_EQ(read_exif(exiftest::jpeg_with_exif(structure), kExifJpeg).result, c.result);
    }
}

TEST(ExifIfd, IfdWith65535EntriesInATinyFileEnds) {
    ExifTree t;
    Bytes b = t.b.bytes();
    const uint32_t ifd0 = t.b.ifd_position(t.ifd0);
    // The entry count becomes 65535, far more 12-byte entries than the small file holds, and the
    // read still returns 1.
    b[ifd0] = 0xFF;
    b[ifd0 + 1] = 0xFF;
    EXPECT_EQ(read_exif(b, kExifTiff).result, 1);
}

TEST(ExifIfd, ShutterSpeedValueOfMinus1000StoresNoExposure) {
    ExifTree t;
    t.b.add_srationals(t.exif, 37377, {{-1000, 1}});
    const ExifRead r = read_exif(t.b.bytes(), kExifTiff);
    // -1000 gives 2^1000 seconds, which is infinite in float, and the conversion stores nothing
    // for an infinite time.
    EXPECT_TRUE(std::isinf(r.info.exposureTime));
    EXPECT_EQ(r.buf.words[0], 0);
    EXPECT_EQ(r.buf.words[1], 0);
}
