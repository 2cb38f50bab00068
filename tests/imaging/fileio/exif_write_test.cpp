/*
 * Checks the EXIF block writer through the sequence a writer must follow. get_exif_count measures
 * the records, exif_buf_length sizes the buffer from those counts, and write_exif_buf fills it.
 * The result is parsed back with the TIFF entry helpers and with the EXIF reader. count gathers
 * every length the writer needs into one Counts value. exif_block chains the three calls and
 * checks that the written length equals the computed one. The tests cover naming the maker from
 * the model, bounds on text lengths, entry and byte totals, the layout of the three directories,
 * orientation and altitude-reference rules, and a round trip both bare and inside a JPEG.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "tests/imaging/fileio/exif_fixtures.h"
#include "tests/imaging/fileio/tiff_entries.h"

namespace {

using lvtest::Bytes;
using tifftest::read_ifd;

// Output slots for get_exif_count, one per length or count it reports. maker receives the maker
// name chosen from the model text, and total keeps the call's return value.
struct Counts {
    int exifEntries = 0, exifBytes = 0, gpsEntries = 0, gpsBytes = 0, modelLength = 0,
        makerLength = 0, dateLength = 0, gpsDateLength = 0, lensLength = 0;
    char maker[64] = {};
    int total = 0;
};

// The Counts starts zeroed, so any output the counter does not write reads as 0 in the assertions.
Counts count(const ExifBuf& e, const GpsBuf& g) {
    Counts c;
    c.total = get_exif_count(&e, &c.exifEntries, &c.exifBytes, &g, &c.gpsEntries, &c.gpsBytes,
                             &c.modelLength, &c.makerLength, &c.dateLength, &c.gpsDateLength,
                             &c.lensLength, c.maker);
    return c;
}

// The JPEG EXIF block of the records, as a writer makes it.
Bytes exif_block(const ExifBuf& e, const GpsBuf& g, int orientation, int* result = nullptr) {
    const Counts c = count(e, g);
    const int64_t length = exif_buf_length(c.exifEntries, c.exifBytes, c.gpsEntries, c.gpsBytes,
                                           c.modelLength, c.makerLength);
    // A negative length, meaning there is nothing to write, gives an empty buffer rather than
    // converting a negative value to a huge size_t.
    Bytes out(size_t(std::max<int64_t>(length, 0)), 0);
    const int r = write_exif_buf(c.exifEntries, c.exifBytes, c.gpsEntries, c.gpsBytes,
                                 c.modelLength, c.makerLength, c.dateLength, c.gpsDateLength,
                                 orientation, &e, &g, c.maker, out.data());
    if (result) *result = r;
    // The writer must either fail with a negative value or produce exactly the formula's length;
    // any other value means the sizing and the layout disagree.
    EXPECT_TRUE(r < 0 || r == length) << "block length " << r << " against the formula " << length;
    return out;
}

// Clears the whole field, then copies at most size bytes. Text as long as the field therefore
// leaves no terminator, which the full-field tests rely on.
void set_text(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

ExifBuf with_model(const std::string& model) {
    // Value-initialised, so every word and text other than the model is zero and adds no entry.
    ExifBuf e{};
    set_text(e.model, sizeof e.model, model);
    return e;
}

// A photo with every EXIF and GPS field the writers carry.
void full_records(ExifBuf& e, GpsBuf& g) {
    e = with_model("Canon EOS 5D");
    int32_t* w = e.words;
    w[0] = 100, w[1] = 16000;  // 1/160 s as the reader's rule stores it
    w[2] = 710, w[3] = 100;    // f/7.1
    // This becomes the value of EXIF tag 34855, and words 10 and 11 become the rational of tag
    // 37386, as the layout test checks.
    w[5] = 400;
    w[10] = 2400, w[11] = 100;
    set_text(e.date, sizeof e.date, "2024:05:17 10:30:00");
    g = GpsBuf{};
    // Per the GPS assertions, words 0 to 5 are the latitude rationals, 12 and 13 the altitude, and
    // 14 to 19 the tag 7 triple; 6 to 11 fill the remaining longitude entry.
    const int32_t gw[20] = {48, 1, 51,   1,  2460, 100, 2,  1, 21, 1,
                            30, 1, 3500, 10, 10,   1,   30, 1, 5,  1};
    std::memcpy(g.words, gw, sizeof gw);
    g.latitudeRef = 'N';
    g.longitudeRef = 'E';
    // A nonzero altitude reference is needed for GPS tag 5 to be written; a reference of 0 is left
    // out.
    g.altitudeRef = 1;
    set_text(g.date, sizeof g.date, "2024:05:17");
}

}  // namespace

// Each model must give its maker, and makerLength counts the terminator, so "NIKON CORPORATION"
// gives 18 and an empty maker gives 0. A prefix must match ("Cano", "E-" and "COOLPIX P900" give
// nothing). The 64-byte fields have no terminator: all 'Q' gives nothing, while a field starting
// with "Canon" still gives "Canon".
TEST(GetExifCount, NamesTheMakerFromTheModelPrefixLaterMatchesWinning) {
    struct Case {
        const char* model;
        const char* maker;
    };
    const std::string long64(64, 'Q');
    const std::string canon64 = "Canon" + std::string(59, 'x');
    const Case cases[] = {
        {"Canon EOS 5D", "Canon"},
        {"NIKON D70", "NIKON CORPORATION"},
        {"SLT-A77", "SONY"},
        {"SONY", "SONY"},
        {"DMC-GH4", "Panasonic"},
        {"NEX-7", "SONY"},
        {"X10 ", "FUJIFILM"},
        {"PENTAX K10D", "PENTAX"},
        {"DSLR-A900", "SONY"},
        {"E-1", "OLYMPUS"},
        {"E-20", "OLYMPUS"},
        {"E-30", "OLYMPUS"},
        {"E-410", "OLYMPUS"},
        {"E-520", "OLYMPUS"},
        {"E-620", "OLYMPUS"},
        {"E-7xx", "OLYMPUS"},
        {"E-PL1", "OLYMPUS"},
        {"E-M5", "OLYMPUS"},
        {"SP350", "OLYMPUS"},
        {"SP550UZ", "OLYMPUS"},
        {"X10", "FUJIFILM"},
        {"OLYMPUS E-M1", "OLYMPUS"},
        {"FinePix2400Zoom", "FUJIFILM"},
        {"FUJIFILM X-T1", "FUJIFILM"},
        {"Panasonic DC-S1", "Panasonic"},
        {"Canon", "Canon"},
        {"Cano", ""},
        {"E-", ""},
        {"COOLPIX P900", ""},
        {"", ""},
        {long64.c_str(), ""},
        {canon64.c_str(), "Canon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const Counts n = count(with_model(c.model), GpsBuf{});
        EXPECT_STREQ(n.maker, c.maker);
        EXPECT_EQ(n.makerLength, c.maker[0] ? int(std::strlen(c.maker)) + 1 : 0);
    }
}

TEST(GetExifCount, TextLengthsCountTheZeroAndFullFieldsAreBounded) {
    // Full fields are cut to leave room for a zero. The 64-byte model gives 63, the date caps at
    // 21, and the lens at 63. The lens adds to lensLength but not to the EXIF entries, so only the
    // date counts: 1 entry of 22 bytes.
    ExifBuf e = with_model(std::string(64, 'M'));
    std::memset(e.date, '1', sizeof e.date);
    std::memset(e.lens, 'L', sizeof e.lens);
    Counts c = count(e, GpsBuf{});
    EXPECT_EQ(c.modelLength, 63);
    EXPECT_EQ(c.dateLength, 21);
    EXPECT_EQ(c.lensLength, 63);
    EXPECT_EQ(c.exifEntries, 1);
    EXPECT_EQ(c.exifBytes, 22);  // the date's 21 bytes, padded to even

    // Short texts count their characters plus the zero: "X10" gives 4 and "EF 24mm" gives 8. An
    // empty date counts 0, not 1.
    e = with_model("X10");
    set_text(e.lens, sizeof e.lens, "EF 24mm");
    c = count(e, GpsBuf{});
    EXPECT_EQ(c.modelLength, 4);
    EXPECT_EQ(c.lensLength, 8);
    EXPECT_EQ(c.dateLength, 0);
}

// The 1/250 exposure rational takes 8 bytes and the 19-character date plus its zero takes 20, so 8
// + 20 = 28 across two entries.
TEST(GetExifCount, ExposureAndDateGiveTwoEntriesOf28Bytes) {
    ExifBuf e{};
    e.words[0] = 1, e.words[1] = 250;
    set_text(e.date, sizeof e.date, "2024:05:17 10:30:00");
    const Counts c = count(e, GpsBuf{});
    EXPECT_EQ(c.exifEntries, 2);
    EXPECT_EQ(c.exifBytes, 28);
    EXPECT_EQ(c.total, 2);
    EXPECT_EQ(c.gpsEntries, 0);
}

TEST(GetExifCount, LatitudeLongitudeAndReferencesGiveFiveGpsEntriesOf48Bytes) {
    // With latitude, longitude and both references set, the entries are the version, two
    // references and two coordinates. Only the two coordinate triples of rationals need outside
    // bytes: 24 + 24 = 48.
    GpsBuf g{};
    g.words[0] = 48, g.words[1] = 1, g.words[6] = 2, g.words[7] = 1;
    g.latitudeRef = 'N';
    g.longitudeRef = 'E';
    Counts c = count(ExifBuf{}, g);
    EXPECT_EQ(c.gpsEntries, 5);
    EXPECT_EQ(c.gpsBytes, 48);

    // A reference byte that is not above 0 as a signed character is left out.
    g.latitudeRef = char(0xC8);
    c = count(ExifBuf{}, g);
    EXPECT_EQ(c.gpsEntries, 4);

    GpsBuf full;
    ExifBuf e;
    full_records(e, full);
    // The full records add altitude (8 bytes), the tag 7 triple (24) and the date, reaching 9
    // entries.
    c = count(e, full);
    EXPECT_EQ(c.gpsEntries, 9);
    EXPECT_EQ(c.gpsBytes, 24 + 24 + 8 + 24 + 12);  // the date's 11 bytes, padded to even
    EXPECT_EQ(c.gpsDateLength, 11);
}

TEST(WriteExifBuf, NothingToWriteOrCountsTheRecordsDoNotGiveWriteNothing) {
    int r = 0;
    // Empty records give -1 and, through exif_block, an empty buffer.
    const Bytes block = exif_block(ExifBuf{}, GpsBuf{}, 1, &r);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(block.empty());

    // Counts that promise less than the records hold would overrun the caller's buffer.
    ExifBuf e;
    GpsBuf g;
    full_records(e, g);
    const Counts c = count(e, g);
    // The 0xAB fill proves that not one byte is written when the counts fall short of the records.
    Bytes out(256, 0xAB);
    EXPECT_EQ(write_exif_buf(c.exifEntries - 1, c.exifBytes, c.gpsEntries, c.gpsBytes,
                             c.modelLength, c.makerLength, c.dateLength, c.gpsDateLength, 1, &e, &g,
                             c.maker, out.data()),
              -1);
    EXPECT_EQ(out, Bytes(256, 0xAB));
}

TEST(WriteExifBuf, LaysOutIfd0TextsAndBothDirectories) {
    ExifBuf e;
    GpsBuf g;
    full_records(e, g);
    const Counts c = count(e, g);
    int r = 0;
    const Bytes b = exif_block(e, g, 6, &r);
    ASSERT_GT(r, 0);
    // Little-endian "II" marker, TIFF magic 42, and IFD0 at offset 8.
    ASSERT_EQ(std::string(b.begin(), b.begin() + 2), "II");
    EXPECT_EQ(tifftest::le16(b, 2), 42);
    EXPECT_EQ(tifftest::le32(b, 4), 8u);

    const tifftest::Ifd ifd0 = read_ifd(b, 8);
    EXPECT_EQ(ifd0.tags(), (std::vector<uint16_t>{271, 272, 274, 34665, 34853}));
    EXPECT_EQ(ifd0.next, 0u);
    EXPECT_EQ(tifftest::text_of(b, *ifd0.find(271)), "Canon");
    EXPECT_EQ(tifftest::text_of(b, *ifd0.find(272)), "Canon EOS 5D");
    EXPECT_EQ(ifd0.find(274)->value, 6u);
    // Texts follow the entries; the EXIF directory follows the texts, each padded to even.
    const uint64_t texts = 14 + 12 * 5;
    auto even = [](int n) { return uint64_t(n + (n & 1)); };
    EXPECT_EQ(ifd0.find(271)->value, texts);
    EXPECT_EQ(ifd0.find(34665)->value, texts + even(c.makerLength) + even(c.modelLength));

    const tifftest::Ifd exif = read_ifd(b, ifd0.find(34665)->value);
    EXPECT_EQ(exif.tags(), (std::vector<uint16_t>{33434, 33437, 34855, 36867, 37386}));
    // An exposure time of the form 1/n is written as 1/n.
    EXPECT_EQ(tifftest::words_at(b, *exif.find(33434), 2), (std::vector<int32_t>{1, 160}));
    EXPECT_EQ(tifftest::words_at(b, *exif.find(33437), 2), (std::vector<int32_t>{710, 100}));
    EXPECT_EQ(exif.find(34855)->value, 400u);
    EXPECT_EQ(tifftest::text_of(b, *exif.find(36867)), "2024:05:17 10:30:00");
    EXPECT_EQ(tifftest::words_at(b, *exif.find(37386), 2), (std::vector<int32_t>{2400, 100}));
    // The GPS directory follows the EXIF directory's count (2), 5 entries, next offset (4) and its
    // value bytes.
    EXPECT_EQ(ifd0.find(34853)->value, exif.pos + 6 + 12 * 5 + c.exifBytes);

    const tifftest::Ifd gps = read_ifd(b, ifd0.find(34853)->value);
    EXPECT_EQ(gps.tags(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 29}));
    // The version's four bytes are held inside the entry itself.
    EXPECT_EQ(tifftest::value_bytes(b, *gps.find(0)), (Bytes{2, 2, 0, 0}));
    EXPECT_EQ(tifftest::text_of(b, *gps.find(1)), "N");
    EXPECT_EQ(tifftest::words_at(b, *gps.find(2), 6),
              (std::vector<int32_t>{48, 1, 51, 1, 2460, 100}));
    EXPECT_EQ(tifftest::value_bytes(b, *gps.find(5)), (Bytes{1}));
    EXPECT_EQ(tifftest::words_at(b, *gps.find(6), 2), (std::vector<int32_t>{3500, 10}));
    EXPECT_EQ(tifftest::words_at(b, *gps.find(7), 6), (std::vector<int32_t>{10, 1, 30, 1, 5, 1}));
    EXPECT_EQ(tifftest::text_of(b, *gps.find(29)), "2024:05:17");
    // The block ends right after the GPS directory and its value bytes, so r equals that end.
    EXPECT_EQ(uint64_t(r), gps.pos + 6 + 12 * 9 + c.gpsBytes);
}

TEST(WriteExifBuf, OrientationOutsideOneToEightIsWrittenAsOne) {
    // 0, 9 and -3 fall outside 1 to 8 and must come out as 1; 1 and 8 are kept.
    for (int orientation : {0, 9, -3, 1, 8}) {
        SCOPED_TRACE(orientation);
        const Bytes b = exif_block(with_model("NIKON D70"), GpsBuf{}, orientation);
        const uint32_t expected = orientation >= 1 && orientation <= 8 ? uint32_t(orientation) : 1;
        EXPECT_EQ(read_ifd(b, 8).find(274)->value, expected);
    }
}

TEST(WriteExifBuf, AltitudeReferenceZeroIsNotWritten) {
    GpsBuf g{};
    g.words[12] = 10, g.words[13] = 1;
    for (char ref : {char(0), char(1)}) {
        SCOPED_TRACE(int(ref));
        g.altitudeRef = ref;
        const Bytes b = exif_block(ExifBuf{}, g, 1);
        const tifftest::Ifd ifd0 = read_ifd(b, 8);
        // With an empty model and no EXIF values, IFD0 holds only the orientation and the GPS
        // pointer, with no maker, model or EXIF pointer.
        EXPECT_EQ(ifd0.tags(), (std::vector<uint16_t>{274, 34853}));
        const tifftest::Ifd gps = read_ifd(b, ifd0.find(34853)->value);
        EXPECT_EQ(gps.find(5) != nullptr, ref == 1);
    }
}

TEST(WriteExifBuf, ShortTextsStandInTheirEntryAndFullFieldsStayTerminated) {
    // "X10" plus its zero fits the entry's 4-byte field, so the text is held inline. The all-'7'
    // date is cut to 20 characters plus a zero, with a count of 21.
    ExifBuf e = with_model("X10");
    std::memset(e.date, '7', sizeof e.date);
    Bytes b = exif_block(e, GpsBuf{}, 1);
    tifftest::Ifd ifd0 = read_ifd(b, 8);
    const lv::fileio::TiffEntry* model = ifd0.find(272);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->count, 4u);
    EXPECT_EQ(std::string(model->field, model->field + 4), std::string("X10\0", 4));
    const tifftest::Ifd exif = read_ifd(b, ifd0.find(34665)->value);
    EXPECT_EQ(exif.find(36867)->count, 21u);
    EXPECT_EQ(tifftest::text_of(b, *exif.find(36867)), std::string(20, '7'));
    EXPECT_EQ(tifftest::value_bytes(b, *exif.find(36867)).back(), 0);

    // A 64-byte model is written as 62 characters and a zero, a count of 63.
    e = with_model(std::string(64, 'Z'));
    b = exif_block(e, GpsBuf{}, 1);
    ifd0 = read_ifd(b, 8);
    EXPECT_EQ(ifd0.find(272)->count, 63u);
    EXPECT_EQ(tifftest::text_of(b, *ifd0.find(272)), std::string(62, 'Z'));
}

TEST(WriteExifBuf, BlockReadsBackThroughTheExifReader) {
    ExifBuf e;
    GpsBuf g;
    full_records(e, g);
    const Bytes block = exif_block(e, g, 6);
    // kExifTiff reads the bare block; a result of 1 means it was accepted. words[20] carries the
    // orientation written as 6.
    const exiftest::ExifRead r = exiftest::read_exif(block, kExifTiff);
    ASSERT_EQ(r.result, 1);
    EXPECT_STREQ(r.buf.model, "Canon EOS 5D");
    EXPECT_STREQ(r.buf.date, "2024:05:17 10:30:00");
    EXPECT_EQ(r.buf.words[20], 6);
    EXPECT_EQ(r.buf.words[5], 400);
    // The reader gives back the values that were written, not truncated (1/160 s as
    // 100/15999, f/7.1 as 709/100).
    EXPECT_EQ(r.buf.words[0], 100);
    EXPECT_EQ(r.buf.words[1], 16000);
    EXPECT_EQ(r.buf.words[2], 710);
    EXPECT_EQ(r.buf.words[3], 100);
    EXPECT_EQ(r.buf.words[10], 2400);
    EXPECT_EQ(std::memcmp(r.gps.words, g.words, sizeof g.words), 0);
    EXPECT_EQ(r.gps.latitudeRef, 'N');
    EXPECT_EQ(r.gps.longitudeRef, 'E');
    EXPECT_EQ(r.gps.altitudeRef, 1);
    EXPECT_STREQ(r.gps.date, "2024:05:17");

    // The same block inside a JPEG's APP1 segment.
    const exiftest::ExifRead j = exiftest::read_exif(exiftest::jpeg_with_exif(block), kExifJpeg);
    // Wrapped in an APP1 segment, the block must decode to a record identical byte for byte to the
    // bare read.
    ASSERT_EQ(j.result, 1);
    EXPECT_EQ(std::memcmp(&j.buf, &r.buf, sizeof r.buf), 0);
}
