/*
 * Checks get_raw_info on DNGs built from a DngSpec and on real camera files, then checks the
 * helpers in raw_rules one at a time. RawInfo is read both as int32 words and, through text_at, as
 * texts at byte offsets 140 (model), 204 (20-byte date) and 224 (64-byte lens); OutColorSpaceInfo
 * is checked as floats. Success is the result 16, and -1, -2 and -3 mark a missing file, a file
 * with no raw data, and a file too small for its sensor. FixedZone pins TZ to UTC around every
 * test that compares a date text.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/fileio/fileio.h"
#include "imaging/fileio/raw_rules.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

namespace {

using namespace lv::fileio;
using lvtest::BuiltFile;
using lvtest::DngSpec;

// The capture date is rendered in local time: fix the zone for the tests that read it.
class FixedZone {
  public:
    // Saves any existing TZ, then sets UTC and calls tzset so that local-time conversions during
    // the test use UTC.
    FixedZone() {
        const char* tz = std::getenv("TZ");
        if (tz) saved_ = tz, had_ = true;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~FixedZone() {
        // Puts back the saved zone, or unsets TZ if there was none, and calls tzset again so later
        // tests see the original zone.
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

const char* text_at(const RawInfo& ri, int byte) {
    // Byte offsets are measured from the start of the words array, whatever the word at that
    // position holds.
    return reinterpret_cast<const char*>(ri.words) + byte;
}

std::string date_of(const RawInfo& ri) {
    // strnlen stops at 20, so a date field without a terminating zero does not run on into the
    // lens text.
    return std::string(text_at(ri, 204), strnlen(text_at(ri, 204), 20));
}

bool all_zero(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

struct Probe {
    int result;
    RawInfo ri;
    OutColorSpaceInfo cs;
};

Probe probe(const DngSpec& spec) {
    BuiltFile f(lvtest::build_dng(spec), ".dng");
    // Value-initialised, so ri and cs start as all zeros before get_raw_info fills them.
    Probe p{};
    p.result = get_raw_info(f.c_str(), &p.cs, &p.ri);
    return p;
}

TEST(GetRawInfo, DngFixtureFillsSizesExposureAndLayout) {
    DngSpec spec;
    spec.exposure_time = {1, 100};
    const Probe p = probe(spec);
    // Words 0/1 are the output size and 4/5 the unrotated size, equal here. 1/100 s scaled by
    // 100000 gives 1000, f/8 gives 800000. Word 15 is (16 << 8) | 1 | (1 << 16), which is 69633.
    ASSERT_EQ(p.result, 16);
    const int32_t* w = p.ri.words;
    EXPECT_EQ(w[0], 64);
    EXPECT_EQ(w[1], 48);
    EXPECT_EQ(w[4], 64);
    EXPECT_EQ(w[5], 48);
    EXPECT_EQ(w[2], 3);
    EXPECT_EQ(w[3], 16);
    EXPECT_EQ(w[6], 32);
    EXPECT_EQ(w[7], 1000);    // 1/100 s
    EXPECT_EQ(w[8], 800000);  // f/8
    EXPECT_EQ(w[9], 200);
    EXPECT_EQ(w[10], 1);  // the DNG carries a colour matrix
    EXPECT_EQ(w[11], 3500000);
    EXPECT_EQ(w[15], (16 << 8) | 1 | (1 << 16));
    EXPECT_EQ(w[18], 0);
    EXPECT_STREQ(text_at(p.ri, 140), "Lumivex Fixture One");
    // The colour space code is 0, so word 0 gets 0.412453, as in OutputColourSpaces.
    EXPECT_FLOAT_EQ(p.cs.words[0], 0.412453f);
}

TEST(GetRawInfo, QuarterTurnOrientationSwapsTheOutputSizeOnly) {
    DngSpec spec;
    spec.orientation = 6;
    const Probe p = probe(spec);
    ASSERT_EQ(p.result, 16);
    // Orientation 6 swaps the output size to 48 by 64, while words 4 and 5 keep the unrotated 64
    // by 48.
    EXPECT_EQ(p.ri.words[18], 6);
    EXPECT_EQ(p.ri.words[0], 48);
    EXPECT_EQ(p.ri.words[1], 64);
    EXPECT_EQ(p.ri.words[4], 64);
    EXPECT_EQ(p.ri.words[5], 48);
}

TEST(GetRawInfo, FocalPlaneTagsComeFromTheImageDirectoryOnly) {
    struct Case {
        const char* name;
        bool in_exif;
        int32_t w12, w13, w14;
    };
    // Focal-plane tags in IFD0 fill words 12 to 14 with 52, 400000000 and 3; the same tags only in
    // the EXIF directory leave all three zero.
    const Case cases[] = {
        {"in IFD0", false, 52, 400000000, 3},
        {"only in the EXIF directory", true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngSpec spec;
        spec.focal_tags_in_exif = c.in_exif;
        const Probe p = probe(spec);
        ASSERT_EQ(p.result, 16);
        EXPECT_EQ(p.ri.words[12], c.w12);
        EXPECT_EQ(p.ri.words[13], c.w13);
        EXPECT_EQ(p.ri.words[14], c.w14);
    }
}

TEST(GetRawInfo, LensComesFromTheMakerNoteOfCanonCamerasOnly) {
    const std::string lens = "EF50mm f/1.8 STM";
    struct Case {
        const char* make;
        bool expect_lens;
    };
    for (const Case& c : {Case{"Canon", true}, Case{"Lumivex", false}}) {
        SCOPED_TRACE(c.make);
        DngSpec spec;
        spec.make = c.make;
        spec.maker_note = true;
        spec.lens_model = lens;
        const Probe p = probe(spec);
        ASSERT_EQ(p.result, 16);
        // The lens text at byte 224 is read only when the make is Canon; for any other make all 64
        // bytes stay zero.
        if (c.expect_lens)
            EXPECT_EQ(std::string(text_at(p.ri, 224)), lens);
        else
            EXPECT_TRUE(all_zero(text_at(p.ri, 224), 64));
    }
}

TEST(GetRawInfo, DateIsTheExifTextAndZerosWithoutOne) {
    FixedZone utc;
    DngSpec spec;
    spec.date = "2024:12:05 07:08:09";
    Probe p = probe(spec);
    ASSERT_EQ(p.result, 16);
    EXPECT_EQ(date_of(p.ri), "2024:12:05 07:08:09");
    // The date has 19 characters, so byte 19 of the 20-byte field must hold the terminating zero.
    EXPECT_EQ(text_at(p.ri, 204)[19], 0);

    // The same spec without a date: every byte of the date field must then be zero.
    spec.date.clear();
    p = probe(spec);
    ASSERT_EQ(p.result, 16);
    EXPECT_TRUE(all_zero(text_at(p.ri, 204), 20));
}

TEST(GetRawInfo, MissingFileWritesNothing) {
    RawInfo ri;
    OutColorSpaceInfo cs;
    cs.words[0] = 2;
    EXPECT_EQ(get_raw_info("/nonexistent/photo.dng", &cs, &ri), -1);
    EXPECT_TRUE(all_zero(reinterpret_cast<const char*>(ri.words), sizeof ri.words));
    // The colour space code set by the caller survives the failure untouched; the other eleven
    // floats stay at zero.
    EXPECT_EQ(cs.words[0], 2.0f);
    for (int i = 1; i < 12; ++i)
        EXPECT_EQ(cs.words[i], 0.0f);
}

TEST(GetRawInfo, JpegNamedAsRawGivesMinusTwoWithOnlyTheLayoutWord) {
    BuiltFile f(lvtest::encode_jpeg({}), ".dng");
    RawInfo ri;
    OutColorSpaceInfo cs;
    EXPECT_EQ(get_raw_info(f.c_str(), &cs, &ri), -2);
    // Only the layout word 15 may be written for a file that is not raw; every other word and
    // every colour float stays zero.
    for (int i = 0; i < 72; ++i)
        if (i != 15) {
            EXPECT_EQ(ri.words[i], 0) << "word " << i;
        }
    for (float v : cs.words)
        EXPECT_EQ(v, 0.0f);
}

// --- the probe's rules --------------------------------------------------------------------

TEST(RawRules, OrientationCodesAndSwaps) {
    struct Case {
        int flip, code;
        bool swap;
    };
    // Degree values 90, 270, 180 and -90 map to codes 6, 5, 3 and 5; 450 acts as 90. Codes 0, 1,
    // 3, 5 and 6 pass through unchanged, and only 5 and 6 swap width and height.
    const Case cases[] = {{90, 6, true},  {270, 5, true}, {180, 3, false}, {-90, 5, true},
                          {5, 5, true},   {6, 6, true},   {3, 3, false},   {0, 0, false},
                          {450, 6, true}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flip);
        const RawOrientation o = raw_orientation(c.flip);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.swap, c.swap);
    }
}

TEST(RawRules, FujiFortyFiveDegreeGeometry) {
    int32_t W = 0, H = 0;
    // A 2048 by 3000 sensor gives an output of 2894 by 1347.
    fuji_geometry(2048, 3000, &W, &H);
    EXPECT_EQ(W, 2894);
    EXPECT_EQ(H, 1347);
}

TEST(RawRules, PixelAspectStretchesFromTheUnrotatedSize) {
    struct Case {
        double aspect;
        int32_t w0, w1;
    };
    // The words start swapped (a quarter turn); the stretch still uses w = 100, h = 50.
    const Case cases[] = {{2.0, 200, 100}, {0.5, 50, 100}, {1.0, 50, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        int32_t words[2] = {50, 100};
        // With aspect 2 the words become 200 and 100, with 0.5 they become 50 and 100; with aspect
        // 1 the swapped 50 and 100 are left as they were.
        apply_pixel_aspect(c.aspect, 100, 50, words);
        EXPECT_EQ(words[0], c.w0);
        EXPECT_EQ(words[1], c.w1);
    }
}

TEST(RawRules, FortyFiveRuleIsAPrefixMatch) {
    // The 45 result comes from a prefix match on the model name, and it holds whether or not the
    // flag is set; other models give 1 with the flag and 0 without.
    EXPECT_EQ(matrix_flag_word("Phase One P 45x", true), 45);
    EXPECT_EQ(matrix_flag_word("Canon EOS-1DS Mark II", false), 45);
    EXPECT_EQ(matrix_flag_word("Phase One P40", true), 1);
    EXPECT_EQ(matrix_flag_word("Phase One P40", false), 0);
}

TEST(RawRules, OutputColourSpaces) {
    struct Case {
        float code;
        float w0, w4, w8, w9, w11;
    };
    // Codes 0 and -3 give the same matrix; 0.5 keeps its own value in word 0 but takes code 0's
    // other words; 1 and 4 match each other; 3 keeps 3.0 and zeroes word 4. Word 10 is 1 in every
    // case.
    const Case cases[] = {
        {0, 0.412453f, 0.715160f, 0.950227f, 0.9504f, 1.08896f},
        {-3, 0.412453f, 0.715160f, 0.950227f, 0.9504f, 1.08896f},
        {0.5f, 0.5f, 0.715160f, 0.950227f, 0.9504f, 1.08896f},
        {1, 0.5767f, 0.627355f, 0.991248f, 0.9504f, 1.08896f},
        {2, 0.797675f, 0.711874f, 0.82521f, 0.9643f, 0.8251f},
        {3, 3.0f, 0.0f, 0.950227f, 0.9504f, 1.08896f},
        {4, 0.5767f, 0.627355f, 0.991248f, 0.9504f, 1.08896f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        OutColorSpaceInfo cs;
        cs.words[0] = c.code;
        fill_out_color_space(&cs);
        EXPECT_FLOAT_EQ(cs.words[0], c.w0);
        EXPECT_FLOAT_EQ(cs.words[4], c.w4);
        EXPECT_FLOAT_EQ(cs.words[8], c.w8);
        EXPECT_FLOAT_EQ(cs.words[9], c.w9);
        EXPECT_FLOAT_EQ(cs.words[10], 1.0f);
        EXPECT_FLOAT_EQ(cs.words[11], c.w11);
    }
}

TEST(RawRules, DateTextPadsDaysAndLeavesZerosForNoTime) {
    FixedZone utc;
    struct Case {
        int64_t t;
        const char* text;
    };
    const Case cases[] = {
        {1733382489, "2024:12:05 07:08:09"},
        {1703505600, "2023:12:25 12:00:00"},
        {0, ""},
        {int64_t(400000) * 365 * 86400, ""},  // a year beyond 9999
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        char out[20];
        // Filling the buffer with 'x' first shows that raw_date_text writes byte 19 as zero
        // itself, even when the text comes out empty.
        std::memset(out, 'x', sizeof out);
        raw_date_text(c.t, out);
        EXPECT_EQ(std::string(out, strnlen(out, 20)), c.text);
        EXPECT_EQ(out[19], 0);
    }
}

TEST(RawRules, ScaledWordsStayInRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // 0.01f widened to double is not exactly 0.01; the expected 1000 shows scaling does not fall
    // to 999.
    EXPECT_EQ(scaled_word(double(0.01f), 100000), 1000);
    EXPECT_EQ(scaled_word(8.0, 100000), 800000);
    // Values past the int32 range clamp to its limits, while NaN and infinity give 0.
    EXPECT_EQ(scaled_word(1e30, 100000), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(scaled_word(-1e30, 100000), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(scaled_word(std::nan(""), 100000), 0);
    EXPECT_EQ(scaled_word(inf, 1), 0);
    EXPECT_EQ(scaled_word(3e9, 1), std::numeric_limits<int32_t>::max());  // an absurd ISO
}

// --- real files ---------------------------------------------------------------------------

std::string testfile(const char* relative) {
    // Every real raw sample lives under raw/ in the test data.
    return lvtest::testdata_file(std::string("raw/") + relative).string();
}

TEST(GetRawInfo, CanonCrwRealData) {
    LV_REQUIRE_TESTDATA();
    FixedZone utc;
    const std::string path = testfile("digicam_corpus/canon_powershot_g2_CRW_0304.CRW");
    RawInfo ri;
    OutColorSpaceInfo cs;
    ASSERT_EQ(get_raw_info(path.c_str(), &cs, &ri), 16);
    EXPECT_STREQ(text_at(ri, 140), "Canon PowerShot G2");
    EXPECT_EQ(ri.words[0], 2312);
    EXPECT_EQ(ri.words[1], 1720);
    EXPECT_EQ(ri.words[9], 50);
    EXPECT_EQ(ri.words[8], 400000);
    EXPECT_EQ(date_of(ri), "2022:01:20 08:13:24");
    EXPECT_TRUE(all_zero(text_at(ri, 224), 64));  // no lens tag in this format

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // Words 16 and 17 are the embedded preview's offset and length; checking that it starts with
    // FF D8 and ends with FF D9 shows they frame a whole JPEG.
    const int64_t off = ri.words[16], len = ri.words[17];
    ASSERT_GT(len, 4);
    ASSERT_LE(off + len, int64_t(file.size()));
    EXPECT_EQ(file[off], 0xFF);
    EXPECT_EQ(file[off + 1], 0xD8);
    EXPECT_EQ(file[off + len - 2], 0xFF);
    EXPECT_EQ(file[off + len - 1], 0xD9);
}

TEST(GetRawInfo, SizesOfStretchedAndRotatedSensorsRealData) {
    LV_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        int32_t w0, w1, w4, w5;
    };
    const Case cases[] = {
        {"digicam_corpus/kodak_dc120_P003908.KDC", 1301, 976, 848, 976},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RawInfo ri;
        OutColorSpaceInfo cs;
        ASSERT_EQ(get_raw_info(testfile(c.file).c_str(), &cs, &ri), 16);
        EXPECT_EQ(ri.words[0], c.w0);
        EXPECT_EQ(ri.words[1], c.w1);
        EXPECT_EQ(ri.words[4], c.w4);
        EXPECT_EQ(ri.words[5], c.w5);
    }
}

TEST(GetRawInfo, LensNamesRealData) {
    LV_REQUIRE_TESTDATA();
    // These files keep their maker notes but not their image data, which the probe refuses;
    // the lens reader it uses reads them all the same.
    struct Case {
        const char* file;
        const char* lens;
    };
    const Case cases[] = {
        {"stripped_headers/CanonRaw.cr3", "EF-M15-45mm f/3.5-6.3 IS STM"},
        {"stripped_headers/Nikon.nef", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        char lens[64] = {};
        // The return value is true exactly when a lens name is found, and the Nikon file yields
        // none.
        EXPECT_EQ(read_canon_lens(testfile(c.file).c_str(), lens), *c.lens != 0);
        EXPECT_EQ(std::string(lens, strnlen(lens, 64)), c.lens);
    }
}

// Stripped of their image data, these files still identify as the camera's; a conversion
// would give a black or noisy picture of the sensor's size.
TEST(GetRawInfo, FilesTooSmallForTheirSensorRealData) {
    LV_REQUIRE_TESTDATA();
    for (const char* file : {"stripped_headers/CanonRaw.cr3", "stripped_headers/CanonRaw.crw",
                             "stripped_headers/DNG.dng", "stripped_headers/FujiFilm.raf",
                             "stripped_headers/Nikon.nef", "stripped_headers/Panasonic.rw2"}) {
        SCOPED_TRACE(file);
        RawInfo ri;
        OutColorSpaceInfo cs;
        // Each file is recognised but gives -3, with both the output and unrotated widths left at
        // zero.
        EXPECT_EQ(get_raw_info(testfile(file).c_str(), &cs, &ri), -3);
        EXPECT_EQ(ri.words[0], 0);
        EXPECT_EQ(ri.words[4], 0);
    }
}

TEST(GetRawInfo, FilesWithoutRawDataRealData) {
    LV_REQUIRE_TESTDATA();
    for (const char* file :
         {"stripped_headers/CanonRaw.cr2", "stripped_headers/Sigma.x3f",
          "stripped_headers/SigmaDP2.x3f", "digicam_corpus/gopro_hero7black_GOPR8508.GPR"}) {
        SCOPED_TRACE(file);
        RawInfo ri;
        OutColorSpaceInfo cs;
        // These files give -2, with the size and thumbnail words left at zero.
        EXPECT_EQ(get_raw_info(testfile(file).c_str(), &cs, &ri), -2);
        EXPECT_EQ(ri.words[0], 0);
        EXPECT_EQ(ri.words[16], 0);
    }
}

}  // namespace
