/*
 * Tests the raw converter and the rules beside it, using DNGs built in memory and, where test data
 * is present, real camera files. Every conversion goes through convert(). It probes the file with
 * get_raw_info, sizes a buffer from the resulting RawInfo with raw_buffer_bytes, and then calls
 * raw_convert into that buffer. The buffer is prefilled with kUntouched, so any word the converter
 * did not write still shows the pattern. The tests check sizes, row strides and sample order, the
 * choice of type and curve, colour temperature, the highlight ratio, and that failures return
 * negative codes and write nothing. The sRGB curve and the kelvin-to-XYZ helper are also tested on
 * their own.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include "imaging/fileio/fileio.h"
#include "imaging/fileio/raw_rules.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

namespace {

using namespace lv::fileio;
using lvtest::BuiltFile;
using lvtest::DngSpec;

// Both bytes of this fill word are 0xA5, so byte-level checks such as the preview test compare
// against 0xA5.
constexpr uint16_t kUntouched = 0xA5A5;

// Everything one probe-and-convert run produced: the probe's return, the converter's return, the
// RawInfo that was used (probed or given), and the output buffer.
struct Conversion {
    int probe = 0;
    int result = 0;
    RawInfo ri;
    std::vector<uint16_t> buf;  // exactly the size the probe asks for
    // True only when every word still holds the fill, that is, when the converter wrote nothing at
    // all.
    bool untouched() const {
        for (uint16_t v : buf)
            if (v != kUntouched) return false;
        return true;
    }
    // A byte view of the buffer, for 8-bit outputs such as preview type 2.
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(buf.data()); }
};

// Probes, then converts into a buffer of the size the probe's words ask for, filled with a
// pattern so that untouched samples show.
Conversion convert(const std::string& path, RawConvertOptions options = {}, int rowStride = 0,
                   int bgr = 0, const RawInfo* given = nullptr) {
    Conversion c;
    OutColorSpaceInfo cs;
    c.probe = get_raw_info(path.c_str(), &cs, &c.ri);
    // A given RawInfo replaces the probed one, so a test can claim sizes the file does not have:
    // an 8x8 image that makes the buffer too small, or a sensor size for a file the probe refuses.
    if (given) c.ri = *given;
    // raw_buffer_bytes counts bytes, so it is halved to get 16-bit words.
    c.buf.assign(raw_buffer_bytes(&c.ri) / 2, kUntouched);
    // A refused probe can report no size at all; a 16-word buffer still gives the converter a
    // valid pointer and gives untouched() something to check.
    if (c.buf.empty()) c.buf.assign(16, kUntouched);
    c.result = raw_convert(0, path.c_str(), &options, &c.ri, rowStride, bgr, c.buf.data());
    return c;
}

// Fills the first four option words in this order: type, output space, kelvin, highlight mode;
// zero is the default for the last three.
RawConvertOptions options(int type, int space = 0, int kelvin = 0, int highlight = 0) {
    RawConvertOptions o;
    o.words[0] = type;
    o.words[1] = space;
    o.words[2] = kelvin;
    o.words[3] = highlight;
    return o;
}

// A DNG whose camera space is linear sRGB: the converter's output is then the curve of the
// scaled raw values.
DngSpec linear_srgb_dng() {
    DngSpec spec;
    spec.linear_raw = true;
    // The matrix entries are numerator/denominator pairs, so 32405/10000 stands for 3.2405.
    spec.color_matrix = {{{32405, 10000},
                          {-15371, 10000},
                          {-4985, 10000},
                          {-9693, 10000},
                          {18760, 10000},
                          {416, 10000},
                          {557, 10000},
                          {-2040, 10000},
                          {10572, 10000}}};
    // The neutral is one on all three channels, which is why the test below expects all three
    // samples of a grey patch to share the same value.
    spec.as_shot_neutral = {{{1, 1}, {1, 1}, {1, 1}}};
    return spec;
}

TEST(RawConvert, LinearSrgbPatchesFollowTheCurve) {
    const DngSpec spec = linear_srgb_dng();
    BuiltFile f(lvtest::build_dng(spec), ".dng");
    const Conversion c = convert(f.path());
    // The probe returns 16 on success, and the converter returns the number of rows it wrote.
    ASSERT_EQ(c.probe, 16);
    ASSERT_EQ(c.result, int(spec.height));
    ASSERT_EQ(c.ri.words[0], int(spec.width));
    ASSERT_EQ(c.ri.words[1], int(spec.height));
    std::vector<uint16_t> curve(65536);
    srgb_curve(curve.data(), 0);
    const auto levels = lvtest::dng_patch_levels(spec);
    const int W = c.ri.words[0], H = c.ri.words[1];
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        // The patch level is scaled from the white level onto 0..65535, clamped, and then looked
        // up in the type-0 curve. For example, a level of half the white level gives 32767.5,
        // which becomes index 32767.
        const double linear = std::min(65535.0, levels[p] * 65535.0 / spec.white_level);
        const double expected = curve[size_t(linear)];
        // The patch's interior, away from its edges.
        const int x0 = (p & 1) ? W / 2 + 4 : 4, y0 = (p & 2) ? H / 2 + 4 : 4;
        for (int y = y0; y < y0 + H / 2 - 8; ++y)
            for (int x = x0; x < x0 + W / 2 - 8; ++x)
                for (int s = 0; s < 3; ++s)
                    ASSERT_NEAR(c.buf[size_t(y) * 3 * W + 3 * x + s], expected, 0.02 * expected)
                        << "x " << x << " y " << y << " sample " << s;
    }
}

TEST(RawConvert, PreviewWritesPackedRowsOfTheProbeSize) {
    BuiltFile f(lvtest::build_dng({}), ".dng");
    // Type 2 is the preview.
    const Conversion c = convert(f.path(), options(2));
    ASSERT_EQ(c.result, 16);
    EXPECT_EQ(c.ri.words[2], 3);
    EXPECT_EQ(c.ri.words[3], 16);
    const uint8_t* b = c.bytes();
    // The probe words report 3 and 16, and the preview writes 16 rows of 9 bytes (3 pixels of 3
    // bytes) packed one after another; every byte after them must still be 0xA5.
    const size_t written = 16 * 9;
    for (size_t i = written; i < c.buf.size() * 2; ++i)
        ASSERT_EQ(b[i], 0xA5) << "byte " << i;
    // The top-left patch is the darkest, the bottom-right one white.
    EXPECT_LT(b[1], b[written - 9 + 1]);
    EXPECT_EQ(b[written - 2], 255);
}

TEST(RawConvert, RowLengthsAndSampleOrder) {
    DngSpec spec;
    spec.width = 66;  // 198 samples a row: padded to 200
    BuiltFile f(lvtest::build_dng(spec), ".dng");
    const Conversion plain = convert(f.path());
    // The default DNG has 48 rows.
    ASSERT_EQ(plain.result, 48);
    const size_t row = 198;

    // A rowStride of -4 pads each row to a multiple of 4 samples, so 198 becomes 200, which the
    // probe words report in words[4].
    const Conversion padded = convert(f.path(), {}, -4);
    ASSERT_EQ(padded.result, 48);
    EXPECT_EQ(padded.ri.words[4], 200);
    // A positive rowStride is taken as the row length in samples.
    const Conversion wide = convert(f.path(), {}, 250);
    ASSERT_EQ(wide.result, 48);
    // bgr = 1 swaps samples 0 and 2 of each pixel and leaves green where it is.
    const Conversion bgr = convert(f.path(), {}, 0, 1);
    ASSERT_EQ(bgr.result, 48);
    for (size_t y = 0; y < 48; ++y) {
        for (size_t i = 0; i < row; ++i) {
            ASSERT_EQ(padded.buf[y * 200 + i], plain.buf[y * row + i]);
            ASSERT_EQ(wide.buf[y * 250 + i], plain.buf[y * row + i]);
        }
        // The two padding words at the end of each row are never written.
        EXPECT_EQ(padded.buf[y * 200 + 198], kUntouched);
        EXPECT_EQ(padded.buf[y * 200 + 199], kUntouched);
        for (size_t x = 0; x < 66; ++x) {
            ASSERT_EQ(bgr.buf[y * row + 3 * x], plain.buf[y * row + 3 * x + 2]);
            ASSERT_EQ(bgr.buf[y * row + 3 * x + 1], plain.buf[y * row + 3 * x + 1]);
            ASSERT_EQ(bgr.buf[y * row + 3 * x + 2], plain.buf[y * row + 3 * x]);
        }
    }
}

TEST(RawConvert, TypesChooseQualityAndCurve) {
    BuiltFile f(lvtest::build_dng({}), ".dng");
    const Conversion type0 = convert(f.path(), options(0));
    ASSERT_EQ(type0.result, 48);
    // Unknown types convert as type 0; 10 and 22 share bilinear interpolation and the gamma
    // curve; type 1 is linear, so darker in the mid-tones.
    EXPECT_EQ(convert(f.path(), options(99)).buf, type0.buf);
    EXPECT_EQ(convert(f.path(), options(10)).buf, convert(f.path(), options(22)).buf);
    const Conversion linear = convert(f.path(), options(1));
    ASSERT_EQ(linear.result, 48);
    // In rows of 3 * 64 samples, this index is the green sample of pixel 10 in row 10.
    EXPECT_LT(linear.buf[10 * 3 * 64 + 30 + 1], type0.buf[10 * 3 * 64 + 30 + 1]);
}

TEST(RawConvert, TemperatureOutsideTheRangeKeepsTheCameraBalance) {
    BuiltFile f(lvtest::build_dng({}), ".dng");
    const Conversion camera = convert(f.path());
    // 60000 K is outside the accepted range, as temperature_user_mul shows below, so the output
    // must match the camera balance exactly.
    const Conversion ignored = convert(f.path(), options(0, 0, 60000));
    ASSERT_EQ(ignored.result, camera.result);
    EXPECT_EQ(ignored.buf, camera.buf);
}

TEST(RawConvert, TemperatureRuleNeedsACameraResponse) {
    // A camera response of all zeros makes the rule refuse and leave mul as it was.
    const float zero[4][3] = {};
    float mul[4] = {9, 9, 9, 9};
    EXPECT_FALSE(temperature_user_mul(5000, zero, mul));
    EXPECT_EQ(mul[0], 9.0f);
    EXPECT_EQ(mul[2], 9.0f);

    const float identity[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_FALSE(temperature_user_mul(60000, identity, mul));
    EXPECT_FALSE(temperature_user_mul(0, identity, mul));
    // With an identity response, 5000 K gives multipliers of 1/X, 1, 1/Z and 1 from the kelvin's
    // XYZ, with Y equal to 1.
    ASSERT_TRUE(temperature_user_mul(5000, identity, mul));
    float xyz[3] = {};
    dclib_kelvin2XYZ(5000, xyz);
    EXPECT_FLOAT_EQ(mul[0], 1.0f / xyz[0]);
    EXPECT_FLOAT_EQ(mul[1], 1.0f);
    EXPECT_FLOAT_EQ(mul[2], 1.0f / xyz[2]);
    EXPECT_FLOAT_EQ(mul[3], 1.0f);
}

TEST(RawConvert, HighlightModeWritesTheRatioExceptForPreviewTypes) {
    BuiltFile f(lvtest::build_dng({}), ".dng");
    // Highlight mode 1 puts a ratio into words[19] whose magnitude is at least 1000; preview type
    // 22 leaves that word at 0.
    const Conversion mode100 = convert(f.path(), options(0, 0, 0, 1));
    ASSERT_EQ(mode100.result, 48);
    EXPECT_GE(std::abs(mode100.ri.words[19]), 1000);
    const Conversion type22 = convert(f.path(), options(22, 0, 0, 1));
    ASSERT_EQ(type22.result, 48);
    EXPECT_EQ(type22.ri.words[19], 0);
}

TEST(RawConvert, FailuresAreNegativeAndWriteNothing) {
    // A JPEG saved under a .dng name, so the extension alone does not decide.
    BuiltFile jpeg(lvtest::encode_jpeg({}), ".dng");
    BuiltFile dng(lvtest::build_dng({}), ".dng");
    RawInfo small;
    // The claimed size is 8x8, so the buffer is far smaller than the DNG and the converter returns
    // -100 before it writes anything.
    small.words[0] = small.words[1] = small.words[4] = small.words[5] = 8;
    struct Case {
        const char* name;
        std::string path;
        int rowStride;
        const RawInfo* given;
        int expected;  // 0: any negative code
    };
    const Case cases[] = {
        {"missing file", "/nonexistent/photo.dng", 0, &small, 0},
        {"not raw", jpeg.path(), 0, &small, 0},
        {"image larger than the buffer", dng.path(), 0, &small, -100},
        {"rows longer than the buffer", dng.path(), 400, nullptr, -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Conversion r = convert(c.path, {}, c.rowStride, 0, c.given);
        if (c.expected)
            EXPECT_EQ(r.result, c.expected);
        else
            EXPECT_LT(r.result, 0);
        // Every case must leave the buffer exactly as it was filled.
        EXPECT_TRUE(r.untouched());
    }
}

TEST(SrgbCurve, LinearAndBt709Points) {
    std::vector<uint16_t> curve(65536);
    // Type 1 is the identity curve.
    srgb_curve(curve.data(), 1);
    EXPECT_EQ(curve[32768], 32768);
    EXPECT_EQ(curve[65535], 65535);
    EXPECT_EQ(curve[0], 0);

    srgb_curve(curve.data(), 0);
    for (int i : {100, 1179, 1180, 6553, 32768, 60000}) {
        SCOPED_TRACE(i);
        const double v = i / 65535.0;
        const double e = v > 0.018 ? 1.099 * std::pow(v, 0.45) - 0.099 : 4.5 * v;
        EXPECT_NEAR(curve[size_t(i)], std::min(65535.0, e * 65536), 2.0);
    }
    EXPECT_EQ(curve[65535], 65535);
}

TEST(SrgbCurve, D2xReachesFullScaleAt64000) {
    std::vector<uint16_t> curve(65536);
    // With the "D2X" model text the curve saturates from 64000 on; "D2Xs" does not get that
    // treatment.
    srgb_curve(curve.data(), 0, "D2X");
    for (int i = 64000; i < 65536; ++i)
        ASSERT_EQ(curve[size_t(i)], 65535) << i;
    EXPECT_LT(curve[63000], 65535);
    srgb_curve(curve.data(), 0, "D2Xs");
    EXPECT_LT(curve[64000], 65535);
}

TEST(DclibKelvin2Xyz, DaylightLocus) {
    float xyz[3] = {};
    dclib_kelvin2XYZ(6504, xyz);  // close to D65
    EXPECT_NEAR(xyz[0], 0.9504, 0.005);
    // Y is normalised to 1, and 6504 K lands close to the D65 white point.
    EXPECT_FLOAT_EQ(xyz[1], 1.0f);
    EXPECT_NEAR(xyz[2], 1.0889, 0.01);
    dclib_kelvin2XYZ(10000, xyz);  // the branch above 7000 K: x 0.2788, y 0.2920
    EXPECT_NEAR(xyz[0], 0.9549, 0.002);
    EXPECT_NEAR(xyz[2], 1.4698, 0.005);
}

// --- real files ---------------------------------------------------------------------------

std::string testfile(const std::string& relative) {
    // Paths resolve under raw/ in the test data.
    return lvtest::testdata_file("raw/" + relative).string();
}

TEST(RawConvert, CanonCrwRealData) {
    LV_REQUIRE_TESTDATA();
    const std::string path = testfile("digicam_corpus/canon_powershot_g2_CRW_0304.CRW");
    const Conversion c = convert(path);
    // This CRW converts to 2312 x 1720.
    ASSERT_EQ(c.result, 1720);
    EXPECT_EQ(c.ri.words[0], 2312);
    EXPECT_EQ(c.ri.words[1], 1720);
    // A camera with a known matrix: a colour temperature changes the balance.
    const Conversion warm = convert(path, options(0, 0, 3000));
    ASSERT_EQ(warm.result, 1720);
    EXPECT_NE(warm.buf, c.buf);
}

class StrippedHeader : public testing::TestWithParam<const char*> {};

TEST_P(StrippedHeader, IsRefusedByTheProbeAndTheConverterRealData) {
    LV_REQUIRE_TESTDATA();
    const Conversion c = convert(testfile(std::string("stripped_headers/") + GetParam()));
    EXPECT_LT(c.probe, 0);
    EXPECT_LT(c.result, 0);
    EXPECT_TRUE(c.untouched());
}

INSTANTIATE_TEST_SUITE_P(Files, StrippedHeader,
                         testing::Values("CanonRaw.cr2", "CanonRaw.cr3", "CanonRaw.crw", "DNG.dng",
                                         "FujiFilm.raf", "KyoceraRaw.raw", "Minolta.mrw",
                                         "Nikon.nef", "Panasonic.rw2", "PhaseOne.iiq", "Sigma.x3f",
                                         "SigmaDP2.x3f"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             // The generator replaces every character that is not a letter or
                             // digit with an underscore, because gtest accepts only such names, so
                             // "CanonRaw.cr2" becomes CanonRaw_cr2.
                             std::string n = i.param;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A caller that converts without the probe's refusal, into a buffer of the sensor's size, gets
// the converter's own refusal and an untouched buffer, not a black picture.
TEST(RawConvert, FileWithoutImageDataIsRefusedRealData) {
    LV_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        int32_t width, height;
    };
    for (const Case& k : {Case{"stripped_headers/CanonRaw.crw", 3152, 2068},
                          Case{"stripped_headers/DNG.dng", 3516, 2328},
                          Case{"stripped_headers/Nikon.nef", 3040, 2014}}) {
        SCOPED_TRACE(k.file);
        RawInfo sized;
        // Words 0 and 4 get the width and words 1 and 5 the height, as a probe would set them, so
        // the buffer matches the sensor and only the converter's own check can refuse.
        sized.words[0] = sized.words[4] = k.width;
        sized.words[1] = sized.words[5] = k.height;
        const Conversion c = convert(testfile(k.file), {}, 0, 0, &sized);
        EXPECT_EQ(c.result, LIBRAW_DATA_ERROR);
        EXPECT_TRUE(c.untouched());
    }
}

}  // namespace
