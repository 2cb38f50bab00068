/*
 * Tests buf2tif, which writes a pixel buffer together with ICC, Exif, GPS, IPTC and XMP settings
 * blocks into a TIFF file, or into a DNG-style file when word 9 is set. Each test builds an
 * ImageFileInfo with geometry(), writes into a per-test folder through the write() wrapper, and
 * then checks the result several ways. These include parsing the IFD with tifftest helpers,
 * decoding the pixels with libtiff, and reading the blocks back with the program's own readers.
 * Some tests also use LibRaw's probe, and exiftool when it is installed. libtiff warnings are
 * collected into one process-wide string that SetUp clears and that tests can require to stay
 * empty. Photo, sample_photo and write_photo supply the shared metadata for the round-trip tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "imaging/fileio/fileio.h"
#include "tests/imaging/fileio/tiff_entries.h"
#include "tests/support/file_builders.h"
#include "tests/support/run_program.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

using lvtest::Bytes;
using tifftest::read_ifd;

// A function-local static, so the installed handler and the tests share one buffer for the whole
// run. SetUp clears it before each test.
std::string& libtiff_warnings() {
    static std::string text;
    return text;
}

// vsnprintf cuts messages at 511 characters. A null module is recorded as an empty name.
void record_libtiff_warning(const char* module, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    libtiff_warnings() += std::string(module ? module : "") + ": " + line + "\n";
}

// A fresh folder per test, removed afterwards.
class Buf2Tif : public testing::Test {
  protected:
    void SetUp() override {
        // Adding the process id and test name keeps concurrent runs and tests apart. The
        // remove_all call clears whatever a crashed earlier run left behind.
        dir_ = fs::temp_directory_path() /
               ("buf2tif_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        libtiff_warnings().clear();
        TIFFSetWarningHandler(record_libtiff_warning);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Sets words 0 to 3 (width, height, samples per pixel and format code), a resolution of 300 in
// word 4 and an orientation of 1 in word 10. Tests set word 6 (ICC size), word 7 (narrowing flag)
// and word 9 (DNG variant) themselves.
ImageFileInfo geometry(int width, int height, int spp, int code) {
    ImageFileInfo info;
    info.words[0] = width;
    info.words[1] = height;
    info.words[2] = spp;
    info.words[3] = code;
    info.words[4] = 300;
    info.words[10] = 1;
    return info;
}

// Fills the buffer with scattered 16-bit values so that swapped, shifted or dropped samples show
// up when the pixels are compared. The size is computed in size_t.
std::vector<uint16_t> ramp16(int width, int height, int spp) {
    std::vector<uint16_t> v(size_t(width) * height * spp);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint16_t(i * 2654435761u >> 7);
    return v;
}

// Reorders buf2tif's arguments so that tests pass only the trailing blocks they need. Note that
// buf2tif takes icc before exif, while this wrapper takes it after gps.
int write(const void* pixels, const ImageFileInfo& info, int rowLength, const std::string& path,
          const ExifBuf* exif = nullptr, const GpsBuf* gps = nullptr, const uint8_t* icc = nullptr,
          int iptcLength = 0, const uint8_t* iptc = nullptr, int method = 0,
          const MethodSettings* s = nullptr, int xmpLength = 0, const char* xmp = nullptr) {
    return buf2tif(pixels, &info, rowLength, icc, exif, gps, iptcLength, iptc, method, s, xmpLength,
                   xmp, path.c_str());
}

// The file's IFD (at the position in its header).
tifftest::Ifd main_ifd(const Bytes& file) {
    // The first IFD's offset is the little-endian 32-bit word at byte 4 of the header.
    return read_ifd(file, tifftest::le32(file, 4));
}

// Every strip of the file as libtiff decodes it.
Bytes libtiff_pixels(const std::string& path, uint16_t* bits = nullptr, uint16_t* spp = nullptr,
                     uint16_t* format = nullptr) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    uint16_t b = 0, s = 0, f = 1;
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &b);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &s);
    // SampleFormat is optional in TIFF and defaults to 1, unsigned integer, so the defaulted
    // getter is used.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &f);
    if (bits) *bits = b;
    if (spp) *spp = s;
    if (format) *format = f;
    Bytes out;
    for (tstrip_t k = 0; k < TIFFNumberOfStrips(t); ++k) {
        Bytes strip(size_t(TIFFStripSize(t)));
        const tmsize_t n = TIFFReadEncodedStrip(t, k, strip.data(), tmsize_t(strip.size()));
        EXPECT_GT(n, 0);
        // Only the n bytes actually decoded are appended, since a last strip can be shorter than
        // TIFFStripSize.
        if (n > 0) out.insert(out.end(), strip.begin(), strip.begin() + n);
    }
    TIFFClose(t);
    return out;
}

Bytes as_bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

}  // namespace

TEST_F(Buf2Tif, LargeRgbWithoutMetadataHasFourteenEntriesAndLibtiffReadsItsPixels) {
    const int w = 3000, h = 2000;
    const std::vector<uint16_t> px = ramp16(w, h, 3);
    const std::string out = path("big.tif");
    // buf2tif returns the number of rows written, so success here is h.
    ASSERT_EQ(write(px.data(), geometry(w, h, 3, 16), w * 6, out), h);
    const Bytes file = tifftest::read_file(out);
    // 3000 × 2000 × 3 samples × 2 bytes is 36,000,000 bytes of pixels straight after the 8-byte
    // header, with the IFD placed after them.
    EXPECT_EQ(tifftest::le32(file, 4), 8u + 36000000u);
    const tifftest::Ifd ifd = main_ifd(file);
    EXPECT_EQ(ifd.tags(), (std::vector<uint16_t>{256, 257, 258, 259, 262, 273, 274, 277, 278, 279,
                                                 282, 283, 284, 296}));
    // The file is header + pixels + a 2-byte entry count + 14 entries of 12 bytes + a 4-byte next
    // offset + 22 bytes of values too large for their entries. Those 22 bytes are three 16-bit
    // BitsPerSample values (6) and two resolution rationals (16).
    EXPECT_EQ(file.size(), 8u + 36000000u + 2 + 14 * 12 + 4 + 22);
    EXPECT_EQ(ifd.next, 0u);
    EXPECT_EQ(libtiff_pixels(out), as_bytes(px.data(), px.size() * 2));
}

TEST_F(Buf2Tif, WritesEveryFormatAndSampleCountAsDeclared) {
    struct Case {
        const char* name;
        int spp, code, narrow;
        uint16_t bits, samples, format;
    };
    // Alpha is dropped on output (4 becomes 3 samples, 2 becomes 1). Code 3216 reads 16-bit
    // samples and writes them as 16-bit floats, format 3. narrow 1 reduces 16-bit input to 8 bits.
    const Case cases[] = {
        {"8-bit grey", 1, 8, 0, 8, 1, 1},
        {"8-bit RGB", 3, 8, 0, 8, 3, 1},
        {"8-bit RGBA drops alpha", 4, 8, 0, 8, 3, 1},
        {"8-bit grey+alpha", 2, 8, 0, 8, 1, 1},
        {"16-bit grey", 1, 16, 0, 16, 1, 1},
        {"16-bit RGB", 3, 16, 0, 16, 3, 1},
        {"16-bit RGBA", 4, 16, 0, 16, 3, 1},
        {"32-bit float RGB", 3, 32, 0, 32, 3, 3},
        {"16-bit float RGB", 3, 3216, 0, 16, 3, 3},
        {"16 to 8 RGB", 3, 8, 1, 8, 3, 1},
        {"16 to 8 RGBA", 4, 8, 1, 8, 3, 1},
        {"16 to 8 grey+alpha", 2, 8, 1, 8, 1, 1},
    };
    const int w = 37, h = 11, pad = 5;  // odd sizes, rows padded by pad samples
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Narrowed input and code 3216 both read 2-byte samples; the other codes read code / 8
        // bytes.
        const int inBytes = c.narrow ? 2 : (c.code == 3216 ? 2 : c.code / 8);
        const int rowSamples = w * c.spp + pad;
        Bytes in(size_t(rowSamples) * h * inBytes);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint8_t(i * 37 + i / 7);
        ImageFileInfo info = geometry(w, h, c.spp, c.code);
        info.words[7] = c.narrow;
        // With narrowing the row length counts the 16-bit samples; else bytes.
        const int rowLength = c.narrow ? rowSamples : rowSamples * inBytes;
        const std::string out = path("f.tif");
        ASSERT_EQ(write(in.data(), info, rowLength, out), h);

        Bytes expected;
        const int outBytes = c.narrow ? 1 : inBytes;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c.samples; ++k) {
                    // This is the byte offset of sample k of pixel x in row y. Because k stops at
                    // c.samples, the alpha sample and the pad at each row's end are skipped.
                    const size_t at = (size_t(y) * rowSamples + size_t(x) * c.spp + k) * inBytes;
                    // On a little-endian host, byte at + 1 is the high byte of the 16-bit sample,
                    // which is what narrowing keeps.
                    if (c.narrow)
                        expected.push_back(in[at + 1]);  // the high byte
                    else
                        expected.insert(expected.end(), in.begin() + at,
                                        in.begin() + at + outBytes);
                }
        uint16_t bits = 0, spp = 0, format = 0;
        EXPECT_EQ(libtiff_pixels(out, &bits, &spp, &format), expected);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(spp, c.samples);
        EXPECT_EQ(format, c.format);
        const Bytes file = tifftest::read_file(out);
        const tifftest::Ifd ifd = main_ifd(file);
        // Float files carry two more entries: SampleFormat, which gives the format of 3 read
        // above, and the Software text, tag 305.
        EXPECT_EQ(ifd.entries.size(), c.format == 3 ? 16u : 14u);
        // Tag 262, PhotometricInterpretation, is 1 (black is zero) for one sample and 2 (RGB)
        // otherwise.
        EXPECT_EQ(ifd.find(262)->value, c.samples == 1 ? 1u : 2u);
        if (c.format == 3) {
            EXPECT_EQ(tifftest::text_of(file, *ifd.find(305)), "Lumivex Merge To 32-bit HDR");
        }
    }
}

TEST_F(Buf2Tif, ResolutionAndOrientationAreWrittenAsTheSaverHandsThem) {
    struct Case {
        int resolution, orientation;
        uint32_t num, orient;
    };
    // Resolution is stored as res × 1000 / 1000. 2147483647 × 1000 overflows 32 bits and is held
    // at 0xFFFFFFFF, while -5 gives 0. Orientations 0 and 9 fall outside 1 to 8 and are written as
    // 1.
    const Case cases[] = {
        {300, 6, 300000, 6},
        {72, 0, 72000, 1},
        {300, 9, 300000, 1},
        {2147483647, 8, 0xFFFFFFFFu, 8},  // x 1000 does not fit 32 bits: held at the limit
        {-5, 3, 0, 3},
    };
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        ImageFileInfo info = geometry(4, 3, 3, 16);
        info.words[4] = c.resolution;
        info.words[10] = c.orientation;
        const std::string out = path("r.tif");
        ASSERT_EQ(write(px.data(), info, 24, out), 3);
        const Bytes file = tifftest::read_file(out);
        const tifftest::Ifd ifd = main_ifd(file);
        EXPECT_EQ(tifftest::words_at(file, *ifd.find(282), 2),
                  (std::vector<int32_t>{int32_t(c.num), 1000}));
        EXPECT_EQ(tifftest::words_at(file, *ifd.find(283), 2),
                  (std::vector<int32_t>{int32_t(c.num), 1000}));
        EXPECT_EQ(ifd.find(274)->value, c.orient);
    }
}

TEST_F(Buf2Tif, ProfilesOfAnotherColourSpaceAreNotWritten) {
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    struct Case {
        const char* space;
        bool written;
    };
    for (const Case& c : {Case{"RGB ", true}, Case{"GRAY", false}}) {
        SCOPED_TRACE(c.space);
        lvtest::IccSpec spec;
        spec.color_space = c.space;
        const Bytes icc = lvtest::build_icc(spec);
        ImageFileInfo info = geometry(4, 3, 3, 16);
        info.words[6] = int(icc.size());
        const std::string out = path("p.tif");
        ASSERT_EQ(write(px.data(), info, 24, out, nullptr, nullptr, icc.data()), 3);
        const tifftest::Ifd ifd = main_ifd(tifftest::read_file(out));
        // Tag 34675 holds the ICC profile. A GRAY profile on RGB data is left out, and the entry
        // count drops back to 14.
        EXPECT_EQ(ifd.find(34675) != nullptr, c.written);
        EXPECT_EQ(ifd.entries.size(), c.written ? 15u : 14u);
        // The buffer is one byte larger than the profile, and that extra byte is excluded from the
        // comparison.
        Bytes back(icc.size() + 1, 0);
        EXPECT_EQ(tif_profile(out.c_str(), back.data(), back.size()),
                  c.written ? int(icc.size()) : 0);
        if (c.written) {
            EXPECT_EQ(Bytes(back.begin(), back.end() - 1), icc);
        }
    }
}

TEST_F(Buf2Tif, IptcIsPaddedToWholeLongs) {
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    const Bytes iptc = {0x1C, 2, 25, 0, 8, 'k', 'e', 'y', 'w', 'o', 'r', 'd', 's'};
    ASSERT_EQ(iptc.size(), 13u);
    const std::string out = path("i.tif");
    ASSERT_EQ(write(px.data(), geometry(4, 3, 3, 16), 24, out, nullptr, nullptr, nullptr, 13,
                    iptc.data()),
              3);
    const Bytes file = tifftest::read_file(out);
    const tifftest::Ifd ifd = main_ifd(file);
    // Tag 33723 holds IPTC, stored as LONG (type 4). Thirteen bytes round up to 4 longs, 16 bytes
    // with three zeros of padding, placed at the very end of the file.
    const lv::fileio::TiffEntry* e = ifd.find(33723);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, 4);
    EXPECT_EQ(e->count, 4u);
    Bytes padded = iptc;
    padded.resize(16, 0);
    EXPECT_EQ(tifftest::value_bytes(file, *e), padded);
    EXPECT_EQ(file.size(), e->value + 16);  // the last part of the data area
}

TEST_F(Buf2Tif, ALensWithoutAMethodStillGivesAnXmpBlock) {
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    ExifBuf exif{};
    std::strcpy(exif.lens, "EF 24-70mm f/2.8L");
    const std::string out = path("x.tif");
    ASSERT_EQ(write(px.data(), geometry(4, 3, 3, 16), 24, out, &exif), 3);
    const Bytes file = tifftest::read_file(out);
    const tifftest::Ifd ifd = main_ifd(file);
    const lv::fileio::TiffEntry* e = ifd.find(700);
    ASSERT_NE(e, nullptr);
    const Bytes block = tifftest::value_bytes(file, *e);
    const std::string text(block.begin(), block.end());
    // The block in tag 700 is the packet in its xpacket wrapper, followed by one trailing blank.
    EXPECT_EQ(text.back(), ' ');
    EXPECT_NE(text.find("<aux:Lens>EF 24-70mm f/2.8L</aux:Lens>"), std::string::npos);
    // The packet in its wrapper, then the blank.
    const int measured = embed_xmp(0, 0, nullptr, 18, exif.lens, nullptr);
    EXPECT_EQ(e->count, uint32_t(tifftest::kXpacketBegin.size() + size_t(measured) +
                                 tifftest::kXpacketEnd.size() + 1));
    EXPECT_EQ(text.rfind(tifftest::kXpacketBegin, 0), 0u);
    EXPECT_EQ(
        text.substr(text.size() - 1 - tifftest::kXpacketEnd.size(), tifftest::kXpacketEnd.size()),
        tifftest::kXpacketEnd);
}

TEST_F(Buf2Tif, ACallersXmpIsKeptOnlyWithAKnownMethodOrWithoutOne) {
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    MethodSettings s1, s2;
    def_param(1, &s1);
    def_param(2, &s2);
    // First measures the method-2 packet with a null buffer, then writes it into n + 1 bytes,
    // leaving room for the terminator that resize removes.
    const int n = embed_xmp(0, 2, &s2, 0, nullptr, nullptr);
    std::string packet(size_t(n) + 1, '\0');
    embed_xmp(1, 2, &s2, 0, nullptr, packet.data());
    packet.resize(size_t(n));
    const std::string plain = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
    struct Case {
        const char* name;
        const std::string* text;
        int method;
        bool kept;
    };
    // A caller's packet is kept when it carries settings, even for a different method, or when no
    // method is asked for. A settings-free packet with method 1 asked is replaced.
    const Case cases[] = {
        {"method-2 packet, method 1 asked", &packet, 1, true},
        {"no settings, method 1 asked", &plain, 1, false},
        {"no settings, no method", &plain, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path("k.tif");
        ASSERT_EQ(write(px.data(), geometry(4, 3, 3, 16), 24, out, nullptr, nullptr, nullptr, 0,
                        nullptr, c.method, &s1, int(c.text->size()), c.text->data()),
                  3);
        const Bytes file = tifftest::read_file(out);
        const tifftest::Ifd ifd = main_ifd(file);
        const Bytes block = tifftest::value_bytes(file, *ifd.find(700));
        const std::string text(block.begin(), block.end());
        if (c.kept) {
            EXPECT_EQ(text, *c.text);
        } else {
            // The probe with -1 must report method 1, which proves the block was regenerated from
            // s1. The length passed includes the appended zero.
            std::string z = text + '\0';
            EXPECT_EQ(get_settings_from_xmp(-1, int(z.size()), z.c_str(), nullptr, nullptr), 1);
        }
    }
}

TEST_F(Buf2Tif, DngVariantCarriesItsEntriesAndLibRawOpensIt) {
    const int w = 64, h = 48;
    const std::vector<uint16_t> px = ramp16(w, h, 3);
    ImageFileInfo info = geometry(w, h, 3, 16);
    // Word 9 selects the DNG variant. It adds NewSubfileType (254) and the DNG tags from 50706 on,
    // and it sets the photometric value to 34892, linear raw.
    info.words[9] = 1;
    const std::string out = path("d.dng");
    ASSERT_EQ(write(px.data(), info, w * 6, out), h);
    const Bytes file = tifftest::read_file(out);
    const tifftest::Ifd ifd = main_ifd(file);
    EXPECT_EQ(ifd.tags(), (std::vector<uint16_t>{254, 256,   257,   258,   259,   262,   273,
                                                 274, 277,   278,   279,   282,   283,   284,
                                                 296, 50706, 50708, 50714, 50717, 50721, 50729}));
    EXPECT_EQ(ifd.find(262)->value, 34892u);
    EXPECT_EQ(tifftest::value_bytes(file, *ifd.find(50706)), (Bytes{1, 4, 0, 0}));
    EXPECT_EQ(tifftest::text_of(file, *ifd.find(50708)), "JPEG");
    // Black level 0/1: a zero denominator reads as NaN in raw converters.
    EXPECT_EQ(tifftest::words_at(file, *ifd.find(50714), 6),
              (std::vector<int32_t>{0, 1, 0, 1, 0, 1}));
    // For 16-bit data the white level is three SHORT values of 65535. The float variant below
    // writes three LONG values of 32768 instead.
    EXPECT_EQ(tifftest::value_bytes(file, *ifd.find(50717)),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(tifftest::words_at(file, *ifd.find(50721), 18),
              (std::vector<int32_t>{2041, 1000, -565, 1000, -344, 1000, -969, 1000, 1875, 1000, 41,
                                    1000, 13, 1000, -118, 1000, 1015, 1000}));
    EXPECT_EQ(tifftest::words_at(file, *ifd.find(50729), 4),
              (std::vector<int32_t>{312, 1000, 328, 1000}));

    // LibRaw, through the raw probe, takes it for a raw file of that size.
    OutColorSpaceInfo cs;
    RawInfo ri;
    // stderr is captured and thrown away so that the raw library's messages do not clutter the
    // test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_raw_info(out.c_str(), &cs, &ri), 16);
    testing::internal::GetCapturedStderr();
    // Words 4 and 5 of RawInfo must report the written width and height.
    EXPECT_EQ(ri.words[4], w);
    EXPECT_EQ(ri.words[5], h);

    ImageFileInfo f = geometry(w, h, 3, 32);
    f.words[9] = 1;
    std::vector<float> fpx(size_t(w) * h * 3, 0.25f);
    ASSERT_EQ(write(fpx.data(), f, w * 12, out), h);
    const Bytes ffile = tifftest::read_file(out);
    const tifftest::Ifd fifd = main_ifd(ffile);
    // The float DNG carries 23 entries: the 21 above plus SampleFormat and the Software text.
    EXPECT_EQ(fifd.entries.size(), 23u);
    EXPECT_EQ(fifd.find(50717)->type, 4);
    EXPECT_EQ(tifftest::words_at(ffile, *fifd.find(50717), 3),
              (std::vector<int32_t>{32768, 32768, 32768}));
    EXPECT_EQ(fifd.find(305)->count, 28u);
    EXPECT_EQ(tifftest::text_of(ffile, *fifd.find(305)), "Lumivex Pro 5 Merge To HDR");
}

TEST_F(Buf2Tif, AnUnwritablePathGivesMinusOneAndTheMessage) {
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    const std::string out = path("missing/x.tif");
    testing::internal::CaptureStderr();
    EXPECT_EQ(write(px.data(), geometry(4, 3, 3, 16), 24, out), -1);
    // The whole message is compared, including the two spaces after the colon and the strerror
    // text on the second line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not open for writing file:  " + out +
                                                          "\nbuf2tif: No such file or directory\n");
}

TEST_F(Buf2Tif, TheReasonOfARefusedTargetIsHandedToTheCaller) {
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    const ImageFileInfo info = geometry(4, 3, 3, 16);
    std::FILE* kept = std::fopen(path("read-only.tif").c_str(), "wb");
    ASSERT_NE(kept, nullptr);
    std::fputs("keep", kept);
    std::fclose(kept);
    fs::permissions(path("read-only.tif"), fs::perms::owner_read);
    ASSERT_EQ(::mkfifo(path("pipe.tif").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string target;
        const char* reason;
    } const cases[] = {
        {"read-only file", path("read-only.tif"), "Permission denied"},
        {"pipe", path("pipe.tif"), "not a regular file"},
        {"missing folder", path("missing/x.tif"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason = "untouched";
        testing::internal::CaptureStderr();
        // The last argument receives a reason only when the write fails, as the untouched value
        // after the successful write shows.
        EXPECT_EQ(buf2tif(px.data(), &info, 24, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                          0, nullptr, c.target.c_str(), &reason),
                  -1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(reason, c.reason);
    }
    // The refused read-only target keeps its original 4 bytes.
    EXPECT_EQ(fs::file_size(path("read-only.tif")), 4u);

    std::string reason = "untouched";
    EXPECT_EQ(buf2tif(px.data(), &info, 24, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                      nullptr, path("fine.tif").c_str(), &reason),
              3);
    EXPECT_EQ(reason, "untouched");
}

TEST_F(Buf2Tif, SizesTheFormatCannotHoldAreRefusedBeforeAnyFileIsCreated) {
    struct Case {
        const char* name;
        int width, height, spp, code, narrow, rowLength;
    };
    // Every case is refused with -5 before a file exists. This covers dimensions above 65535, zero
    // rows or samples, 5 samples, unknown codes, narrowing with any code other than 8 or any flag
    // other than 1, and a row length of 23 bytes, below the 4 × 3 × 2 = 24 needed.
    const Case cases[] = {
        {"width over 65535", 65536, 1, 1, 8, 0, 65536},
        {"height over 65535", 1, 65536, 1, 8, 0, 1},
        {"no rows", 4, 0, 3, 16, 0, 24},
        {"5 samples", 4, 3, 5, 16, 0, 40},
        {"no samples", 4, 3, 0, 16, 0, 24},
        {"another format code", 4, 3, 3, 24, 0, 36},
        {"narrowing into 16 bits", 4, 3, 3, 16, 1, 12},
        {"narrow flag 2", 4, 3, 3, 8, 2, 12},
        {"row length under a row", 4, 3, 3, 16, 0, 23},
        {"file past 4 GiB", 65535, 65535, 3, 8, 0, 196605},  // pixels never read
    };
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFileInfo info = geometry(c.width, c.height, c.spp, c.code);
        info.words[7] = c.narrow;
        const std::string out = path("s.tif");
        EXPECT_EQ(write(px.data(), info, c.rowLength, out), -5);
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

TEST_F(Buf2Tif, AFailureLeavesAnExistingFileAsItWas) {
    const std::vector<uint16_t> px = ramp16(4, 3, 3);
    const std::string out = path("keep.tif");
    ASSERT_EQ(write(px.data(), geometry(4, 3, 3, 16), 24, out), 3);
    const Bytes before = tifftest::read_file(out);
    {
        // Failing allocation number 1 makes the write fail with -1 after the target exists. The
        // checks below require the old file's bytes to be intact and no other file to remain.
        ScopedWorkAllocFailure fail(1);  // the metadata block
        EXPECT_EQ(write(px.data(), geometry(4, 3, 3, 16), 24, out, nullptr, nullptr, nullptr), -1);
    }
    EXPECT_EQ(tifftest::read_file(out), before);
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir_))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"keep.tif"});
}

namespace {

// A base photo with every block the saver embeds.
struct Photo {
    ExifBuf exif{};
    GpsBuf gps{};
    Bytes icc;
    Bytes iptc;
    MethodSettings settings{};
};

Photo sample_photo() {
    Photo p;
    std::strcpy(p.exif.model, "FinePix2400Zoom");
    std::strcpy(p.exif.date, "2024:05:17 10:30:00");
    std::strcpy(p.exif.lens, "XF 16mm");
    int32_t* w = p.exif.words;
    // The word pairs are rationals. 100/16000 is an exposure time that the writer reduces to
    // 1/160, and 350/100 reads as FNumber 3.5 in exiftool. Words 10 and 11 go to the focal-length
    // tag.
    w[0] = 100, w[1] = 16000;
    w[2] = 350, w[3] = 100;
    w[5] = 200;
    w[10] = 600, w[11] = 100;
    const int32_t g[20] = {48, 1, 51,   1,  2460, 100, 2,  1, 21, 1,
                           30, 1, 3500, 10, 10,   1,   30, 1, 5,  1};
    std::memcpy(p.gps.words, g, sizeof g);
    p.gps.latitudeRef = 'N';
    p.gps.longitudeRef = 'E';
    std::strcpy(p.gps.date, "2024:05:17");
    p.icc = lvtest::build_icc({});
    p.iptc = lvtest::iptc_block({"sea", "beach"});
    def_param(1, &p.settings);
    // Slot 1 is set to 42, which exiftool must report as Strength=42.0.
    p.settings[1] = 42;
    return p;
}

int write_photo(const Photo& p, const std::string& out, int w = 40, int h = 30) {
    const std::vector<uint16_t> px = ramp16(w, h, 3);
    ImageFileInfo info = geometry(w, h, 3, 16);
    info.words[6] = int(p.icc.size());
    // Orientation 6 is read back as Exif word 20, and method 1 with p.settings selects the XMP
    // settings block.
    info.words[10] = 6;
    return write(px.data(), info, w * 6, out, &p.exif, &p.gps, p.icc.data(), int(p.iptc.size()),
                 p.iptc.data(), 1, &p.settings);
}

// What the step-1 controller would learn from the written file, compared with the photo.
void expect_round_trip(const Photo& p, const std::string& out, int w, int h) {
    const Bytes file = tifftest::read_file(out);
    const tifftest::Ifd ifd = main_ifd(file);
    // The stored rationals are the ExifBuf words themselves, an exposure time of the form
    // 1/n reduced to 1/n.
    ASSERT_NE(ifd.find(34665), nullptr);
    const tifftest::Ifd exif = read_ifd(file, ifd.find(34665)->value);
    const int32_t* ew = p.exif.words;
    auto pair = [](int32_t a, int32_t b) { return std::vector<int32_t>{a, b}; };
    // The exposure-time entry exists only when both of its words are positive.
    EXPECT_EQ(exif.find(33434) != nullptr, ew[0] > 0 && ew[1] > 0);
    for (auto [tag, word] : {std::pair{33434, 0}, std::pair{33437, 2}, std::pair{37386, 10}}) {
        if (const auto* e = exif.find(uint16_t(tag))) {
            int32_t num = ew[word], den = ew[word + 1];
            // Mirrors the writer's reduction: when the denominator is a multiple of the numerator,
            // 100/16000 becomes 1/160.
            if (tag == 33434 && num > 1 && den % num == 0) den /= num, num = 1;
            EXPECT_EQ(tifftest::words_at(file, *e, 2), pair(num, den)) << tag;
        }
    }

    ExifInfo info;
    ASSERT_EQ(getExifData(out.c_str(), kExifTiff, &info), 1);
    ExifBuf back{};
    GpsBuf gback{};
    metadataBufFromExifInfo(&info, &back, &gback);
    // The strnlen caps of 62, 19 and 10 allow for unterminated buffers, so the comparison stops
    // where the reader stops.
    EXPECT_EQ(std::string(back.model), std::string(p.exif.model, strnlen(p.exif.model, 62)));
    EXPECT_EQ(std::string(back.date), std::string(p.exif.date, strnlen(p.exif.date, 19)));
    // Only the low 16 bits of word 5 survive the round trip.
    EXPECT_EQ(back.words[5], ew[5] & 0xFFFF);
    EXPECT_EQ(back.words[20], 6);
    EXPECT_EQ(std::memcmp(gback.words, p.gps.words, sizeof p.gps.words), 0);
    EXPECT_EQ(gback.latitudeRef, p.gps.latitudeRef);
    EXPECT_EQ(gback.longitudeRef, p.gps.longitudeRef);
    EXPECT_STREQ(gback.date, std::string(p.gps.date, strnlen(p.gps.date, 10)).c_str());

    ImageFileInfo fi;
    // getTiffInfo returns 2 for this file. All 13 words are compared, including the size, 16 bits,
    // 3 samples, resolution 300, the ICC size, the strip byte count w × h × 6 and orientation 6.
    ASSERT_EQ(getTiffInfo(out.c_str(), &fi), 2);
    const int32_t words[13] = {w, h,         16, 3, 300, 8, int32_t(p.icc.size()),
                               h, w * h * 6, 1,  6, 1,   0};
    EXPECT_EQ(std::vector<int32_t>(fi.words, fi.words + 13),
              std::vector<int32_t>(words, words + 13));
    if (!p.icc.empty()) {
        Bytes icc(p.icc.size() + 1, 0);
        EXPECT_EQ(tif_profile(out.c_str(), icc.data(), icc.size()), int(p.icc.size()));
        EXPECT_EQ(Bytes(icc.begin(), icc.end() - 1), p.icc);
    }
    if (!p.iptc.empty()) {
        // The IPTC length is rounded up to whole longs, so 13 bytes would read back as 16.
        ASSERT_EQ(back.words[19], int((p.iptc.size() + 3) / 4 * 4));
        Bytes iptc(size_t(back.words[19]) + 1, 0);
        EXPECT_EQ(read_iptc(out.c_str(), back.words[19], back.words[18], iptc.data()),
                  back.words[19]);
        EXPECT_EQ(Bytes(iptc.begin(), iptc.begin() + p.iptc.size()), p.iptc);
    }

    ASSERT_GT(back.words[22], 0);
    // Words 22 and 21 give the XMP length and offset. The extra byte gives the packet its
    // terminating zero, and that zero is counted in the length passed to get_settings_from_xmp.
    std::vector<char> xmp(size_t(back.words[22]) + 1, 0);
    EXPECT_EQ(extract_xmp(out.c_str(), back.words[22], back.words[21], xmp.data()), 1);
    MethodSettings s{};
    EXPECT_GT(get_settings_from_xmp(1, back.words[22] + 1, xmp.data(), nullptr, &s), 0);
    EXPECT_EQ(s[1], p.settings[1]);
    // Slot 3 is compared within 1e-6 because its stored form is converted and does not read back
    // exactly.
    EXPECT_NEAR(s[3], p.settings[3], 1e-6);
}

}  // namespace

TEST_F(Buf2Tif, MetadataRoundTripsThroughTheReaders) {
    const Photo p = sample_photo();
    const std::string out = path("m.tif");
    ASSERT_EQ(write_photo(p, out), 30);
    expect_round_trip(p, out, 40, 30);
    // 40 × 30 pixels × 6 bytes is 7200 bytes of decoded pixels.
    EXPECT_EQ(libtiff_pixels(out).size(), 40u * 30 * 6);
    const tifftest::Ifd ifd = main_ifd(tifftest::read_file(out));
    EXPECT_EQ(ifd.entries.size(), 14u + 7);
    const Bytes file = tifftest::read_file(out);
    EXPECT_EQ(tifftest::text_of(file, *ifd.find(271)), "FUJIFILM");
}

TEST_F(Buf2Tif, ExiftoolReadsEveryWrittenBlock) {
    // exiftool is looked up only at this fixed path, and the test is skipped when it is missing.
    // -args -a -G1 prints one "-Group:Tag=value" line per tag, which the loop matches.
    const char* exiftool = "/usr/bin/exiftool";
    if (!fs::exists(exiftool)) GTEST_SKIP() << "exiftool is not installed";
    const Photo p = sample_photo();
    const std::string out = path("e.tif");
    ASSERT_EQ(write_photo(p, out), 30);
    const lvtest::ProgramResult r = lvtest::run_program({exiftool, "-args", "-a", "-G1", out});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* line :
         {"-IFD0:Make=FUJIFILM\n", "-IFD0:Model=FinePix2400Zoom\n", "-ExifIFD:FNumber=3.5\n",
          "-ExifIFD:DateTimeOriginal=2024:05:17 10:30:00\n", "-GPS:GPSLatitudeRef=North\n",
          "-IPTC:Keywords=sea, beach\n", "-ICC_Profile:ProfileDescription=sRGB IEC61966-2.1\n",
          "-XMP-aux:Lens=XF 16mm\n", "-XMP-lvtm:Method=Details Enhancer\n",
          "-XMP-lvtm:Strength=42.0\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
}

// Other programs flagged every saved file: libtiff warned that the tags were not sorted and
// exiftool found values at odd positions (after a maker's name of odd length).
TEST_F(Buf2Tif, SavedFilesHaveSortedEntriesAndEvenPositions) {
    const Photo p = sample_photo();  // maker "FUJIFILM": 9 bytes with its zero
    const std::string out = path("v.tif");
    // An odd pixel size puts the directory after an odd number of bytes too.
    const std::vector<uint16_t> px(3 * 5 * 3, 0x8000);
    ImageFileInfo info = geometry(5, 3, 3, 8);
    info.words[6] = int(p.icc.size());
    ASSERT_EQ(write(px.data(), info, 5 * 3, out, &p.exif, &p.gps, p.icc.data(), int(p.iptc.size()),
                    p.iptc.data(), 1, &p.settings),
              3);
    const Bytes file = tifftest::read_file(out);
    // layout_faults walks the IFDs from the header's offset and reports unsorted tags and odd
    // value positions.
    const std::vector<std::string> faults = tifftest::layout_faults(file, tifftest::le32(file, 4));
    EXPECT_TRUE(faults.empty()) << faults.front();

    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    toff_t exifAt = 0, gpsAt = 0;
    // Opening the Exif and GPS subdirectories makes libtiff check their tag order too. Any warning
    // it raises lands in libtiff_warnings.
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_GPSIFD, &gpsAt));
    EXPECT_TRUE(TIFFReadEXIFDirectory(t, exifAt));
    EXPECT_TRUE(TIFFReadGPSDirectory(t, gpsAt));
    TIFFClose(t);
    EXPECT_EQ(libtiff_warnings(), "");

    const char* exiftool = "/usr/bin/exiftool";
    if (!fs::exists(exiftool)) GTEST_SKIP() << "exiftool is not installed: not validated";
    const lvtest::ProgramResult r =
        lvtest::run_program({exiftool, "-validate", "-warning", "-a", out});
    for (const char* flagged : {"out of order", "out of sequence", "Odd offset"})
        EXPECT_EQ(r.out.find(flagged), std::string::npos) << r.out;
}

namespace {

// The blocks the step-1 controller keeps of a JPEG photo.
Photo photo_from(const std::string& jpeg) {
    Photo p;
    ExifInfo info;
    // Reads the JPEG with the program's own readers. The expected returns are 1 for Exif and 8 for
    // infojpg.
    EXPECT_EQ(getExifData(jpeg.c_str(), kExifJpeg, &info), 1);
    metadataBufFromExifInfo(&info, &p.exif, &p.gps);
    ImageFileInfo fi;
    EXPECT_EQ(infojpg(jpeg.c_str(), &fi), 8);
    if (fi.words[6] > 0) {
        p.icc.assign(size_t(fi.words[6]), 0);
        EXPECT_EQ(jpg_profile(jpeg.c_str(), p.icc.data(), p.icc.size()), fi.words[6]);
    }
    if (p.exif.words[19] > 0) {
        // One extra byte for the terminator is popped on success. On failure the block is cleared,
        // so that no IPTC is written.
        p.iptc.assign(size_t(p.exif.words[19]) + 1, 0);
        if (read_iptc(jpeg.c_str(), p.exif.words[19], p.exif.words[18], p.iptc.data()) > 0)
            p.iptc.pop_back();
        else
            p.iptc.clear();
    }
    def_param(1, &p.settings);
    return p;
}

}  // namespace

TEST_F(Buf2Tif, RealDataPhotoBlocksRoundTrip) {
    LV_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        const char* maker;
        size_t icc;
        bool iptc, gps;
    };
    // The second sample has no maker text, so the writer must leave out tag 271 altogether.
    const Case cases[] = {
        {"jpeg/metadata_cases/ExifTool.jpg", "FUJIFILM", 560, true, false},
        {"jpeg/exif_samples/gps_DSCN0010.jpg", nullptr, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Photo p = photo_from(lvtest::testdata_file(c.file).string());
        EXPECT_EQ(p.icc.size(), c.icc);
        EXPECT_EQ(!p.iptc.empty(), c.iptc);
        EXPECT_EQ(p.gps.words[1] > 0, c.gps);
        const std::string out = path("real.tif");
        // 30 is the row count of write_photo's default 40 × 30 image.
        ASSERT_EQ(write_photo(p, out), 30);
        expect_round_trip(p, out, 40, 30);
        const Bytes file = tifftest::read_file(out);
        const tifftest::Ifd ifd = main_ifd(file);
        const lv::fileio::TiffEntry* make = ifd.find(271);
        if (c.maker) {
            ASSERT_NE(make, nullptr);
            EXPECT_EQ(tifftest::text_of(file, *make), c.maker);
        } else {
            EXPECT_EQ(make, nullptr);
        }
    }
}
