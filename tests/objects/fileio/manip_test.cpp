/*
 * Exercises Manip's image helpers: reading PSD and PSB files, copying bundled ICC profiles,
 * quarter turns and crops of bitmaps and of planar RGBE buffers, the plusNet filter, a log-scale
 * luminance histogram and the colour-space name for a sample count. Inputs carry known values per
 * sample (make_bitmap, rgbe_image), so each output sample can be traced back to its source
 * position through sample and rgbe_at. In the planar RGBE layout each image row holds four planes
 * of w bytes, one after another. Failures come back as null pointers, empty arrays or negative
 * codes, and a failed allocation must give an empty result rather than an exception.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "objects/fileio/manip.h"
#include "objects/test_hooks.h"
#include "tests/support/file_builders.h"

using lvtest::BuiltFile;
using lvtest::PsdImage;
using platform::Bitmap;

namespace {

// A bitmap of 8- or 16-bit samples (2 and 4 samples carry alpha last); sample s of pixel
// (x, y) is f(x, y, s).
template <typename F>
std::shared_ptr<Bitmap> make_bitmap(int w, int h, int spp, int bits, F f) {
    // Alpha is flagged only for 2 and 4 samples per pixel; the loop still fills every sample,
    // alpha included.
    auto b = std::make_shared<Bitmap>(Bitmap::allocate(w, h, spp, bits, spp == 2 || spp == 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < spp; ++s) {
                uint8_t* row = b->row(y);
                const int v = f(x, y, s);
                // For 16-bit samples the row is viewed as uint16_t, so the index x * spp + s
                // counts samples, not bytes.
                if (bits == 8)
                    row[x * spp + s] = uint8_t(v);
                else
                    reinterpret_cast<uint16_t*>(row)[x * spp + s] = uint16_t(v);
            }
    return b;
}

int sample(const Bitmap& b, int x, int y, int s) {
    const uint8_t* row = b.row(y);
    const size_t i = size_t(x * b.samplesPerPixel() + s);
    // Reads a sample at either depth with the same indexing make_bitmap writes with.
    return b.bitsPerSample() == 8 ? row[i] : reinterpret_cast<const uint16_t*>(row)[i];
}

// A PlanarRgbeImage whose byte of plane p at (x, y) is 16 y + 4 x + p + 1.
QByteArray rgbe_image(int w, int h) {
    // Plane p of row y starts at byte (y * 4 + p) * w; the values 16 y + 4 x + p + 1 are distinct
    // for widths up to 4 and stay far below 256 for these small images, so a misplaced byte shows.
    QByteArray img(w * h * 4, '\0');
    for (int y = 0; y < h; ++y)
        for (int p = 0; p < 4; ++p)
            for (int x = 0; x < w; ++x)
                img[(y * 4 + p) * w + x] = char(16 * y + 4 * x + p + 1);
    return img;
}

int rgbe_at(const QByteArray& img, int w, int x, int y, int p) {
    return uint8_t(img[(y * 4 + p) * w + x]);
}

// ---------------------------------------------------------------------------------------------
// readPSD

TEST(ManipReadPsd, ThirtyTwoBitsGiveNullWithoutOpening) {
    ImageFileInfo dims;
    dims.words[0] = dims.words[1] = 4;
    dims.words[2] = 32;
    // Word 2 holds the depth; 32 bits is refused first, so word 10, the length form, must stay
    // unset.
    EXPECT_EQ(Manip().readPSD(QStringLiteral("/nonexistent/a.psb"), &dims), nullptr);
    EXPECT_EQ(dims.words[10], 0) << "returned before looking at the path";
}

TEST(ManipReadPsd, ExtensionSetsTheLengthFormAndPixelsMatchLoadPsd) {
    struct Case {
        const char* suffix;
        bool psb;
        int form;
    };
    // The extension alone decides word 10: .psb in either case gives 64, .psd gives 32.
    const Case cases[] = {{".PSB", true, 64}, {".psb", true, 64}, {".psd", false, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        PsdImage img;
        img.psb = c.psb;
        img.depth = 16;
        img.compression = 1;
        img.layer_section = true;
        // An 8 x 6 RGB image at 16 bits, RLE compressed (compression 1), with a layer section,
        // written under the case's extension.
        BuiltFile f(lvtest::build_psd(img), c.suffix);
        ImageFileInfo dims;
        // readPSD is handed the dims that getPsdInfo fills from the file.
        ASSERT_GT(getPsdInfo(f.c_str(), &dims), 0);
        const auto bitmap = Manip().readPSD(QString::fromStdString(f.path()), &dims);
        EXPECT_EQ(dims.words[10], c.form);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width(), 8);
        EXPECT_EQ(bitmap->height(), 6);
        EXPECT_EQ(bitmap->samplesPerPixel(), 3);
        EXPECT_EQ(bitmap->bitsPerSample(), 16);
        // Rows are packed tightly: 8 pixels * 3 samples * 2 bytes = 48 bytes.
        EXPECT_EQ(bitmap->bytesPerRow(), 8u * 3 * 2);
        std::vector<uint16_t> direct(8 * 6 * 3);
        // load_psd into a plain buffer is the reference decode; it returns the 6 rows, and the
        // bitmap's pixels must match it byte for byte.
        ASSERT_EQ(load_psd(1, f.c_str(), &dims, 0, direct.data()), 6);
        EXPECT_EQ(std::memcmp(bitmap->pixels(), direct.data(), direct.size() * 2), 0);
    }
}

TEST(ManipReadPsd, FailedDecodeGivesNull) {
    PsdImage img;
    img.compression = 1;
    // A damaged RLE stream makes decoding fail, and readPSD reports that as null.
    img.corrupt_rle = true;
    BuiltFile f(lvtest::build_psd(img), ".psd");
    ImageFileInfo dims;
    ASSERT_GT(getPsdInfo(f.c_str(), &dims), 0);
    EXPECT_EQ(Manip().readPSD(QString::fromStdString(f.path()), &dims), nullptr);
}

// ---------------------------------------------------------------------------------------------
// extract_profile

std::vector<char> colord_profile(const char* name) {
    // A missing system profile reads as an empty vector, so the comparisons fail instead of
    // reading past the end.
    std::ifstream in(std::string("/usr/share/color/icc/colord/") + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(ManipExtractProfile, ReadsTheProfileResources) {
    const Manip manip;
    const struct {
        int code;
        const char* source;
        int size;
    } cases[] = {
        {0, "sRGB.icc", 20420}, {1, "AdobeRGB1998.icc", 18604}, {2, "ProPhotoRGB.icc", 19688}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(manip.profileLength(c.code), c.size);
        std::vector<char> buf(size_t(c.size));
        ASSERT_EQ(manip.extract_profile(c.code, c.size, buf.data()), c.size);
        EXPECT_EQ(buf, colord_profile(c.source));
    }
    std::vector<char> head(560);
    // A length below the full size copies just that many bytes from the start: here the first 560
    // of the 18604-byte profile.
    EXPECT_EQ(manip.extract_profile(1, 560, head.data()), 560);
    const std::vector<char> adobe = colord_profile("AdobeRGB1998.icc");
    EXPECT_TRUE(std::equal(head.begin(), head.end(), adobe.begin()));
}

TEST(ManipExtractProfile, FailuresGiveTheirCodes) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // One bundle points at an empty directory, so it has no profiles; the other has an empty path
    // and counts as no bundle.
    const platform::Bundle noProfiles(empty.path());
    const platform::Bundle noBundle{QString()};
    std::vector<char> buf(30000);
    // Codes past 2 give -(10 + code), as 3 and 7 show; a missing bundle gives -1; a negative code
    // or an absent profile gives -2; asking for 18605 bytes, one more than the 18604-byte profile
    // holds, gives -5.
    EXPECT_EQ(Manip().extract_profile(3, 560, buf.data()), -13);
    EXPECT_EQ(Manip().extract_profile(7, 560, buf.data()), -17);
    EXPECT_EQ(Manip(noBundle).extract_profile(1, 560, buf.data()), -1);
    EXPECT_EQ(Manip().extract_profile(-1, 560, buf.data()), -2);
    EXPECT_EQ(Manip(noProfiles).extract_profile(1, 560, buf.data()), -2);
    EXPECT_EQ(Manip(noProfiles).profileLength(1), -2);
    EXPECT_EQ(Manip().extract_profile(1, 18605, buf.data()), -5);

    // A resource shorter than the 4-byte probe.
    QFile tiny(QDir(empty.path()).filePath(QStringLiteral("ProPhoto.icm")));
    ASSERT_TRUE(tiny.open(QIODevice::WriteOnly));
    tiny.write("abc", 3);
    tiny.close();
    EXPECT_EQ(Manip(noProfiles).extract_profile(2, 3, buf.data()), -3);
}

// ---------------------------------------------------------------------------------------------
// Quarter turns and crops

TEST(ManipLdrRotate, DropsAlphaAndTurnsEachDepth) {
    struct Case {
        const char* name;
        int spp, bits, outSpp;
    };
    // Alpha is dropped: 4 samples become 3 and 2 become 1, at both depths.
    const Case cases[] = {{"RGBA 8", 4, 8, 3},
                          {"grey + alpha 8", 2, 8, 1},
                          {"grey 16", 1, 16, 1},
                          {"RGB 16", 3, 16, 3},
                          {"RGBA 16", 4, 16, 3}};
    for (const Case& c : cases) {
        for (int angle : {90, 270, 0}) {
            SCOPED_TRACE(testing::Message() << c.name << " angle " << angle);
            const auto src = make_bitmap(
                3, 2, c.spp, c.bits, [](int x, int y, int s) { return 40 * (y * 3 + x) + s + 1; });
            const auto out = Manip().ldrRotate(src, angle);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->width(), 2);
            EXPECT_EQ(out->height(), 3);
            EXPECT_EQ(out->samplesPerPixel(), c.outSpp);
            EXPECT_FALSE(out->hasAlpha());
            // Rows are packed: 2 pixels * outSpp samples * bytes per sample.
            EXPECT_EQ(out->bytesPerRow(), size_t(2 * c.outSpp * c.bits / 8));
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 2; ++j) {
                    // Output row i is source column i.
                    const int row = angle == 270 ? 2 - i : i;
                    const int sy = angle == 90 ? 1 - j : angle == 270 ? j : 0;
                    for (int s = 0; s < c.outSpp; ++s)
                        EXPECT_EQ(sample(*out, j, row, s), sample(*src, i, sy, s));
                }
        }
    }
    // A null bitmap gives null.
    EXPECT_EQ(Manip().ldrRotate(nullptr, 90), nullptr);
}

TEST(ManipHdrRotate, TurnsAllFourPlanes) {
    const QByteArray img = rgbe_image(3, 2);
    for (int angle : {90, 270}) {
        SCOPED_TRACE(angle);
        // The same mapping holds for each of the four planes; the byte count is unchanged because
        // 3 x 2 and 2 x 3 hold the same number of pixels.
        const QByteArray out = Manip().hdrRotate(img, 3, 2, angle);
        ASSERT_EQ(out.size(), img.size());
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j)
                for (int p = 0; p < 4; ++p) {
                    const int row = angle == 270 ? 2 - i : i;
                    const int sy = angle == 90 ? 1 - j : j;
                    EXPECT_EQ(rgbe_at(out, 2, j, row, p), rgbe_at(img, 3, i, sy, p));
                }
    }
    // 3 x 3 needs 36 bytes but the buffer holds 24, so the result is empty.
    EXPECT_TRUE(Manip().hdrRotate(img, 3, 3, 90).isEmpty()) << "data shorter than the size";
}

TEST(ManipCrop, CopiesTheRectangleAndRefusesOneOutside) {
    const QByteArray img = rgbe_image(4, 3);
    // The fractional x of 1.7 starts the copy at column 1: fractions are dropped, not rounded.
    const QByteArray out = Manip().hdrCrop(img, 4, QRectF(1.7, 1, 2, 2));
    ASSERT_EQ(out.size(), 2 * 2 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int p = 0; p < 4; ++p)
                EXPECT_EQ(rgbe_at(out, 2, x, y, p), rgbe_at(img, 4, 1 + x, 1 + y, p));

    const auto src =
        make_bitmap(4, 3, 2, 8, [](int x, int y, int s) { return 10 * y + x + 100 * s; });
    const auto crop = Manip().ldrCrop(src, QRectF(2, 1, 2, 2));
    ASSERT_NE(crop, nullptr);
    // ldrCrop drops the alpha, leaving one sample per pixel.
    EXPECT_EQ(crop->samplesPerPixel(), 1);
    EXPECT_EQ(crop->width(), 2);
    EXPECT_EQ(crop->height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(sample(*crop, x, y, 0), 10 * (1 + y) + 2 + x);

    // Both crops must refuse each rectangle: past the right edge, negative x, past the bottom,
    // zero width and a NaN width.
    for (const QRectF& r : {QRectF(3, 0, 2, 1), QRectF(-1, 0, 2, 2), QRectF(0, 2, 1, 2),
                            QRectF(0, 0, 0, 1), QRectF(0, 0, qQNaN(), 1)}) {
        SCOPED_TRACE(testing::Message()
                     << r.x() << "," << r.y() << " " << r.width() << "x" << r.height());
        EXPECT_TRUE(Manip().hdrCrop(img, 4, r).isEmpty());
        EXPECT_EQ(Manip().ldrCrop(src, r), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// plusNet

TEST(ManipPlusNet, FlatImageChangesOnlyAtTheBorder) {
    struct Case {
        const char* name;
        int spp, bits, v;
        float amount;
    };
    const Case cases[] = {
        {"RGB 8", 3, 8, 40, 0.25f}, {"RGBA 8", 4, 8, 40, 0.25f}, {"grey 16", 1, 16, 1000, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto src = make_bitmap(5, 4, c.spp, c.bits, [&](int, int, int) { return c.v; });
        const auto out = Manip().plusNet(src, c.amount);
        ASSERT_NE(out, nullptr);
        // As in the turns, alpha is dropped.
        const int outSpp = c.spp == 4 ? 3 : c.spp;
        EXPECT_EQ(out->samplesPerPixel(), outSpp);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // The expectations amount to v + amount * (8 v - sum of the present neighbours),
                // with missing neighbours counting as 0: for RGB 8 with v 40 and 0.25, an edge
                // gives 40 + 3 * 40 * 0.25 = 70 and a corner 40 + 5 * 10 = 90.
                const int borders = (x == 0 || x == 4) + (y == 0 || y == 3);
                // Interior: no change; edge: 3 neighbours missing; corner: 5.
                const float gain = borders == 0 ? 0.0f : borders == 1 ? 3.0f : 5.0f;
                const int expect = int(float(c.v) + gain * float(c.v) * c.amount);
                for (int s = 0; s < outSpp; ++s)
                    EXPECT_EQ(sample(*out, x, y, s), expect) << x << "," << y;
            }
    }
}

TEST(ManipPlusNet, ClampsAndRoundsToEven) {
    // A bright dot on black: the dot rises past 255 and its neighbours fall below 0.
    const auto dot =
        make_bitmap(3, 3, 1, 8, [](int x, int y, int) { return x == 1 && y == 1 ? 200 : 0; });
    const auto out = Manip().plusNet(dot, 1.0f);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(sample(*out, 1, 1, 0), 255);
    EXPECT_EQ(sample(*out, 0, 0, 0), 0);
    // Corners of flat images land on ties: 1 + 5 x 0.1 = 1.5 -> 2 and 2 + 10 x 0.05 = 2.5 -> 2.
    const struct {
        int v;
        float amount;
        int corner, edge;
    } ties[] = {{1, 0.1f, 2, 1}, {2, 0.05f, 2, 2}};
    for (const auto& t : ties) {
        SCOPED_TRACE(t.v);
        const auto flat = make_bitmap(3, 3, 1, 8, [&](int, int, int) { return t.v; });
        const auto out8 = Manip().plusNet(flat, t.amount);
        ASSERT_NE(out8, nullptr);
        EXPECT_EQ(sample(*out8, 0, 0, 0), t.corner);
        // Edges stay off the tie: 1 + 3 * 0.1 = 1.3 gives 1 and 2 + 6 * 0.05 = 2.3 gives 2, so
        // only the corners test rounding to even.
        EXPECT_EQ(sample(*out8, 1, 0, 0), t.edge);
    }
}

// ---------------------------------------------------------------------------------------------
// getHisto32, csNameFromSpp

TEST(ManipGetHisto32, CountsLitPixelsOnALogScale) {
    // 4 x 1: black (E = 0), zero luminance with an exponent, luminance 1 and 2^16.
    QByteArray img(16, '\0');
    // With height 1 each plane is one row: mantissas R, G and B at bytes 0-3, 4-7 and 8-11,
    // exponents at 12-15, with R = G = B for every pixel.
    const uint8_t r[4] = {200, 0, 1, 1}, e[4] = {0, 130, 128, 144};
    for (int x = 0; x < 4; ++x) {
        img[x] = img[4 + x] = img[8 + x] = char(r[x]);
        img[12 + x] = char(e[x]);
    }
    // The minimum 1 and maximum 65536 frame the log scale; the result is 65536 uint32_t counts,
    // 262144 bytes.
    const QByteArray h = Manip().getHisto32(img, 4, 1, 1.0f, 65536.0f);
    ASSERT_EQ(h.size(), 262144);
    const auto* c = reinterpret_cast<const uint32_t*>(h.constData());
    uint64_t total = 0;
    for (int i = 0; i < 65536; ++i)
        total += c[i];
    EXPECT_EQ(total, 3u) << "the pixel with E = 0 is not counted";
    // Luminance 0 has no finite log, so it is counted in the first bin together with luminance 1,
    // the minimum.
    EXPECT_EQ(c[0], 2u) << "luminance 0 (ln 0) and 1 land in the first bin";
    uint32_t top = 0;  // ln max maps to 65535 up to single-precision rounding
    for (int i = 65530; i < 65536; ++i)
        top += c[i];
    EXPECT_EQ(top, 1u);

    // These minimum and maximum pairs give an empty result.
    EXPECT_TRUE(Manip().getHisto32(img, 4, 1, 0.5f, 1.0f).isEmpty());
    EXPECT_TRUE(Manip().getHisto32(img, 4, 1, 3.0f, 3.0f).isEmpty());
    // Height 2 needs 32 bytes, but the buffer has 16.
    EXPECT_TRUE(Manip().getHisto32(img, 4, 2, 1.0f, 8.0f).isEmpty()) << "data too short";
}

// A result array that cannot be had gives an empty answer, never an exception.
TEST(ManipNoMemory, ResultsThatCannotBeHadGiveNull) {
    // 24 bytes make a 3 x 2 RGBE image of four planes, every byte 0x80.
    const QByteArray img(4 * 3 * 2, '\x80');
    struct Case {
        const char* name;
        QByteArray (*run)(const QByteArray&);
    } cases[] = {
        {"hdrRotate", [](const QByteArray& i) { return Manip().hdrRotate(i, 3, 2, 90); }},
        {"hdrCrop", [](const QByteArray& i) { return Manip().hdrCrop(i, 3, QRectF(0, 0, 2, 2)); }},
        {"getHisto32", [](const QByteArray& i) { return Manip().getHisto32(i, 3, 2, 1.0f, 8.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call first succeeds with memory available, so the null result below can come only
        // from the forced failure.
        ASSERT_FALSE(c.run(img).isEmpty());
        // Forces a QByteArray allocation to fail while this object is in scope.
        ScopedByteArrayFailure fail(1);
        QByteArray r("not run");
        EXPECT_NO_THROW(r = c.run(img));
        // isNull, not just isEmpty: r must have been replaced by a null array, so the call
        // returned rather than leaving "not run".
        EXPECT_TRUE(r.isNull());
    }
}

TEST(ManipCsNameFromSpp, GreyForOneSampleElseRgb) {
    // Only one sample per pixel maps to the grey space; 2, 3 and 4 all map to RGB.
    EXPECT_EQ(Manip().csNameFromSpp(1), QStringLiteral("NSCalibratedWhiteColorSpace"));
    for (int spp : {2, 3, 4})
        EXPECT_EQ(Manip().csNameFromSpp(spp), QStringLiteral("NSCalibratedRGBColorSpace"));
}

}  // namespace
