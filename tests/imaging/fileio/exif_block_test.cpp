/*
 * Tests get_meta_data, which parses EXIF from a buffer holding either a bare TIFF structure or an
 * APP1 segment that starts with 0xFF. It fills an ExifBuf with words and texts and reports through
 * header_ok whether the segment identifier matched. It copies stored rationals as they are,
 * derives exposure and aperture pairs from APEX values, and takes ISO from ExposureIndex when no
 * ISO tag is present. Each Tree builds IFD0 and its EXIF sub-IFD through TiffBuilder, and bytes()
 * must come after all tags because it appends the trailing blob. getExifTags is also run on one
 * IFD, with its own ExifTagState.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"

using lvtest::Bytes;
using lvtest::Endian;
using lvtest::TiffBuilder;
namespace tiff = lvtest::tiff;

namespace {

struct Parsed {
    int result;
    ExifBuf buf;
    bool header_ok;
};

// Bundles the result code, the filled buffer and the header flag from one call, so each case can
// check all three.
Parsed parse(const Bytes& data) {
    Parsed p{};
    p.result = get_meta_data(data.data(), data.size(), &p.buf, &p.header_ok);
    return p;
}

// IFD0 with its EXIF sub-IFD; a trailing blob keeps the IFDs inside the usable length, which
// stops 16 bytes short of the data.
struct Tree {
    // Tag 34665 in IFD0 points to the EXIF sub-IFD, so tags added to exif are reached through that
    // entry.
    explicit Tree(Endian order = Endian::Little) : b(order) {
        ifd0 = b.add_ifd();
        exif = b.add_ifd(false);
        b.add_sub_ifd(ifd0, 34665, exif);
    }
    Bytes bytes() {
        // Each call appends another 32-byte blob, so it is called once per tree.
        b.add_blob(Bytes(32, 0));
        return b.bytes();
    }
    TiffBuilder b;
    int ifd0, exif;
};

}  // namespace

TEST(GetMetaData, CopiesTheStoredRationalsExactly) {
    for (Endian order : {Endian::Little, Endian::Big}) {
        SCOPED_TRACE(order == Endian::Little ? "II" : "MM");
        Tree t(order);
        t.b.add_ascii(t.ifd0, 272, "Lumivex Fixture Cam");
        t.b.add_rationals(t.exif, 33434, {{10, 1250}});
        t.b.add_rationals(t.exif, 33437, {{56, 10}});
        t.b.add_shorts(t.exif, 34855, {200});
        t.b.add_ascii(t.exif, 36867, "2024:05:17 10:30:00");
        t.b.add_rationals(t.exif, 37386, {{350, 10}});
        t.b.add_rationals(t.exif, 41486, {{4000, 3}});
        t.b.add_shorts(t.exif, 41488, {3});
        t.b.add_shorts(t.exif, 41989, {52});
        const Parsed p = parse(lvtest::exif_app1(t.bytes()));
        EXPECT_EQ(p.result, 1);
        EXPECT_TRUE(p.header_ok);
        // Words 0..3 hold the exposure time and f-number as stored and word 5 holds the ISO. Words
        // 10..11 hold the focal length, 12 the 35 mm focal length, and 13..15 the focal-plane
        // resolution and its unit. Words 4 and 6..9 stay zero.
        const int32_t words[16] = {10, 1250, 56, 10, 0, 200, 0, 0, 0, 0, 350, 10, 52, 4000, 3, 3};
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(p.buf.words[i], words[i]) << "word " << i;
        EXPECT_STREQ(p.buf.model, "Lumivex Fixture Cam");
        EXPECT_STREQ(p.buf.date, "2024:05:17 10:30:00");
    }
}

TEST(GetMetaData, DerivedValuesFollowTheRationalRule) {
    struct Case {
        const char* name;
        std::function<void(Tree&)> tags;
        int32_t w0, w1, w2, w3, w5;
    };
    const Case cases[] = {
        {"ShutterSpeedValue 8 is (1, 256)",
         [](Tree& t) {
             // 2^8 is 256, stored as the pair (1, 256).
             t.b.add_srationals(t.exif, 37377, {{8, 1}});
         },
         1, 256, 0, 0, 0},
        {"ShutterSpeedValue -1 is (2, 1)",
         [](Tree& t) {
             // A negative value gives 2^1 = 2 seconds, stored as (2, 1).
             t.b.add_srationals(t.exif, 37377, {{-1, 1}});
         },
         2, 1, 0, 0, 0},
        {"ShutterSpeedValue -1000 stores nothing",
         [](Tree& t) {
             // 2^1000 cannot be represented, so words 0 and 1 stay zero.
             t.b.add_srationals(t.exif, 37377, {{-1000, 1}});
         },
         0, 0, 0, 0, 0},
        {"ShutterSpeedValue of type RATIONAL is ignored",
         [](Tree& t) {
             // Only the signed rational type is accepted for this tag.
             t.b.add_rationals(t.exif, 37377, {{8, 1}});
         },
         0, 0, 0, 0, 0},
        {"ApertureValue 5 is (566, 100)",
         [](Tree& t) {
             // 2^(5/2) is about 5.657, stored over 100 as 566.
             t.b.add_rationals(t.exif, 37378, {{5, 1}});
         },
         0, 0, 566, 100, 0},
        {"FNumber wins over ApertureValue",
         [](Tree& t) {
             t.b.add_rationals(t.exif, 33437, {{4, 1}});
             t.b.add_rationals(t.exif, 37378, {{5, 1}});
         },
         0, 0, 4, 1, 0},
        {"ExposureIndex without ISO",
         [](Tree& t) {
             // 801 / 2 in integer division gives 400 for word 5.
             t.b.add_rationals(t.exif, 41493, {{801, 2}});
         },
         0, 0, 0, 0, 400},
        {"ISO of type LONG is ignored", [](Tree& t) { t.b.add_longs(t.exif, 34855, {200}); }, 0, 0,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        c.tags(t);
        const Parsed p = parse(lvtest::exif_app1(t.bytes()));
        EXPECT_EQ(p.buf.words[0], c.w0);
        EXPECT_EQ(p.buf.words[1], c.w1);
        EXPECT_EQ(p.buf.words[2], c.w2);
        EXPECT_EQ(p.buf.words[3], c.w3);
        EXPECT_EQ(p.buf.words[5], c.w5);
    }
}

TEST(GetMetaData, WrongExifIdentifierIsReportedAndStillParsed) {
    Tree t;
    t.b.add_rationals(t.exif, 33434, {{1, 60}});
    Bytes seg = lvtest::exif_app1(t.bytes());
    // Offset 4 follows the marker and the two length bytes. Overwriting it turns header_ok false,
    // yet the structure is still read.
    std::memcpy(seg.data() + 4, "Exax", 4);
    const Parsed p = parse(seg);
    EXPECT_FALSE(p.header_ok);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.buf.words[1], 60);
}

TEST(GetMetaData, ThumbnailPositionIsItsPlaceInTheData) {
    lvtest::JpegImage small;
    small.width = small.height = 8;
    const Bytes thumb = lvtest::encode_jpeg(small);
    Tree t;
    const int ifd1 = t.b.add_ifd();
    t.b.add_thumbnail(ifd1, thumb);
    const Bytes structure = t.bytes();
    // The same structure is parsed bare and wrapped in APP1, and word 16 must point at the
    // thumbnail within whichever buffer was passed.
    for (const Bytes& data : {structure, lvtest::exif_app1(structure)}) {
        SCOPED_TRACE(data[0] == 0xFF ? "APP1 segment" : "TIFF structure");
        const Parsed p = parse(data);
        ASSERT_EQ(p.buf.words[17], int32_t(thumb.size()));
        const int32_t pos = p.buf.words[16];
        EXPECT_EQ(Bytes(data.begin() + pos, data.begin() + pos + p.buf.words[17]), thumb);
    }
}

TEST(GetMetaData, HostileValuesReadNothingOutsideTheData) {
    struct Case {
        const char* name;
        std::function<void(Tree&)> tags;
    };
    const Case cases[] = {
        {"ExposureTime past the end",
         [](Tree& t) { t.b.add_raw(t.exif, 33434, tiff::kRational, 1, 0x7FFFFFF0u); }},
        {"model past the end", [](Tree& t) { t.b.add_raw(t.ifd0, 272, tiff::kAscii, 64, 60000); }},
        {"thumbnail past the end",
         [](Tree& t) {
             const int ifd1 = t.b.add_ifd();
             t.b.add_longs(ifd1, 513, {0xFFFFFF00u});
             t.b.add_longs(ifd1, 514, {0x7FFFFFFFu});
         }},
        {"IFD1 links back to IFD0",
         [](Tree& t) {
             const int ifd1 = t.b.add_ifd();
             t.b.link(ifd1, t.ifd0);
         }},
        {"EXIF sub-IFD count of 65535", [](Tree& t) { t.b.add_raw(t.ifd0, 34665, 4, 1, 0x20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        c.tags(t);
        const Parsed p = parse(lvtest::exif_app1(t.bytes()));
        // In each case the parse still returns 1, but nothing that would need bytes outside the
        // buffer is stored.
        EXPECT_EQ(p.result, 1);
        for (int w : {0, 1, 16, 17})
            EXPECT_EQ(p.buf.words[w], 0) << "word " << w;
        EXPECT_STREQ(p.buf.model, "");
    }
}

TEST(GetMetaData, TextsAreCutAndTerminated) {
    Tree t;
    // Eighty bytes with no terminator come back as 63 characters followed by a NUL.
    t.b.add_bytes(t.ifd0, 272, tiff::kAscii, Bytes(80, 'M'));  // no NUL at all
    t.b.add_bytes(t.exif, 36867, tiff::kAscii, Bytes(25, '9'));
    const Parsed p = parse(t.bytes());
    EXPECT_EQ(std::string(p.buf.model), std::string(63, 'M'));
    EXPECT_EQ(std::string(p.buf.date), std::string(19, '9'));
}

TEST(GetMetaData, NoStructureGivesAnEmptyRecord) {
    struct Case {
        const char* name;
        Bytes data;
        bool header_ok;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"APP1 without a structure", {0xFF, 0xE1, 0, 8, 'E', 'x', 'i', 'f', 0, 0}, true},
        {"image data first", {0xFF, 0xDA, 0, 8, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0}, true},
        {"TIFF mark without 42", {'I', 'I', 43, 0, 8, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.data);
        // Without a structure the result is 0 and the buffer is all zero. header_ok is false only
        // when there is no data at all.
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.header_ok, c.header_ok);
        const ExifBuf zero{};
        EXPECT_EQ(std::memcmp(&p.buf, &zero, sizeof zero), 0);
    }
}

TEST(GetExifTags, ReturnsTheExifSubIfdPositionAndKeepsStatePerCall) {
    Tree t;
    t.b.add_ascii(t.ifd0, 272, "One");
    const Bytes data = t.bytes();
    const uint32_t ifd0 = t.b.ifd_position(t.ifd0);
    // The entry count is the IFD's first two bytes in little order, which matches Tree's default
    // order.
    const int count = data[ifd0] | data[ifd0 + 1] << 8;
    ExifTagState a{}, b{};
    EXPECT_EQ(getExifTags(ifd0, data.data(), data.size(), count, 0, &a),
              int(t.b.ifd_position(t.exif)));
    EXPECT_STREQ(a.model, "One");
    // State b was not passed to the first call, so it is still empty.
    EXPECT_STREQ(b.model, "");
    // Entries past the data are not read.
    EXPECT_EQ(getExifTags(ifd0, data.data(), ifd0 + 14, 1000, 0, &b), 0);
}
