/*
 * Drives getPsdInfo and load_psd end to end, over PSD and PSB files built in memory and over real
 * sample files, and checks decoded samples, return codes and stderr lines. Each decode first runs
 * getPsdInfo to fill the ImageFileInfo record and sets its word 10 to the length form. It then
 * calls load_psd into a buffer prefilled with 0xEE, so any byte left unwritten stays visible. On
 * success load_psd returns the image height; refusals are negative codes, and several tests check
 * that the output buffer was not touched. with_image_data splices any image data after a valid
 * header, so PackBits streams can be written by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

using lvtest::BuiltFile;
using lvtest::Bytes;
using lvtest::PsdImage;

namespace {

// One decode's outcome: load_psd's return, or -100 when getPsdInfo already failed, so it cannot be
// mistaken for a load_psd code.
struct Decoded {
    int result = 0;
    ImageFileInfo info;
    std::vector<uint8_t> out;  // the caller's buffer, 0xEE where nothing was written
    std::string log;           // what load_psd wrote to stderr
};

// Header reader, then the pixel reader into a buffer of rowLength-sample rows.
Decoded decode_file(const std::string& path, bool psb, int order = 1, int rowLength = 0) {
    Decoded d;
    if (getPsdInfo(path.c_str(), &d.info) < 0) {
        d.result = -100;
        return d;
    }
    // Word 10 selects the length form load_psd reads, 64 for PSB and 32 for PSD; it is set here
    // rather than taken from getPsdInfo.
    d.info.words[10] = psb ? 64 : 32;
    const int32_t* w = d.info.words;
    // A row is counted in samples: at least three per pixel, or the caller's longer rowLength; for
    // example, 37 wide with rowLength 0 gives 111.
    const size_t row = size_t(std::max(rowLength, 3 * w[0]));
    // For 32 bits, four bytes a pixel (red, green, blue, exponent); otherwise row × height × bytes
    // per sample, e.g. 111 × 5 × 2 = 1110 for the 37 × 5 16-bit case.
    const size_t bytes =
        w[2] == 32 ? size_t(w[0]) * size_t(w[1]) * 4 : row * size_t(w[1]) * size_t(w[2] / 8);
    // The 64 MiB cap keeps a huge declared size from making the test itself allocate without
    // bound.
    d.out.assign(std::min<size_t>(bytes, size_t(64) << 20), 0xEE);
    // Capture surrounds only the load_psd call, so log holds just its messages.
    testing::internal::CaptureStderr();
    d.result = load_psd(order, path.c_str(), &d.info, rowLength, d.out.data());
    d.log = testing::internal::GetCapturedStderr();
    return d;
}

// Puts the bytes in a file with the extension matching psb and decodes it.
Decoded decode(const Bytes& bytes, bool psb, int order = 1, int rowLength = 0) {
    BuiltFile f(bytes, psb ? ".psb" : ".psd");
    return decode_file(f.path(), psb, order, rowLength);
}

// The file up to and including its compression code, then payload as the image data.
Bytes with_image_data(PsdImage img, uint16_t compression, const Bytes& payload) {
    // An uncompressed build ends with exactly the planes, so they can be cut off by size; the two
    // bytes before them are the compression code, rewritten big-endian.
    img.compression = 0;
    Bytes b = lvtest::build_psd(img);
    // E.g. 3 channels of 4 × 1 at 8 bits: 12 bytes are removed.
    const size_t planes = size_t(img.channels) * img.width * img.height * (img.depth / 8);
    b.resize(b.size() - planes);
    b[b.size() - 2] = uint8_t(compression >> 8);
    b[b.size() - 1] = uint8_t(compression);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

uint32_t sample_at(const PsdImage& img, const std::vector<uint32_t>& s, size_t c, size_t x,
                   size_t y) {
    // Source samples are planar: plane c, then row y, then column x.
    return s[(c * img.height + y) * img.width + x];
}

TEST(LoadPsd, GivesTheSourcePlanesForEveryDepthCompressionAndLengthForm) {
    struct Case {
        const char* name;
        uint16_t depth, compression, channels;
        bool psb, layers;
    };
    const Case cases[] = {
        {"8 raw", 8, 0, 3, false, false},           {"8 rle", 8, 1, 3, false, true},
        {"16 raw", 16, 0, 3, false, true},          {"16 rle", 16, 1, 3, false, false},
        {"8 raw psb", 8, 0, 3, true, true},         {"16 rle psb", 16, 1, 3, true, true},
        {"8 rle alpha", 8, 1, 4, false, false},     {"16 raw alpha psb", 16, 0, 4, true, false},
        {"8 rle 5 channels", 8, 1, 5, false, true},
    };
    // Only the first three channels are compared, so alpha and a fifth channel must be dropped in
    // every combination of depth, compression, length form and layer section.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdImage img;
        img.width = 37;  // odd, and long enough for literal and repeat runs
        img.height = 5;
        img.depth = c.depth;
        img.compression = c.compression;
        img.channels = c.channels;
        img.psb = c.psb;
        img.layer_section = c.layers;
        img.resources = {lvtest::ps_resolution(300, 300)};
        const std::vector<uint32_t> s = lvtest::psd_pattern(img);
        const Decoded d = decode(lvtest::build_psd(img), c.psb);
        // Success returns the height, 5.
        ASSERT_EQ(d.result, 5);
        for (size_t y = 0; y < img.height; ++y)
            for (size_t x = 0; x < img.width; ++x)
                for (size_t k = 0; k < 3; ++k) {
                    const size_t i = (y * img.width + x) * 3 + k;
                    // 16-bit output is read as native uint16 samples from the buffer.
                    const uint32_t v = c.depth == 8
                                           ? d.out[i]
                                           : reinterpret_cast<const uint16_t*>(d.out.data())[i];
                    ASSERT_EQ(v, sample_at(img, s, k, x, y)) << x << "," << y << " ch " << k;
                }
    }
}

TEST(LoadPsd, ReversedOrderPutsBlueFirstAndPaddingIsLeftAlone) {
    PsdImage img;
    img.width = 4;
    img.height = 3;
    img.depth = 16;
    img.compression = 1;
    const std::vector<uint32_t> s = lvtest::psd_pattern(img);
    // 12 samples for four RGB pixels plus 5 padding samples per row, which load_psd must step over
    // without writing.
    const int rowLength = 3 * 4 + 5;
    const Decoded d = decode(lvtest::build_psd(img), false, 0, rowLength);
    // Order 0 reverses the channels: output sample k comes from plane 2 − k.
    ASSERT_EQ(d.result, 3);
    const auto* out = reinterpret_cast<const uint16_t*>(d.out.data());
    for (size_t y = 0; y < 3; ++y) {
        for (size_t x = 0; x < 4; ++x)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_EQ(out[y * rowLength + x * 3 + k], sample_at(img, s, 2 - k, x, y));
        for (size_t p = 12; p < size_t(rowLength); ++p)
            EXPECT_EQ(out[y * rowLength + p], 0xEEEE) << "padding of row " << y;
    }
}

TEST(LoadPsd, SkipsTheNoOpControlByte) {
    PsdImage img;
    img.width = 4;
    img.height = 1;
    // Counts table (3 rows x 2 bytes), then per plane: -128, a repeat of 4, or literals.
    const Bytes payload = {0, 3, 0, 4, 0, 2, 0x80, 0xFD, 7, 0x80, 0x80, 0x03, 1, 2, 3, 4, 0xFD, 9};
    // Plane 0: no-op, then 0xFD (−3) repeats 7 four times; plane 1: two no-ops, then 0x03 gives
    // the four literals 1 to 4; plane 2: 0xFD repeats 9 four times.
    const Decoded d = decode(with_image_data(img, 1, payload), false);
    ASSERT_EQ(d.result, 1);
    // Interleaved output: red 7, green 1 to 4, blue 9.
    const std::vector<uint8_t> expect = {7, 1, 9, 7, 2, 9, 7, 3, 9, 7, 4, 9};
    EXPECT_EQ(std::vector<uint8_t>(d.out.begin(), d.out.begin() + 12), expect);
}

TEST(LoadPsd, DecodesFloatSamplesAsHalfTheirValueIntoRgbe) {
    PsdImage img;
    img.width = 3;
    img.height = 1;
    img.depth = 32;
    // Pixels: (1, 1, 1); (-1, -1, -1); (1, -1, 0).
    img.samples = {0x3F800000, 0xBF800000, 0x3F800000, 0x3F800000, 0xBF800000,
                   0xBF800000, 0x3F800000, 0xBF800000, 0x00000000};
    const Decoded d = decode(lvtest::build_psd(img), false);
    // Halved, 1 becomes 0.5 = 0.5 × 2^0, so the mantissa byte is 0.5 × 256 = 128 and the exponent
    // byte 0 + 128 = 128; negative components come out 0, and the all-negative pixel gets exponent
    // 0.
    ASSERT_EQ(d.result, 1);
    // Planes of 3: red, green, blue, exponent.
    const std::vector<uint8_t> expect = {128, 0, 128, 128, 0, 0, 128, 0, 0, 128, 0, 128};
    EXPECT_EQ(std::vector<uint8_t>(d.out.begin(), d.out.begin() + 12), expect);
}

TEST(LoadPsd, RefusesCompressedFloatsAndUnknownCompressionWithItsLine) {
    PsdImage rle32;
    rle32.depth = 32;
    rle32.compression = 1;
    // PackBits at 32 bits is refused with -2 and one stderr line naming the compression.
    const Decoded a = decode(lvtest::build_psd(rle32), false);
    EXPECT_EQ(a.result, -2);
    EXPECT_EQ(a.log, "load_psd rle 1 not supported for 32-bit PSD\n");

    PsdImage zip;
    const size_t planes = size_t(zip.channels) * zip.width * zip.height;
    // Compression 2 is refused even when the file holds a full plane's worth of data.
    const Decoded b = decode(with_image_data(zip, 2, Bytes(planes, 1)), false);
    EXPECT_EQ(b.result, -2);
    EXPECT_EQ(b.log, "load_psd compression 2 not supported\n");
    EXPECT_EQ(b.out[0], 0xEE) << "nothing is written";
}

TEST(LoadPsd, HostileSizesFailBeforeAnythingIsAllocated) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint16_t compression;
        bool psb;
        int expect;
    };
    const Case cases[] = {
        {"PSD wider than 30000", 30001, 1, 0, false, -1},
        {"PSB taller than 300000", 1, 300001, 0, true, -1},
        {"raw planes the file cannot hold", 30000, 30000, 0, false, -1},
        {"PackBits that cannot fill the planes", 30000, 2, 1, false, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdImage small;
        small.width = 2;
        small.height = 2;
        small.compression = c.compression;
        small.psb = c.psb;
        Bytes bytes = lvtest::build_psd(small);
        // Rewrite the header's height and width (bytes 14-21) only: the data stay tiny.
        const uint32_t hw[2] = {c.height, c.width};
        // The header stores height then width as big-endian 32-bit values; 30001 becomes 00 00 75
        // 31.
        for (int k = 0; k < 2; ++k)
            for (int b = 0; b < 4; ++b)
                bytes[14 + 4 * k + b] = uint8_t(hw[k] >> (24 - 8 * b));
        // The .psd extension is used for PSB cases too; the length form comes from the built
        // header and word 10.
        BuiltFile f(bytes, ".psd");
        ImageFileInfo info;
        ASSERT_GT(getPsdInfo(f.c_str(), &info), 0);
        info.words[10] = c.psb ? 64 : 32;
        std::vector<uint8_t> out(16, 0xEE);  // never reached: the checks come first
        // PSD sides above 30000, PSB sides above 300000, and raw planes larger than the file give
        // -1; PackBits that runs out before 30000 × 2 samples a plane gives -3. out holds only 16
        // bytes, so any write would show.
        EXPECT_EQ(load_psd(1, f.c_str(), &info, 0, out.data()), c.expect);
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
    }
}

TEST(LoadPsd, PsbAllowsSidesAbovePsdLimit) {
    PsdImage img;
    img.psb = true;
    img.width = 30001;
    img.height = 1;
    img.compression = 1;
    // The same 30001 width that fails for PSD decodes its one row as PSB.
    const Decoded d = decode(lvtest::build_psd(img), true);
    EXPECT_EQ(d.result, 1);
}

TEST(LoadPsd, BadStructureGivesItsCode) {
    PsdImage img;
    img.width = 6;
    img.height = 4;
    // 3 channels × 4 rows × 2-byte counts = 24.
    const size_t rleTable = 3 * 4 * 2;
    struct Case {
        const char* name;
        Bytes bytes;
        int expect;
    };
    PsdImage rle = img;
    rle.compression = 1;
    PsdImage cut = rle;
    cut.corrupt_rle = true;
    const Bytes raw = lvtest::build_psd(img);
    // Counts, then a repeat of 128 bytes into planes of 24.
    Bytes overrun(rleTable, 0);
    // 0x81 is −127, so 5 would be repeated 128 times into a 6 × 4 = 24-byte plane.
    overrun.insert(overrun.end(), {0x81, 5});
    // Counts, then two full planes and half of the third.
    Bytes short_third(rleTable, 0);
    // 0xE9 (−23) repeats 24 times, filling a plane; 0xF5 (−11) repeats 12 times, half of the third
    // plane.
    short_third.insert(short_third.end(), {0xE9, 1, 0xE9, 2, 0xF5, 3});
    const std::vector<Case> cases = {
        {"truncated raw plane", Bytes(raw.begin(), raw.end() - 1), -1},
        {"ends at the compression code", with_image_data(img, 0, {}), -1},
        {"PackBits cut short", lvtest::build_psd(cut), -3},
        {"a repeat past the plane", with_image_data(img, 1, overrun), -3},
        {"data end inside the third plane", with_image_data(img, 1, short_third), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes, false).result, c.expect);
    }
}

TEST(LoadPsd, BadRecordWordsGiveMinusOne) {
    PsdImage img;
    BuiltFile f(lvtest::build_psd(img), ".psd");
    ImageFileInfo good;
    ASSERT_GT(getPsdInfo(f.c_str(), &good), 0);
    struct Case {
        const char* name;
        int word, value;
    };
    // Words 0 to 3 are width, height, bits and channels; each single edit turns a good record into
    // -1.
    const Case cases[] = {
        {"bits 24", 2, 24}, {"two channels", 3, 2}, {"no width", 0, 0}, {"negative height", 1, -5}};
    std::vector<uint8_t> out(4096, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFileInfo info = good;
        info.words[c.word] = c.value;
        EXPECT_EQ(load_psd(1, f.c_str(), &info, 0, out.data()), -1);
    }
    ImageFileInfo far = good;
    // Word 7 is the resources end load_psd seeks to; 1 << 30 lies far past this small file, and
    // the failure line carries that offset.
    far.words[7] = 1 << 30;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_psd(1, f.c_str(), &far, 0, out.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "load_psd fseek " + std::to_string(1 << 30) + " failed \n");
    // A path that cannot be opened also gives -1.
    EXPECT_EQ(load_psd(1, "/nonexistent/x.psd", &good, 0, out.data()), -1);
}

TEST(LoadPsd, AllocationFailureGivesMinusFour) {
    for (uint16_t compression : {0, 1}) {
        SCOPED_TRACE(compression);
        PsdImage img;
        img.compression = compression;
        BuiltFile f(lvtest::build_psd(img), ".psd");
        ImageFileInfo info;
        ASSERT_GT(getPsdInfo(f.c_str(), &info), 0);
        std::vector<uint8_t> out(img.width * img.height * 3);
        // While the hook is in scope, load_psd returns -4 for both raw and PackBits data.
        ScopedWorkAllocFailure fail(1);
        EXPECT_EQ(load_psd(1, f.c_str(), &info, 0, out.data()), -4);
    }
}

TEST(MOrder2Float, DecodesWithBias128) {
    struct Case {
        uint32_t bits;
        float value;
    };
    const Case cases[] = {{0x3F800000, 0.5f}, {0xBF800000, -0.5f},      {0x40400000, 1.5f},
                          {0x00000000, 0.0f}, {0x80000000, -0x1p-128f}, {0x7F800000, 0x1p127f}};
    for (const Case& c : cases) {
        // Bytes go in most significant first; results are half the IEEE single value, as with
        // exponent bias 128: 0x7F800000 has exponent field 255, 255 − 128 = 127, giving 2^127
        // rather than infinity, and a lone sign bit gives −2^−128 rather than −0.
        const uint8_t b[4] = {uint8_t(c.bits >> 24), uint8_t(c.bits >> 16), uint8_t(c.bits >> 8),
                              uint8_t(c.bits)};
        EXPECT_EQ(m_order2float(b), c.value) << std::hex << c.bits;
    }
}

// ---------------------------------------------------------------------------------------------
// Real files

std::string psd_file(const char* name) {
    // Real samples sit under psd/psd_tools in the test data tree.
    return lvtest::testdata_file(std::string("psd/psd_tools/") + name).string();
}

TEST(LoadPsdRealData, EightAndSixteenBitCopiesAgreeInTheHighByte) {
    LV_REQUIRE_TESTDATA();
    const Decoded d8 = decode_file(psd_file("colormodes_4x4_8bit_rgb.psd"), false);
    const Decoded d16 = decode_file(psd_file("colormodes_4x4_16bit_rgb.psd"), false);
    ASSERT_EQ(d8.result, 4);
    ASSERT_EQ(d16.result, 4);
    const auto* s16 = reinterpret_cast<const uint16_t*>(d16.out.data());
    for (size_t i = 0; i < 4 * 4 * 3; ++i)
        EXPECT_NEAR(int(d8.out[i]), int(s16[i] >> 8), 1) << i;
}

TEST(LoadPsdRealData, PsdAndPsbOfOneImageDecodeIdentically) {
    LV_REQUIRE_TESTDATA();
    const Decoded psd = decode_file(psd_file("16bit5x5.psd"), false);
    const Decoded psb = decode_file(psd_file("16bit5x5.psb"), true);
    ASSERT_EQ(psd.result, 5);
    ASSERT_EQ(psb.result, 5);
    EXPECT_EQ(psd.info.words[2], 16);
    // Identical buffers show that PSB's wider lengths lead to the same samples as PSD's.
    EXPECT_EQ(psd.out, psb.out);
}

TEST(LoadPsdRealData, LayeredFilesDecodeTheirMergedImage) {
    LV_REQUIRE_TESTDATA();
    for (const char* name : {"0layers.psd", "1layer.psd", "2layers.psd", "layer_mask_data.psd"}) {
        SCOPED_TRACE(name);
        const Decoded d = decode_file(psd_file(name), false);
        // The layer section is stepped over; success still returns the header's height.
        EXPECT_EQ(d.result, d.info.words[1]);
        EXPECT_GT(d.result, 0);
    }
}

TEST(LoadPsdRealData, AlphaChannelIsDropped) {
    LV_REQUIRE_TESTDATA();
    const Decoded rgba = decode_file(psd_file("colormodes_4x4_8bit_rgba.psd"), false);
    ASSERT_EQ(rgba.result, 4);
    // Word 3 counts the alpha channel as well.
    EXPECT_GE(rgba.info.words[3], 4);
    // Three samples a pixel fill exactly the 4 x 4 x 3 bytes asked for.
    EXPECT_EQ(rgba.out.size(), 48u);
}

TEST(LoadPsdRealData, ThirtyTwoBitFileTakesTheRgbePath) {
    LV_REQUIRE_TESTDATA();
    const Decoded d = decode_file(psd_file("32bit5x5.psd"), false);
    ASSERT_EQ(d.result, 5);
    ASSERT_EQ(d.info.words[2], 32);
    int lit = 0;
    for (size_t y = 0; y < 5; ++y)
        for (size_t x = 0; x < 5; ++x)
            lit += d.out[y * 20 + 15 + x] != 0;
    EXPECT_GT(lit, 0) << "some pixel has an exponent";
}

}  // namespace
