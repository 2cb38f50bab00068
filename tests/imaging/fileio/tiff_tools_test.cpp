/*
 * Tests four lower-level TIFF tools. get_tif_tag walks the IFD chain of an open FILE looking for
 * one tag. update_tif_profile appends a new ICC profile to a file and points the profile entry at
 * it. arr_from_tiffOffset reads 32-bit words at a file position in the file's own byte order.
 * read_strip_tif reads the rows of one band across strips. The strip tests chain three steps:
 * getTiffInfo gives the position of the strip offsets in word 5, arr_from_tiffOffset reads the
 * offsets there, and read_strip_tif is handed those offsets. Every file is written to a temporary
 * path and checked against the builder's own positions and pixel ramp.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "tests/imaging/fileio/tiff_entries.h"
#include "tests/support/file_builders.h"

namespace {

using lvtest::BuiltFile;
using lvtest::Bytes;
using lvtest::Endian;
using lvtest::TiffBuilder;
using lvtest::TiffImage;

// pos starts at -9, a value outside the codes and positions the tests expect, so a file that
// failed to open stands apart.
struct Found {
    int64_t pos;
    uint32_t count = 0, value = 0;
};

// Writes the bytes to a temporary file and opens it in binary for reading. Along with the position
// that get_tif_tag returns, it passes out the tag's count and value fields.
Found find(const Bytes& bytes, int tag) {
    BuiltFile f(bytes, ".tif");
    FILE* file = std::fopen(f.c_str(), "rb");
    Found r{-9};
    if (!file) return r;
    r.pos = get_tif_tag(file, tag, &r.count, &r.value);
    std::fclose(file);
    return r;
}

}  // namespace

TEST(GetTifTag, FindsATagAlongTheChainAndEndsOnALoop) {
    TiffBuilder b;
    const int ifd0 = b.add_ifd();
    const int ifd1 = b.add_ifd();
    b.add_shorts(ifd0, 274, {6});
    b.add_longs(ifd1, 34675, {0x11223344});
    const Bytes chain = b.bytes();
    Found f = find(chain, 34675);
    // The position returned is that of the entry, here the first one of IFD1, just past the IFD's
    // two-byte entry count.
    EXPECT_EQ(f.pos, int64_t(b.ifd_position(ifd1)) + 2);
    EXPECT_EQ(f.count, 1u);
    EXPECT_EQ(f.value, 0x11223344u);
    f = find(chain, 274);
    EXPECT_EQ(f.pos, int64_t(b.ifd_position(ifd0)) + 2);
    EXPECT_EQ(f.value, 6u);
    EXPECT_EQ(find(chain, 999).pos, -1);

    // With IFD1 linked back to IFD0, a search for an absent tag must still end, with -1.
    b.link(ifd1, ifd0);  // a chain that comes back
    EXPECT_EQ(find(b.bytes(), 999).pos, -1);

    struct Case {
        const char* name;
        Bytes bytes;
        int64_t result;
    };
    TiffBuilder big(Endian::Big);
    big.add_shorts(big.add_ifd(), 274, {1});
    TiffBuilder far;
    far.add_shorts(far.add_ifd(), 274, {1});
    far.first_ifd_raw(0x7FFFFFF0);
    Bytes cut = chain;
    // Keeps IFD0's entry count and only 6 bytes of its first 12-byte entry.
    cut.resize(b.ifd_position(ifd0) + 8);
    // A big-endian file is refused with -2, while an unreachable IFD and entries cut short both
    // give -3.
    const Case cases[] = {
        {"big-endian", big.bytes(), -2},
        {"IFD outside the file", far.bytes(), -3},
        {"entries cut short", cut, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find(c.bytes, 999).pos, c.result);
    }
}

TEST(UpdateTifProfile, AppendsTheProfileAndPointsTheEntryAtIt) {
    const Bytes oldIcc = lvtest::build_icc({});
    lvtest::IccSpec spec;
    spec.description = std::string("Adobe RGB (1998)");
    const Bytes newIcc = lvtest::build_icc(spec);
    TiffBuilder b;
    const int ifd = b.add_ifd();
    b.add_image(ifd, TiffImage{});
    b.add_bytes(ifd, 34675, lvtest::tiff::kUndefined, oldIcc);
    const Bytes original = b.bytes();
    BuiltFile f(original, ".tif");
    // The return value is the profile's size. The file then grows by exactly that many bytes, so
    // the new profile is appended rather than written over the old one.
    EXPECT_EQ(update_tif_profile(int(newIcc.size()), newIcc.data(), f.c_str()), int(newIcc.size()));
    // One spare byte beyond the profile size lets the check see that tif_profile copies the new
    // size and no more.
    Bytes back(newIcc.size() + 1, 0);
    EXPECT_EQ(tif_profile(f.c_str(), back.data(), back.size()), int(newIcc.size()));
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), newIcc);
    const Bytes now = tifftest::read_file(f.path());
    EXPECT_EQ(now.size(), original.size() + newIcc.size());

    TiffBuilder none;
    none.add_image(none.add_ifd(), TiffImage{});
    BuiltFile g(none.bytes(), ".tif");
    // Without a profile entry nothing is appended: the result is 0 and the file matches the built
    // bytes exactly.
    EXPECT_EQ(update_tif_profile(int(newIcc.size()), newIcc.data(), g.c_str()), 0);
    EXPECT_EQ(tifftest::read_file(g.path()), none.bytes());

    testing::internal::CaptureStderr();
    EXPECT_EQ(update_tif_profile(4, newIcc.data(), "/nonexistent/x.tif"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not open input file for reading\n");
}

TEST(ArrFromTiffOffset, ReadsInTheFilesOwnByteOrderAndOnlyInsideIt) {
    for (Endian order : {Endian::Little, Endian::Big}) {
        SCOPED_TRACE(order == Endian::Little ? "II" : "MM");
        TiffBuilder b(order);
        const int ifd = b.add_ifd();
        b.add_shorts(ifd, 274, {1});
        Bytes arr;
        for (uint32_t v : {10u, 20u, 0x01020304u})
            b.put32(arr, v);
        const int blob = b.add_blob(arr);
        const Bytes bytes = b.bytes();
        BuiltFile f(bytes, ".tif");
        uint32_t out[4] = {};
        // 0x01020304 reads back whole in both orders only if each word is read in the order the
        // file states.
        EXPECT_EQ(arr_from_tiffOffset(f.c_str(), 3, b.blob_position(blob), out), 3);
        EXPECT_EQ(out[0], 10u);
        EXPECT_EQ(out[2], 0x01020304u);
        // A count of 1 fits in an entry's value field, so the offset argument itself comes back as
        // the value.
        EXPECT_EQ(arr_from_tiffOffset(f.c_str(), 1, 1234, out), 1);
        EXPECT_EQ(out[0], 1234u);
        // An array that runs past the end of the file gives only what is inside it.
        EXPECT_EQ(arr_from_tiffOffset(f.c_str(), 4, uint32_t(bytes.size()) - 8, out), 2);
        EXPECT_EQ(arr_from_tiffOffset(f.c_str(), 4, 0xFFFFFFF0u, out), 0);
    }
    testing::internal::CaptureStderr();
    // A missing file gives -1 with a message on stderr, even when out is null.
    EXPECT_EQ(arr_from_tiffOffset("/nonexistent/x.tif", 2, 0, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open /nonexistent/x.tif\n");
}

TEST(ReadStripTif, ReadsTheRowsOfABandAcrossStrips) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t rps;
        int band, bandHeight, rowsWanted;
        int firstRow, rows, result;
    };
    // A row is 5 pixels x 3 samples = 15 samples, and band b of bandHeight rows starts at row b x
    // bandHeight. In "band crossing", with 5-row strips, band 2 of 4 rows starts at row 8 and only
    // rows 8 and 9 exist, so 2 rows arrive. In "several strips", rows 4 to 7 span two 2-row
    // strips: four rows are checked although the result is 2.
    const Case cases[] = {
        {"one strip, 8-bit", 8, 0, 1, 4, 4, 4, 4, 4},
        {"one strip, 16-bit", 16, 0, 2, 3, 3, 6, 3, 3},
        {"band inside a strip", 8, 5, 1, 2, 2, 2, 2, 2},
        {"band crossing a strip end is cut", 8, 5, 2, 4, 4, 8, 2, 2},
        {"several strips", 16, 2, 1, 4, 4, 4, 4, 2},
        {"last strip short", 8, 3, 1, 6, 6, 6, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Endian order : {Endian::Little, Endian::Big}) {
            TiffImage img;
            img.width = 5;
            img.height = 10;
            img.bits = c.bits;
            img.rows_per_strip = c.rps;
            TiffBuilder b(order);
            b.add_image(b.add_ifd(), img);
            const Bytes bytes = b.bytes();
            BuiltFile f(bytes, ".tif");
            ImageFileInfo info;
            ASSERT_GT(getTiffInfo(f.c_str(), &info), 0);
            // An rps of 0 in the table stands for one strip of all 10 rows. strips is the count
            // rounded up, so 10 rows in 3-row strips make 4.
            const int rps = c.rps ? int(c.rps) : 10;
            const int strips = (10 + rps - 1) / rps;
            std::vector<uint32_t> offsets(static_cast<size_t>(strips), 0);
            // Word 5 is the position of the strip offsets. With a single strip,
            // arr_from_tiffOffset hands that value back as the one offset, as the count-1 case of
            // its test shows.
            ASSERT_EQ(
                arr_from_tiffOffset(f.c_str(), strips, uint32_t(info.words[5]), offsets.data()),
                strips);
            // The sentinels 0xBEEF and 0xEE sit past the wanted rows and show that nothing is
            // written beyond the rows checked.
            std::vector<uint16_t> out(size_t(c.rowsWanted) * 15 + 8, 0xBEEF);
            std::vector<uint8_t> out8(out.size() * 2, 0xEE);
            void* dst = c.bits == 16 ? static_cast<void*>(out.data()) : out8.data();
            // The argument after the offsets is 1 for a big-endian file and 2 for a little-endian
            // one, the same codes that getTiffInfo returns.
            EXPECT_EQ(read_strip_tif(f.c_str(), c.band, c.bandHeight, 5, c.rowsWanted, 3, c.bits,
                                     rps, 10, offsets.data(), order == Endian::Big ? 1 : 2, dst),
                      c.result);
            const std::vector<uint16_t> ramp = lvtest::tiff_ramp(img);
            for (int i = 0; i < c.rows * 15; ++i) {
                const uint16_t want = ramp[size_t(c.firstRow) * 15 + i];
                if (c.bits == 16)
                    ASSERT_EQ(out[size_t(i)], want) << i;
                else
                    ASSERT_EQ(out8[size_t(i)], uint8_t(want)) << i;
            }
            if (c.bits == 8)
                EXPECT_EQ(out8[size_t(c.rows) * 15], 0xEE);
            else
                EXPECT_EQ(out[size_t(c.rows) * 15], 0xBEEF);
        }
    }
}

TEST(ReadStripTif, RefusesBadStripGeometryAndReportsAShortRead) {
    TiffImage img;
    img.width = 5;
    img.height = 10;
    img.rows_per_strip = 4;
    TiffBuilder b;
    b.add_image(b.add_ifd(), img);
    Bytes bytes = b.bytes();
    BuiltFile f(bytes, ".tif");
    ImageFileInfo info;
    ASSERT_GT(getTiffInfo(f.c_str(), &info), 0);
    uint32_t offsets[3];
    ASSERT_EQ(arr_from_tiffOffset(f.c_str(), 3, uint32_t(info.words[5]), offsets), 3);
    std::vector<uint8_t> out(200, 0);
    // Rows per strip of 0 or a negative count are refused with 0.
    EXPECT_EQ(read_strip_tif(f.c_str(), 0, 4, 5, 4, 3, 8, 0, 10, offsets, 2, out.data()), 0);
    EXPECT_EQ(read_strip_tif(f.c_str(), 0, 4, 5, 4, 3, 8, -3, 10, offsets, 2, out.data()), 0);
    // Band 5 of 4 rows starts past the third (last) strip.
    EXPECT_EQ(read_strip_tif(f.c_str(), 5, 4, 5, 4, 3, 8, 4, 10, offsets, 2, out.data()), 0);
    // A depth of 12 bits is refused with 0 as well.
    EXPECT_EQ(read_strip_tif(f.c_str(), 0, 4, 5, 4, 3, 12, 4, 10, offsets, 2, out.data()), 0);

    // The third strip's offset now lies 20 bytes before the end. Band 1 of 8 rows needs rows 8 and
    // 9 from that strip, 30 bytes at 8 bits, so the read comes up short and returns -1 with a
    // message on stderr.
    uint32_t bad[3] = {offsets[0], offsets[1], uint32_t(bytes.size()) - 20};
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_strip_tif(f.c_str(), 1, 8, 5, 8, 3, 8, 4, 10, bad, 2, out.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fread failed for row: 1\n");
}
