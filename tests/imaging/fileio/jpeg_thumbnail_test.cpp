/*
 * Tests lvread_jpg_thumbnail, which decodes an in-memory JPEG into a caller's buffer. Mode 1
 * reports width, height and components and returns the height. decode then sizes a buffer from
 * them and calls again in mode 2, which trims black bands, or mode 3, which keeps every row. Both
 * return the height passed in times the row bytes. Helpers make banded thumbnails, exact
 * flat-colour RGB images and JPEGs with a patched SOF0 frame size, and cases cover trimming rules,
 * row stride with component swap, row limits, broken input, allocation failure and real embedded
 * thumbnails.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"
#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

using lvtest::Bytes;
using lvtest::JpegImage;

namespace {

struct Decoded {
    int result = 0;
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes pixels;
};

// The step-1 controller's sequence: mode 1, a buffer of exactly that size, then mode.
Decoded decode(const Bytes& jpeg, int mode = 2, int hint = 0) {
    // A result of 0 or less from mode 1 is returned as is, with no buffer made. A hint wider than
    // width * components becomes the row stride.
    Decoded d;
    d.result = lvread_jpg_thumbnail(jpeg.data(), jpeg.size(), 1, &d.width, &d.height, &d.components,
                                    0, nullptr);
    if (d.result <= 0) return d;
    const int rowBytes = std::max(d.width * d.components, hint);
    d.pixels.assign(size_t(rowBytes) * size_t(d.height), 0);
    d.result = lvread_jpg_thumbnail(jpeg.data(), jpeg.size(), mode, &d.width, &d.height,
                                    &d.components, hint, d.pixels.data());
    return d;
}

// A 160 x 120 RGB image whose top and bottom rows are black. Every other byte follows a pattern
// running from 60 to 179.
JpegImage thumb(int top, int bottom) {
    JpegImage img;
    img.width = 160;
    img.height = 120;
    img.black_top = top;
    img.black_bottom = bottom;
    // Neutral colours at quality 100: no chroma spreads into the black rows on decoding, so
    // the bands decode as black as they were made.
    img.quality = 100;
    for (int y = 0; y < img.height; ++y) {
        const bool black = y < top || y >= img.height - bottom;
        for (int x = 0; x < img.width; ++x)
            for (int k = 0; k < 3; ++k)
                img.pixels.push_back(black ? 0 : uint8_t(60 + (x + y) % 120));
    }
    return img;
}

// Rows of one colour each, stored as RGB at quality 100: flat 8 x 8 blocks decode to exactly
// the values given.
Bytes exact_rgb_jpeg(int width, const std::vector<std::array<uint8_t, 3>>& rowColours) {
    JpegImage img;
    img.width = width;
    img.height = int(rowColours.size());
    img.quality = 100;
    img.rgb_stored = true;
    for (const auto& c : rowColours)
        for (int x = 0; x < width; ++x)
            img.pixels.insert(img.pixels.end(), c.begin(), c.end());
    return lvtest::encode_jpeg(img);
}

// Sets the frame size stated in the SOF0 segment.
Bytes with_frame_size(Bytes jpeg, uint16_t width, uint16_t height) {
    // Searches from just after SOI for FF C0. Height sits at bytes 5-6 and width at 7-8 after the
    // marker, both big-endian; i + 9 < size keeps them all inside the buffer.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    ADD_FAILURE() << "no SOF0";
    return jpeg;
}

TEST(LvreadJpgThumbnail, HeaderModeReportsSizeAndComponents) {
    struct Case {
        int width, height, components;
    };
    for (const Case c : {Case{160, 120, 3}, Case{45, 17, 1}, Case{1, 1, 3}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.components);
        JpegImage img;
        img.width = c.width;
        img.height = c.height;
        img.components = c.components;
        const Bytes jpeg = lvtest::encode_jpeg(img);
        int w = 0, h = 0, n = 0;
        EXPECT_EQ(lvread_jpg_thumbnail(jpeg.data(), jpeg.size(), 1, &w, &h, &n, 0, nullptr),
                  c.height);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(n, c.components);
    }
}

TEST(LvreadJpgThumbnail, TrimsBlackBandsAtTopAndBottomStartingAtTheFirstBrightRow) {
    const Bytes jpeg = lvtest::encode_jpeg(thumb(7, 7));
    const Decoded plain = decode(jpeg, 3);
    ASSERT_EQ(plain.height, 120);
    // Mode 3 keeps all 120 rows. Mode 2 drops the 7 black rows at each end, leaving 106 that must
    // equal rows 7 to 112 of the untrimmed decode, while the result still counts the whole 120-row
    // buffer.
    const Decoded d = decode(jpeg, 2);
    EXPECT_EQ(d.result, 160 * 3 * 120);
    EXPECT_EQ(d.height, 106);
    const size_t row = 160 * 3;
    EXPECT_TRUE(std::equal(plain.pixels.begin() + 7 * row, plain.pixels.begin() + 113 * row,
                           d.pixels.begin()));
}

TEST(LvreadJpgThumbnail, KeepsTheHeightUnlessTheBandsAreATopBandAndBelowAQuarter) {
    struct Case {
        const char* name;
        int top, bottom;
    };
    // A bottom band alone is kept, and 30 of 120 rows is exactly a quarter, not below it. With no
    // bands there is nothing to trim.
    const Case cases[] = {
        {"bottom band only", 0, 7}, {"bands of 30 rows in 120", 15, 15}, {"no bands", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(lvtest::encode_jpeg(thumb(c.top, c.bottom)), 2);
        EXPECT_EQ(d.result, 160 * 3 * 120);
        EXPECT_EQ(d.height, 120);
    }
}

TEST(LvreadJpgThumbnail, AComponentSumOf31IsBrightAnd30IsDark) {
    const std::array<uint8_t, 3> bright{200, 180, 160};
    // Bands summing to 30 and to 31 fill the first 8 of 64 rows. 30 is dark, so 56 rows remain and
    // the first byte is the bright row's 200. 31 is bright, so all 64 stay and the first byte is
    // the band's 10.
    for (const auto& band : {std::array<uint8_t, 3>{10, 10, 10}, {10, 10, 11}}) {
        const int sum = band[0] + band[1] + band[2];
        SCOPED_TRACE(sum);
        std::vector<std::array<uint8_t, 3>> rows(64, bright);
        for (int y = 0; y < 8; ++y)
            rows[size_t(y)] = band;
        const Decoded d = decode(exact_rgb_jpeg(16, rows), 2);
        EXPECT_EQ(d.result, 16 * 3 * 64);
        EXPECT_EQ(d.height, sum <= 30 ? 56 : 64);
        EXPECT_EQ(d.pixels[0], sum <= 30 ? 200 : band[0]);
    }
}

TEST(LvreadJpgThumbnail, RowHintSwapsTheFirstAndLastComponentIntoWiderRows) {
    JpegImage img;  // the builder's colour pattern: red, green and blue all differ
    img.width = 160;
    img.height = 120;
    const Bytes jpeg = lvtest::encode_jpeg(img);
    const Decoded plain = decode(jpeg, 3);
    // Rows of 496 bytes, 16 wider than the 480 the pixels need. Component k of each pixel in the
    // wide buffer is component 2 - k of the plain decode.
    const int hint = 160 * 3 + 16;
    const Decoded swapped = decode(jpeg, 3, hint);
    ASSERT_EQ(swapped.result, hint * 120);
    for (int y : {0, 60, 119})
        for (int x : {0, 80, 159})
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(testing::Message() << y << "," << x << "," << k);
                EXPECT_EQ(swapped.pixels[size_t(y) * hint + x * 3 + k],
                          plain.pixels[size_t(y) * 160 * 3 + x * 3 + (2 - k)]);
            }
}

TEST(LvreadJpgThumbnail, NeverStoresMoreRowsThanTheHeightPassedIn) {
    const Bytes jpeg = lvtest::encode_jpeg(thumb(0, 0));
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        // Sized exactly, so that the sanitizer sees any row written past it.
        Bytes out(160 * 3 * 10);
        // An h of 10 caps the decode at 10 rows, and both the result and h report those 10.
        int w = 0, h = 10, n = 0;
        EXPECT_EQ(lvread_jpg_thumbnail(jpeg.data(), jpeg.size(), mode, &w, &h, &n, 0, out.data()),
                  160 * 3 * 10);
        EXPECT_EQ(h, 10);
    }
}

TEST(LvreadJpgThumbnail, BrokenOrAbsurdThumbnailsGiveMinus3AndTheNextCallWorks) {
    const Bytes good = lvtest::encode_jpeg(thumb(0, 0));
    struct Case {
        const char* name;
        Bytes bytes;
        int mode;
    };
    const Case cases[] = {
        {"truncated in the scan", Bytes(good.begin(), good.begin() + long(good.size() / 2)), 2},
        {"truncated in the header", Bytes(good.begin(), good.begin() + 40), 1},
        {"not a JPEG", Bytes(200, 0x55), 1},
        {"empty", Bytes(), 1},
        // 40000 x 40000 x 3 passes the limit: no caller may size a buffer from it.
        {"absurd frame size", with_frame_size(good, 40000, 40000), 1},
        // 36 MB passes the limit, but a few kilobytes cannot code 12 million pixels.
        {"frame larger than its bytes can code", with_frame_size(good, 4000, 3000), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const Decoded d = decode(c.bytes, c.mode);
        const std::string err = testing::internal::GetCapturedStderr();
        // Each bad input gives -3 and the library error line. A good decode right after must still
        // work.
        EXPECT_EQ(d.result, -3);
        EXPECT_NE(err.find("jpeglib call from lvread_jpg_thumbnail returned an error\n"),
                  std::string::npos);
        const Decoded next = decode(good, 2);
        EXPECT_EQ(next.result, 160 * 3 * 120);
    }
}

TEST(LvreadJpgThumbnail, NoMemoryForTheRowBufferGivesMinus4) {
    const Bytes jpeg = lvtest::encode_jpeg(thumb(0, 0));
    Bytes out(160 * 3 * 120);
    int w = 0, h = 120, n = 0;
    // With ScopedWorkAllocFailure in force the row buffer cannot be allocated, and the call gives
    // -4.
    ScopedWorkAllocFailure fail(1);
    EXPECT_EQ(lvread_jpg_thumbnail(jpeg.data(), jpeg.size(), 2, &w, &h, &n, 0, out.data()), -4);
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(LvreadJpgThumbnail, RealDataEmbeddedThumbnailsDecodeUntrimmed) {
    LV_REQUIRE_TESTDATA();
    for (const char* name :
         {"gps_DSCN0010.jpg", "exif-org_canon-ixus.jpg", "hdr_canon_hdr_YES.jpg"}) {
        SCOPED_TRACE(name);
        const auto path = lvtest::testdata_file(std::string("jpeg/exif_samples/") + name);
        ExifInfo info;
        // getExifData returns 1 on success. Words 16 and 17 of the ExifBuf are used as the
        // embedded thumbnail's offset and length in the file, and are checked to lie inside it.
        ASSERT_EQ(getExifData(path.c_str(), kExifJpeg, &info), 1);
        ExifBuf exif{};
        GpsBuf gps{};
        metadataBufFromExifInfo(&info, &exif, &gps);
        const Bytes file = read_file(path);
        ASSERT_GT(exif.words[17], 0);
        ASSERT_LE(size_t(exif.words[16]) + size_t(exif.words[17]), file.size());
        const Bytes jpeg(file.begin() + exif.words[16],
                         file.begin() + exif.words[16] + exif.words[17]);
        // Each embedded thumbnail decodes as 160 x 120 RGB, and mode 2 keeps all 120 rows.
        const Decoded d = decode(jpeg, 2);
        EXPECT_EQ(d.result, 160 * 120 * 3);
        EXPECT_EQ(d.width, 160);
        EXPECT_EQ(d.height, 120);
        EXPECT_EQ(d.components, 3);
    }
}

TEST(LvreadJpgThumbnail, RealDataWholeThmFileDecodes) {
    LV_REQUIRE_TESTDATA();
    const Bytes jpeg =
        read_file(lvtest::testdata_file("raw/digicam_corpus/canon_powershot_g2_CRW_0304.THM"));
    ASSERT_FALSE(jpeg.empty());
    // The THM file is itself a JPEG and decodes whole at 160 x 120.
    const Decoded d = decode(jpeg, 2);
    EXPECT_EQ(d.result, 160 * 120 * 3);
    EXPECT_EQ(d.width, 160);
    EXPECT_EQ(d.height, 120);
}

}  // namespace
