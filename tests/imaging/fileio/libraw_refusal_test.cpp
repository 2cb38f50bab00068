#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include "imaging/fileio/byte_reader.h"
#include "imaging/fileio/fileio.h"
#include "imaging/fileio/raw_rules.h"
#include "tests/support/file_builders.h"

namespace {

using namespace lv::fileio;
using namespace lvtest;

LibRawRefusal refusal_of(const Bytes& bytes) {
    ByteReader in{std::span<const uint8_t>(bytes)};
    return libraw_refusal(in);
}

// A TIFF header with the camera texts LibRaw names the camera from.
struct Texts {
    std::string make = "Hasselblad";
    std::string model = "X1D II 50C";
    std::string unique;     // 50708 when not empty
    std::string localized;  // 50709 when not empty
    bool make_in_sub_ifd = false;
    bool hasselblad_tag = false;  // 50458 in place of a make
    Endian order = Endian::Little;
};

Bytes camera_tiff(const Texts& t) {
    TiffBuilder b(t.order);
    const int ifd0 = b.add_ifd();
    const int sub = b.add_ifd(false);
    b.add_longs(sub, 254, {0});
    if (!t.make.empty()) b.add_ascii(t.make_in_sub_ifd ? sub : ifd0, 271, t.make);
    b.add_ascii(ifd0, 272, t.model);
    if (t.hasselblad_tag) b.add_bytes(ifd0, 50458, tiff::kByte, {1, 0, 0, 0});
    if (!t.unique.empty()) b.add_ascii(ifd0, 50708, t.unique);
    if (!t.localized.empty()) b.add_ascii(ifd0, 50709, t.localized);
    b.add_sub_ifd(ifd0, 330, sub);
    return b.bytes();
}

// LibRaw appends up to 7 characters to a Hasselblad model in a 64-byte buffer: 56 is the
// longest model that may reach it.
TEST(LibRawRefusal, HasselbladModelTextsLongerThanLibRawsRoomAreRefused) {
    const std::string room(56, 'A'), over(57, 'A');
    struct Case {
        const char* name;
        Texts texts;
        bool refused;
    };
    auto with = [](auto change) {
        Texts t;
        change(t);
        return t;
    };
    const std::vector<Case> cases = {
        {"real name", {}, false},
        {"model at the limit", with([&](Texts& t) { t.model = room; }), false},
        {"model over", with([&](Texts& t) { t.model = over; }), true},
        {"model of 63", with([&](Texts& t) { t.model = std::string(63, 'B'); }), true},
        {"make in any case, within a text", with([&](Texts& t) {
             t.make = "Victor HASSELBLAD AB";
             t.model = over;
         }),
         true},
        {"big-endian", with([&](Texts& t) {
             t.order = Endian::Big;
             t.model = over;
         }),
         true},
        {"make in a SubIFD", with([&](Texts& t) {
             t.make_in_sub_ifd = true;
             t.model = over;
         }),
         true},
        {"Hasselblad tag without a make", with([&](Texts& t) {
             t.make.clear();
             t.hasselblad_tag = true;
             t.model = over;
         }),
         true},
        {"unique name with the make's prefix",
         with([&](Texts& t) { t.unique = "Hasselblad " + room; }), false},
        {"unique name over", with([&](Texts& t) { t.unique = over; }), true},
        {"localized name over", with([&](Texts& t) { t.localized = over; }), true},
        {"other maker, model of 63", with([&](Texts& t) {
             t.make = "Lumivex";
             t.model = std::string(63, 'C');
             t.unique = std::string(63, 'D');
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(camera_tiff(c.texts)),
                  c.refused ? LibRawRefusal::HasselbladModelTooLong : LibRawRefusal::None);
    }
}

// A Canon CRW heap with one make-and-model record (0x080a), as LibRaw reads it.
Bytes crw(const std::string& make, const std::string& model) {
    auto le16 = [](Bytes& b, uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto le32 = [&](Bytes& b, uint32_t v) {
        le16(b, v & 0xFFFF);
        le16(b, v >> 16);
    };
    Bytes out = {'I', 'I'};
    le32(out, 26);  // the heap starts after the header
    for (char c : std::string("HEAPCCDR"))
        out.push_back(uint8_t(c));
    le32(out, 0x00010002);
    out.resize(26, 0);
    Bytes data(make.begin(), make.end());
    data.push_back(0);
    data.insert(data.end(), model.begin(), model.end());
    data.push_back(0);
    const uint32_t table = uint32_t(data.size());
    out.insert(out.end(), data.begin(), data.end());
    le16(out, 1);  // one record
    le16(out, 0x080a);
    le32(out, table);
    le32(out, 0);
    le32(out, table);  // the heap's last four bytes: where its table is
    return out;
}

TEST(LibRawRefusal, CanonCrwHeapsAreReadForTheMakeAndModel) {
    EXPECT_EQ(refusal_of(crw("Hasselblad", std::string(57, 'A'))),
              LibRawRefusal::HasselbladModelTooLong);
    EXPECT_EQ(refusal_of(crw("Hasselblad", std::string(56, 'A'))), LibRawRefusal::None);
    EXPECT_EQ(refusal_of(crw("Canon", std::string(63, 'A'))), LibRawRefusal::None);
    Bytes cut = crw("Hasselblad", std::string(60, 'A'));
    cut.resize(cut.size() - 2);  // the table's position is gone
    EXPECT_EQ(refusal_of(cut), LibRawRefusal::None);
}

// LibRaw reads a 36-entry colour filter pattern with a loop that runs on through its object
// unless a 6 x 6 pattern size comes right before it (real X-Trans files).
TEST(LibRawRefusal, ThirtySixEntryCfaPatternWithoutItsSixBySixSizeIsRefused) {
    struct Case {
        const char* name;
        std::vector<uint16_t> repeat;  // 33421, empty: none
        uint16_t tag;
        size_t count;
        bool in_sub_ifd;
        bool entry_between;  // another entry between the size and the pattern
        bool refused;
    };
    const std::vector<Case> cases = {
        {"CFAPattern of 36 alone", {}, 33422, 36, false, false, true},
        {"after a 2 x 2 size", {2, 2}, 33422, 36, false, false, true},
        {"in a SubIFD", {}, 33422, 36, true, false, true},
        {"Kodak tag of 36", {6, 6}, 64777, 36, false, false, true},
        {"X-Trans: 6 x 6 size first", {6, 6}, 33422, 36, false, false, false},
        {"X-Trans in a SubIFD", {6, 6}, 33422, 36, true, false, false},
        {"6 x 6 size, then another entry", {6, 6}, 33422, 36, false, true, true},
        {"Bayer 2 x 2", {2, 2}, 33422, 4, false, false, false},
        {"Kodak tag of 4", {}, 64777, 4, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        b.keep_entry_order();
        const int ifd0 = b.add_ifd();
        const int sub = b.add_ifd(false);
        const int dir = c.in_sub_ifd ? sub : ifd0;
        b.add_ascii(ifd0, 271, "Lumivex");
        if (!c.repeat.empty()) b.add_shorts(dir, 33421, c.repeat);
        if (c.entry_between) b.add_shorts(dir, 274, {1});
        b.add_bytes(dir, c.tag, tiff::kByte, Bytes(c.count, 1));
        b.add_sub_ifd(ifd0, 330, sub);
        EXPECT_EQ(refusal_of(b.bytes()),
                  c.refused ? LibRawRefusal::CfaPatternOf36 : LibRawRefusal::None);
    }
}

// LibRaw reads the TIFF block of a JPEG's Exif segment, whether it comes first or after the
// JFIF segment (then through its reading of every segment before the scan).
TEST(LibRawRefusal, JpegIsReadThroughTheTiffBlocksOfItsSegments) {
    Texts t;
    t.model = std::string(60, 'A');
    const Bytes tiff = camera_tiff(t);
    const size_t length = tiff.size() + 8;
    Bytes first = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x',
                   'i',  'f',  0,    0};
    first.insert(first.end(), tiff.begin(), tiff.end());
    EXPECT_EQ(refusal_of(first), LibRawRefusal::HasselbladModelTooLong);
    JpegImage img;
    img.width = img.height = 8;
    JpegBuilder jfif(img);
    jfif.exif(tiff);
    EXPECT_EQ(refusal_of(jfif.bytes()), LibRawRefusal::HasselbladModelTooLong);
    t.model = "X1D II 50C";
    JpegBuilder real(img);
    real.exif(camera_tiff(t));
    EXPECT_EQ(refusal_of(real.bytes()), LibRawRefusal::None);
}

TEST(LibRawRefusal, HostileHeadersPassWithoutReadingOutside) {
    Texts t;
    t.model = std::string(60, 'A');
    Bytes good = camera_tiff(t);
    // Cut anywhere, a wild first IFD, a loop, and too few bytes: never a read outside.
    for (size_t n : {size_t(0), size_t(7), size_t(8), size_t(20), good.size() - 1}) {
        SCOPED_TRACE(n);
        Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(n));
        (void)refusal_of(cut);
    }
    TiffBuilder wild;
    wild.add_ifd();
    wild.first_ifd_raw(0xFFFFFFF0u);
    EXPECT_EQ(refusal_of(wild.bytes()), LibRawRefusal::None);
    TiffBuilder loop;
    const int a = loop.add_ifd();
    const int b = loop.add_ifd();
    loop.add_ascii(a, 271, "Hasselblad");
    loop.add_raw(b, 330, tiff::kLong, 0xFFFFFFFFu, 0xFFFFFFF0u);
    loop.link(b, a);
    EXPECT_EQ(refusal_of(loop.bytes()), LibRawRefusal::None);
    EXPECT_STRNE(libraw_refusal_text(LibRawRefusal::HasselbladModelTooLong), "");
}

// The whole path: files that would end the process in LibRaw's identification are refused by
// the probe and the converter; the same camera with its real name is read as before.
TEST(LibRawRefusal, ProbeAndConverterRefuseTheFileAndReadTheRealName) {
    DngSpec spec;
    spec.width = spec.height = 24;
    spec.make = "Hasselblad";
    spec.model = std::string(60, 'A');
    {
        BuiltFile f(build_dng(spec), ".dng");
        RawInfo info;
        OutColorSpaceInfo cs;
        EXPECT_EQ(get_raw_info(f.c_str(), &cs, &info), kErrRawRefused);
        for (int32_t w : info.words)
            ASSERT_EQ(w, 0);
        RawConvertOptions options;
        std::vector<uint16_t> buf(3 * 24 * 24, 7);
        EXPECT_EQ(raw_convert2(0, f.c_str(), &options, &info, 0, 0, buf.data()),
                  LIBRAW_FILE_UNSUPPORTED);
        for (uint16_t v : buf)
            ASSERT_EQ(v, 7);
    }
    {
        // Without the refusal LibRaw writes through its own object here.
        TiffBuilder cfa;
        const int ifd0 = cfa.add_ifd();
        cfa.add_bytes(ifd0, 33422, tiff::kByte, Bytes(36, 1));
        BuiltFile f(cfa.bytes(), ".dng");
        RawInfo info;
        OutColorSpaceInfo cs;
        EXPECT_EQ(get_raw_info(f.c_str(), &cs, &info), kErrRawRefused);
        RawConvertOptions options;
        std::vector<uint16_t> buf(3 * 24 * 24);
        EXPECT_EQ(raw_convert2(0, f.c_str(), &options, &info, 0, 0, buf.data()),
                  LIBRAW_FILE_UNSUPPORTED);
    }
    spec.model = "X1D II 50C";
    BuiltFile f(build_dng(spec), ".dng");
    RawInfo info;
    OutColorSpaceInfo cs;
    ASSERT_EQ(get_raw_info(f.c_str(), &cs, &info), 16);
    std::vector<uint16_t> buf(3 * size_t(info.words[0]) * size_t(info.words[1]));
    RawConvertOptions options;
    EXPECT_EQ(raw_convert2(0, f.c_str(), &options, &info, 0, 0, buf.data()), info.words[1]);
}

}  // namespace
