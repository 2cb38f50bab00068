/*
 * Tests getTiffInfo, which fills the numbered words of an ImageFileInfo from a TIFF's chain of
 * IFDs, and tif_profile, which copies the embedded ICC profile whose size getTiffInfo reports.
 * Each file is built in memory by TiffBuilder, written to a temporary .tif through BuiltFile and
 * read back by path, so every case also goes through opening the file. getTiffInfo returns 1 for a
 * big-endian file, 2 for a little-endian one and negative codes when the open, the byte-order mark
 * or the magic number fails. Among the words checked are width (0), height (1), bits per sample
 * (2), samples (3), resolution in dots per inch (4) and profile size (6). The tif_profile tests
 * read word 6 first because they size their buffer from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "imaging/fileio/reader_cores.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

using lvtest::BuiltFile;
using lvtest::Bytes;
using lvtest::Endian;
using lvtest::TiffBuilder;
using lvtest::TiffImage;
namespace tiff = lvtest::tiff;

namespace {

struct Read {
    int result;
    ImageFileInfo info;
};

// Writes the bytes to a temporary file and reads that file back by path; the result code and the
// filled info come back together so a case can check both.
Read read_tiff(const Bytes& bytes) {
    BuiltFile f(bytes, ".tif");
    Read r{};
    r.result = getTiffInfo(f.c_str(), &r.info);
    return r;
}

// Builds one IFD holding a w x h image of spp samples at the given bits, plus orientation 3 (tag
// 274) and an XResolution of 300/1 with no unit entry, so word 10 reads 3 and word 4 reads 300.
Bytes image_tiff(Endian order, uint32_t w, uint32_t h, uint16_t spp, uint16_t bits) {
    TiffBuilder b(order);
    const int ifd = b.add_ifd();
    TiffImage img;
    img.width = w;
    img.height = h;
    img.samples = spp;
    img.bits = bits;
    b.add_image(ifd, img);
    b.add_shorts(ifd, 274, {3});
    b.add_rationals(ifd, 282, {{300, 1}});
    return b.bytes();
}

TEST(GetTiffInfo, TakesTheByteOrderOfEachFile) {
    struct Case {
        Endian order;
        int expected;
    };
    // The two orders alternate, so a byte order that one call left behind would show up as a wrong
    // result in the next call.
    const Case cases[] = {
        {Endian::Big, 1}, {Endian::Little, 2}, {Endian::Big, 1}, {Endian::Little, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const Read r = read_tiff(image_tiff(c.order, 40, 30, 3, 16));
        EXPECT_EQ(r.result, c.expected);
        EXPECT_EQ(r.info.words[0], 40);
        EXPECT_EQ(r.info.words[1], 30);
        EXPECT_EQ(r.info.words[2], 16);
        EXPECT_EQ(r.info.words[3], 3);
        EXPECT_EQ(r.info.words[4], 300);
        EXPECT_EQ(r.info.words[7], 30);
        // Word 8 is the size of the image data: 40 x 30 pixels x 3 samples x 2 bytes at 16 bits
        // gives 7200.
        EXPECT_EQ(r.info.words[8], 40 * 30 * 3 * 2);
        EXPECT_EQ(r.info.words[9], 1);
        EXPECT_EQ(r.info.words[10], 3);
        EXPECT_EQ(r.info.words[11], 1);
        // Word 5 is a position past the 8-byte header; the strip tests later read the strip
        // offsets from that position.
        EXPECT_GT(r.info.words[5], 8);
    }
}

TEST(GetTiffInfo, ByteOrderIsKeptPerCallAcrossThreads) {
    const Bytes ii = image_tiff(Endian::Little, 40, 30, 3, 16);
    const Bytes mm = image_tiff(Endian::Big, 40, 30, 3, 16);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread reads through its own ByteReader with tiff_info. Odd threads read the
        // little-endian file and expect 2, even threads read the big-endian one and expect 1, so
        // any byte order shared between calls would be counted in wrong.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                lv::fileio::ByteReader in(t % 2 ? ii : mm);
                ImageFileInfo info;
                const int r = lv::fileio::tiff_info(in, &info);
                if (r != (t % 2 ? 2 : 1) || info.words[0] != 40 || info.words[4] != 300) ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// IFD0's width of 640 is kept even though IFD1 states 160. Height 120 and orientation 6, which
// IFD0 lacks, are taken from IFD1.
TEST(GetTiffInfo, FirstIfdWinsAndLaterIfdsFillGaps) {
    for (Endian order : {Endian::Little, Endian::Big}) {
        TiffBuilder b(order);
        const int ifd0 = b.add_ifd();
        const int ifd1 = b.add_ifd();
        b.add_longs(ifd0, 256, {640});
        b.add_longs(ifd1, 256, {160});
        b.add_longs(ifd1, 257, {120});
        b.add_shorts(ifd1, 274, {6});
        const Read r = read_tiff(b.bytes());
        EXPECT_EQ(r.info.words[0], 640);
        EXPECT_EQ(r.info.words[1], 120);
        EXPECT_EQ(r.info.words[10], 6);
    }
}

TEST(GetTiffInfo, FirstBitsPerSampleAndSampleFormatInlineOrAtAPosition) {
    struct Case {
        const char* name;
        std::vector<uint16_t> values;
        int expected;
    };
    // Two SHORTs fill the 4-byte value field and stay inline, while three or four need 6 or 8
    // bytes and are stored at a position, so both paths of the reader run. Only the first value
    // becomes word 2.
    const Case cases[] = {{"one inline", {16}, 16},
                          {"two inline", {8, 16}, 8},
                          {"three at a position", {12, 16, 16}, 12},
                          {"four at a position", {8, 8, 8, 8}, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Endian order : {Endian::Little, Endian::Big}) {
            TiffBuilder b(order);
            const int ifd = b.add_ifd();
            b.add_shorts(ifd, 258, c.values);
            // SampleFormat gets as many values as BitsPerSample, all of them 3; word 12 takes the
            // first.
            b.add_shorts(ifd, 339, std::vector<uint16_t>(c.values.size(), 3));
            const Read r = read_tiff(b.bytes());
            EXPECT_EQ(r.info.words[2], c.expected);
            EXPECT_EQ(r.info.words[12], 3);
        }
    }
}

// Word 4 is the resolution in whole dots per inch (the nearest): XResolution in the unit that
// ResolutionUnit states (absent: the inch). What states no usable resolution gives 0, which the
// saver turns into its default.
TEST(GetTiffInfo, ResolutionIsInDotsPerInchInItsUnit) {
    struct Case {
        const char* name;
        lvtest::Rational x;
        uint16_t unit;  // 0: no ResolutionUnit entry
        int expected;
    };
    // Worked numbers: 94.49 per cm x 2.54 = 240.00 and 118 x 2.54 = 299.72, which round to 240 and
    // 300. 72.5 rounds up to 73 and 1/3 rounds down to 0. 65535 is kept, while 65536 and anything
    // larger give 0.
    const Case cases[] = {{"300/1, no unit entry", {300, 1}, 0, 300},
                          {"7200/100 per inch", {7200, 100}, 2, 72},
                          {"94.49 per cm", {9449, 100}, 3, 240},
                          {"118 per cm", {118, 1}, 3, 300},
                          {"72.5 per inch", {725, 10}, 2, 73},
                          {"65535 per inch", {65535, 1}, 2, 65535},
                          {"no absolute unit", {240, 1}, 1, 0},
                          {"unit 9", {240, 1}, 9, 0},
                          {"denominator 0", {300, 0}, 2, 0},
                          {"1/3 per inch", {1, 3}, 2, 0},
                          {"65536 per inch", {65536, 1}, 2, 0},
                          {"4000000000 per inch", {4000000000u, 1}, 0, 0},
                          {"0xFFFFFFFF/2 per cm", {0xFFFFFFFFu, 2}, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Endian order : {Endian::Little, Endian::Big}) {
            TiffBuilder b(order);
            const int ifd = b.add_ifd();
            b.add_rationals(ifd, 282, {c.x});
            // A unit of 0 in the table adds no ResolutionUnit entry at all, so the inch applies.
            if (c.unit) b.add_shorts(ifd, 296, {c.unit});
            EXPECT_EQ(read_tiff(b.bytes()).info.words[4], c.expected);
        }
    }
}

// The unit is the one of XResolution's own IFD; an IFD without a usable resolution leaves the
// gap for a later one, as for every word.
TEST(GetTiffInfo, ResolutionTakesTheUnitOfItsOwnIfd) {
    struct Case {
        const char* name;
        std::function<void(TiffBuilder&)> build;
        int expected;
    };
    // Each build function fills the two IFDs added below. IFD0 wins whenever its resolution is
    // usable: in the first case its 240, worked out from cm, beats the thumbnail's 72.
    const Case cases[] = {
        {"cm in IFD0, inch in the thumbnail's",
         [](TiffBuilder& b) {
             b.add_rationals(0, 282, {{9449, 100}}).add_shorts(0, 296, {3});
             b.add_rationals(1, 282, {{72, 1}}).add_shorts(1, 296, {2});
         },
         240},
        {"the unit before the resolution",
         [](TiffBuilder& b) {
             // Keeps ResolutionUnit ahead of XResolution in the file, so the unit has to apply
             // whichever of the two entries is read first.
             b.keep_entry_order();
             b.add_shorts(0, 296, {3}).add_rationals(0, 282, {{118, 1}});
         },
         300},
        {"a unit in IFD0, the resolution in IFD1",
         [](TiffBuilder& b) {
             // IFD0's unit does not carry over: IFD1's 300 is read with the inch default, not as
             // 300 per cm.
             b.add_shorts(0, 296, {3});
             b.add_rationals(1, 282, {{300, 1}});
         },
         300},
        {"no absolute unit in IFD0, inches in IFD1",
         [](TiffBuilder& b) {
             // Unit 1 leaves IFD0 without a usable resolution, so word 4 is filled from IFD1's 72
             // instead.
             b.add_rationals(0, 282, {{240, 1}}).add_shorts(0, 296, {1});
             b.add_rationals(1, 282, {{72, 1}});
         },
         72},
        {"a SHORT where the RATIONAL belongs",
         [](TiffBuilder& b) { b.add_raw(0, 282, tiff::kShort, 1, 300); }, 0},
        {"a RATIONAL outside the file",
         [](TiffBuilder& b) { b.add_raw(0, 282, tiff::kRational, 1, 0x7FFFFFF0u); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(Endian::Big);
        b.add_ifd();
        b.add_ifd();
        c.build(b);
        EXPECT_EQ(read_tiff(b.bytes()).info.words[4], c.expected);
    }
}

// Chains that link back to an earlier IFD have to end. The last IFD's entries are still read, so
// its orientation 8 reaches word 10, and the default builder's little-endian order gives result 2.
TEST(GetTiffInfo, LoopingChainsEnd) {
    struct Case {
        const char* name;
        int ifds;
        int back_to;  // the last IFD links back to this one
    };
    const Case cases[] = {{"self", 1, 0}, {"two", 2, 0}, {"into the middle", 5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        for (int i = 0; i < c.ifds; ++i)
            b.add_ifd();
        b.add_longs(0, 256, {10});
        b.add_shorts(c.ifds - 1, 274, {8});
        b.link(c.ifds - 1, c.back_to);
        const Read r = read_tiff(b.bytes());
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.info.words[0], 10);
        EXPECT_EQ(r.info.words[10], 8);
    }
}

// Of 300 chained IFDs only the first 256 are read: orientation 5 in the 256th arrives, but width
// 77 in the 257th does not, so word 0 stays 0.
TEST(GetTiffInfo, ReadsAtMost256Ifds) {
    TiffBuilder b;
    for (int i = 0; i < 300; ++i)
        b.add_ifd();
    b.add_shorts(255, 274, {5});  // the 256th IFD is read
    b.add_longs(256, 256, {77});  // the 257th is not
    const Read r = read_tiff(b.bytes());
    EXPECT_EQ(r.info.words[10], 5);
    EXPECT_EQ(r.info.words[0], 0);
}

TEST(GetTiffInfo, ReportsOpenMarkAndMagicFailures) {
    // A missing file gives -1 whether or not an info is passed, null included.
    EXPECT_EQ(getTiffInfo("/nonexistent/lumivex/a.tif", nullptr), -1);
    ImageFileInfo info;
    EXPECT_EQ(getTiffInfo("/nonexistent/lumivex/a.tif", &info), -1);

    struct Case {
        const char* name;
        Bytes bytes;
        int expected;
    };
    // Byte 2 is the low byte of the little-endian magic number, so 43 replaces 42. Setting byte 1
    // to 'M' turns the mark into "IM", which names neither order.
    Bytes wrong_magic = image_tiff(Endian::Little, 4, 4, 1, 8);
    wrong_magic[2] = 43;
    Bytes wrong_mark = image_tiff(Endian::Little, 4, 4, 1, 8);
    wrong_mark[1] = 'M';
    // Fewer than two bytes give -2 because the mark cannot be read. A valid mark with no complete
    // magic number after it gives -3.
    const Case cases[] = {{"empty", {}, -2},
                          {"one byte", {'I'}, -2},
                          {"mark only", {'M', 'M', 0}, -3},
                          {"II then MM", wrong_mark, -2},
                          {"magic 43", wrong_magic, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_tiff(c.bytes).result, c.expected);
    }
}

// Entries whose values cannot be reached are skipped one at a time, and later entries of the same
// IFD are still read. The result stays 1 for this big-endian file.
TEST(GetTiffInfo, SkipsUnreachableEntriesAndEndsAtTruncation) {
    TiffBuilder b(Endian::Big);
    const int ifd = b.add_ifd();
    b.add_raw(ifd, 256, tiff::kLong, 1, 0x80000000u);   // negative: not a position
    b.add_raw(ifd, 258, tiff::kShort, 3, 0x7FFFFFF0u);  // values beyond the file
    // A RATIONAL stored at about 16 MiB lies beyond this small file, so word 4 stays 0.
    b.add_raw(ifd, 282, tiff::kRational, 1, 0x00FFFFFFu);
    b.add_longs(ifd, 257, {33});
    b.add_shorts(ifd, 277, {3});
    Read r = read_tiff(b.bytes());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.info.words[0], 0);
    EXPECT_EQ(r.info.words[1], 33);
    EXPECT_EQ(r.info.words[2], 0);
    EXPECT_EQ(r.info.words[3], 3);
    EXPECT_EQ(r.info.words[4], 0);

    // An IFD position beyond the file, and a file cut inside the entries.
    TiffBuilder far;
    // The first IFD is pointed far beyond the file; the header alone still gives result 2.
    far.first_ifd_raw(0xFFFFFFF0u);
    EXPECT_EQ(read_tiff(far.bytes()).result, 2);
    Bytes cut = image_tiff(Endian::Little, 9, 7, 3, 8);
    // Keeps the 8-byte header, the entry count, three whole 12-byte entries and 5 bytes of the
    // fourth. Width and height are still read, and the cut ends the IFD without an error code.
    cut.resize(8 + 2 + 12 * 3 + 5);
    r = read_tiff(cut);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.info.words[0], 9);
    EXPECT_EQ(r.info.words[1], 7);
}

// --- tif_profile

Bytes tiff_with_profiles(const std::vector<std::pair<uint32_t, Bytes>>& entries) {
    // One IFD per entry: (count to state, bytes of the profile to point at).
    TiffBuilder b(Endian::Big);
    // Each pair adds an IFD of width 8 whose profile entry (tag 34675, UNDEFINED) states the given
    // count and points at its own blob, so the stated count can disagree with the blob's real
    // size.
    for (const auto& [count, data] : entries) {
        const int ifd = b.add_ifd();
        b.add_longs(ifd, 256, {8});
        const int blob = b.add_blob(data);
        b.add_blob_ref(ifd, 34675, tiff::kUndefined, count, blob);
    }
    return b.bytes();
}

TEST(TifProfile, CopiesTheEntryThatGetTiffInfoReports) {
    const Bytes icc = lvtest::build_icc();
    // The first entry has a count of 0: both readers pass over it to the second.
    BuiltFile f(tiff_with_profiles({{0, Bytes(16, 7)}, {uint32_t(icc.size()), icc}}), ".tif");
    ImageFileInfo info;
    ASSERT_EQ(getTiffInfo(f.c_str(), &info), 1);
    // Word 6 sizes the buffer that tif_profile then fills, so both readers have to settle on the
    // same entry.
    ASSERT_EQ(info.words[6], int(icc.size()));
    std::vector<uint8_t> buf(size_t(info.words[6]));
    ASSERT_EQ(tif_profile(f.c_str(), buf.data(), buf.size()), int(icc.size()));
    EXPECT_EQ(buf, icc);
}

TEST(TifProfile, CopiesNothingThatDoesNotFitOrLieInTheFile) {
    const Bytes icc = lvtest::build_icc();
    struct Case {
        const char* name;
        uint32_t count;
        size_t capacity;
        int word6;
    };
    // In every case the 0xAB buffer stays untouched and tif_profile returns 0. Word 6 still
    // reports a count that overruns the buffer or the file, but it gives 0 for counts above 16 MiB
    // and for a count that is negative as a signed 32-bit value.
    const Case cases[] = {
        {"larger than the buffer", uint32_t(icc.size()), icc.size() - 1, int(icc.size())},
        {"runs past the end of the file", uint32_t(icc.size()) + 4096, 1 << 20,
         int(icc.size()) + 4096},
        {"above 16 MiB", (16u << 20) + 1, 32u << 20, 0},
        {"negative count", 0xFFFFFFF0u, 1 << 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltFile f(tiff_with_profiles({{c.count, icc}}), ".tif");
        ImageFileInfo info;
        getTiffInfo(f.c_str(), &info);
        EXPECT_EQ(info.words[6], c.word6);
        std::vector<uint8_t> buf(c.capacity, 0xAB);
        EXPECT_EQ(tif_profile(f.c_str(), buf.data(), buf.size()), 0);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0xAB; }));
    }
}

// Unlike getTiffInfo, a wrong byte-order mark gives 0 here, not -2. A wrong magic number still
// gives -3, and a file without a profile gives 0.
TEST(TifProfile, ResultCodes) {
    uint8_t buf[16];
    EXPECT_EQ(tif_profile("/nonexistent/lumivex/a.tif", buf, sizeof buf), -1);
    BuiltFile no_mark(Bytes{'X', 'Y', 42, 0, 8, 0, 0, 0}, ".tif");
    EXPECT_EQ(tif_profile(no_mark.c_str(), buf, sizeof buf), 0);
    BuiltFile bad_magic(Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}, ".tif");
    EXPECT_EQ(tif_profile(bad_magic.c_str(), buf, sizeof buf), -3);
    BuiltFile none(image_tiff(Endian::Little, 4, 4, 3, 8), ".tif");
    EXPECT_EQ(tif_profile(none.c_str(), buf, sizeof buf), 0);
}

// A real little-endian (2) 16-bit file whose 496-byte profile is copied whole by tif_profile; word
// 7 equals the height, 860, as in the built files.
TEST(GetTiffInfoRealData, DerivedFromRawSrgb16Bit) {
    LV_REQUIRE_TESTDATA();
    const std::string path = lvtest::testdata_file("tiff/derived_from_raw/g2_srgb_16bit.tif");
    ImageFileInfo info;
    ASSERT_EQ(getTiffInfo(path.c_str(), &info), 2);
    EXPECT_EQ(info.words[0], 1156);
    EXPECT_EQ(info.words[1], 860);
    EXPECT_EQ(info.words[2], 16);
    EXPECT_EQ(info.words[3], 3);
    EXPECT_EQ(info.words[7], 860);
    EXPECT_EQ(info.words[5], 1872);
    EXPECT_EQ(info.words[6], 496);
    std::vector<uint8_t> icc(496);
    EXPECT_EQ(tif_profile(path.c_str(), icc.data(), icc.size()), 496);
}

// Word 11 reads 5, the TIFF compression code of LZW, for each bracket, and every bracket is
// 16-bit.
TEST(GetTiffInfoRealData, DeskBracketsAreLzw) {
    LV_REQUIRE_TESTDATA();
    for (const char* ev : {"-4", "-2", "+0", "+2", "+4"}) {
        SCOPED_TRACE(ev);
        const std::string path = lvtest::testdata_file(
            std::string("brackets/desk_synthetic/desk_ev") + ev + "_16bit.tif");
        ImageFileInfo info;
        ASSERT_EQ(getTiffInfo(path.c_str(), &info), 2);
        EXPECT_EQ(info.words[11], 5);
        EXPECT_EQ(info.words[2], 16);
    }
}

}  // namespace
