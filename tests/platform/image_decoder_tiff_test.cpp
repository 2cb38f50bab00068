/*
 * Tests the TIFF path of the decoder. decoder_fixtures helpers build files with known samples.
 * write_rgba_tiff has libtiff write kinds that go through its RGBA reader, and keeps libtiff's own
 * whole-image RGBA read as the expected pixels. Most tests call ImageDecoder::representations with
 * the Tiff hint. The band tests call platform::decoder::decode_tiff directly with an explicit band
 * height, and one of them wraps it in ScopedWorkAllocMeter to bound peak allocation. Hostile,
 * truncated and broken inputs must give no bitmap and a reason, and tiffColourSamplesOfFile must
 * agree with the decoded bitmap's colour count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/core/test_hooks.h"
#include "imaging/fileio/fileio.h"
#include "platform/image_decoder.h"
#include "platform/image_decoder_internal.h"
#include "tests/platform/decoder_fixtures.h"
#include "tests/support/testdata.h"

namespace {

using platform::Bitmap;
using platform::ImageDecoder;
using Hint = platform::ImageDecoder::TypeHint;
using namespace lvtest;

// The hint defaults to Tiff, so tests pass bytes alone unless they check routing.
QList<Bitmap> decode(const Bytes& bytes, Hint hint = Hint::Tiff, QString* reason = nullptr) {
    return ImageDecoder::representations(std::span<const uint8_t>(bytes), hint, reason);
}

// Only the description is set, giving a small profile that must come back byte for byte from the
// decoded bitmap.
Bytes small_icc() {
    IccSpec spec;
    spec.description = std::string("Decoder test profile");
    return build_icc(spec);
}

// An 8-bit RGB TIFF of one strip of count bytes declaring any size; the strip lies after the
// directory unless stripOffset is given.
Bytes rgb_tiff_declaring(uint32_t width, uint32_t height, uint32_t count,
                         uint32_t stripOffset = 0) {
    // The standard tags written are 256 and 257 (width and length), 258 (8 bits per sample for
    // each of three samples), 259 = 1 (no compression), 262 = 2 (RGB), 277 (3 samples), and 278
    // equal to the height, so the image is a single strip.
    TiffBuilder b;
    const int i = b.add_ifd();
    b.add_longs(i, 256, {width}).add_longs(i, 257, {height}).add_shorts(i, 258, {8, 8, 8});
    b.add_shorts(i, 259, {1}).add_shorts(i, 262, {2}).add_shorts(i, 277, {3});
    // Tag 279, the byte count, is set independently of width * height * 3. A 60000 x 60000 image
    // therefore claims about 10.8 GB of samples but stores only 48 bytes.
    b.add_longs(i, 278, {height}).add_longs(i, 279, {count});
    // A nonzero stripOffset is written literally and may point anywhere. Otherwise a blob of count
    // 0x80 bytes is appended and tag 273 refers to it.
    if (stripOffset)
        b.add_longs(i, 273, {stripOffset});
    else
        b.add_blob_ref(i, 273, tiff::kLong, 1, b.add_blob(Bytes(count, 0x80)));
    return b.bytes();
}

// A 1-bit LZW TIFF (read through libtiff's RGBA reader) whose one strip is not LZW data.
Bytes bilevel_tiff_with_broken_strip() {
    // A 64 x 64, 1-bit min-is-black image with LZW compression. Its only strip is 48 bytes of
    // 0xFF, which the LZW decoder cannot decode.
    TiffBuilder b;
    const int i = b.add_ifd();
    b.add_longs(i, 256, {64}).add_longs(i, 257, {64}).add_shorts(i, 258, {1});
    b.add_shorts(i, 259, {COMPRESSION_LZW}).add_shorts(i, 262, {1}).add_shorts(i, 277, {1});
    b.add_longs(i, 278, {64}).add_longs(i, 279, {48});
    b.add_blob_ref(i, 273, tiff::kLong, 1, b.add_blob(Bytes(48, 0xFF)));
    return b.bytes();
}

// A TIFF for libtiff's RGBA reader, written through libtiff (LZW), with the whole-image RGBA
// read of it by libtiff in the stored row order: what the decoder gave before it read bands.
struct RgbaCase {
    const char* name;
    uint16_t photometric;  // palette, min-is-black, CMYK, CIE Lab or YCbCr (2 x 2 subsampled)
    // Bits per sample: 1, 4, 8 or 16 in the cases below.
    uint16_t bits;
    uint32_t rows_per_strip;  // 0: 16 x 16 tiles
    // This orientation is written to the file and also passed to TIFFReadRGBAImageOriented, so the
    // expected read follows the same tag.
    uint16_t orientation;
    bool break_last_chunk = false;  // the last strip or tile is not LZW data
    bool separate = false;          // one plane a sample
};

struct RgbaFile {
    Bytes bytes;
    // Empty when the last chunk is broken or libtiff's read fails; tests assert its size before
    // comparing.
    std::vector<uint32_t> whole;  // ABGR pixels, rows as stored
};

RgbaFile write_rgba_tiff(const RgbaCase& c, uint32_t width, uint32_t height) {
    RgbaFile out;
    // mkstemp needs a writable array ending in XXXXXX. The descriptor is closed at once because
    // TIFFOpen reopens the file by name, and the file is removed before returning. Failing to
    // create or open the file returns an empty RgbaFile.
    char name[] = "/tmp/lv_rgba_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return out;
    close(fd);
    TIFF* tif = TIFFOpen(name, "w");
    if (!tif) return out;
    const bool ycbcr = c.photometric == PHOTOMETRIC_YCBCR;
    uint16_t samples = 1;
    // CMYK has 4 samples, YCbCr and Lab have 3, and palette and grey have 1.
    if (c.photometric == PHOTOMETRIC_SEPARATED)
        samples = 4;
    else if (ycbcr || c.photometric == PHOTOMETRIC_CIELAB)
        samples = 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 c.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, c.orientation);
    if (ycbcr) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        // The colour map has n = 2^bits entries, with red rising and green falling across it. For
        // 4 bits, n = 16, so entry 15 has red 65535 and green 0.
        const size_t n = size_t(1) << c.bits;
        std::vector<uint16_t> r(n), g(n), b(n);
        for (size_t i = 0; i < n; ++i) {
            r[i] = uint16_t(i * 65535 / (n - 1));
            g[i] = uint16_t((n - 1 - i) * 65535 / (n - 1));
            b[i] = uint16_t((i * 7919) & 0xFFFF);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // rows_per_strip 0 selects 16 x 16 tiles instead of strips.
    if (c.rows_per_strip) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rows_per_strip);
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    }
    // Any bytes are valid samples of these kinds: a pattern that differs per chunk and byte.
    const bool tiled = c.rows_per_strip == 0;
    // chunks counts every strip or tile across all planes, so with separate planes it is
    // stripsPerPlane times the sample count.
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint32_t stripsPerPlane =
        c.rows_per_strip ? (height + c.rows_per_strip - 1) / c.rows_per_strip : 1;
    for (uint32_t i = 0; i < chunks; ++i) {
        // i % stripsPerPlane gives the strip's index within its plane, so the last strip of each
        // plane is shorter. With height 21 and 5 rows per strip, strip 4 holds 21 - 20 = 1 row.
        // For tiles, rows is 0 and unused.
        const uint32_t rows =
            std::min(c.rows_per_strip, height - i % stripsPerPlane * c.rows_per_strip);
        // TIFFVStripSize sizes the strip for its actual row count, so a short last strip gets
        // fewer bytes than a full one.
        const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFVStripSize(tif, rows);
        Bytes data(static_cast<size_t>(size));
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = uint8_t((k * 37 + i * 101 + (k >> 5) * 11) & 0xFF);
        // The broken chunk is written raw, bypassing the LZW encoder, so reading that strip or
        // tile fails.
        if (c.break_last_chunk && i + 1 == chunks) {
            const Bytes junk(48, 0xFF);
            tiled ? TIFFWriteRawTile(tif, i, const_cast<uint8_t*>(junk.data()), 48)
                  : TIFFWriteRawStrip(tif, i, const_cast<uint8_t*>(junk.data()), 48);
        } else {
            tiled ? TIFFWriteEncodedTile(tif, i, data.data(), size)
                  : TIFFWriteEncodedStrip(tif, i, data.data(), size);
        }
    }
    TIFFClose(tif);
    // The expected image is read only when every chunk is valid. The final argument 1 stops the
    // read on the first error, and a failed read clears whole so the caller's size assertion
    // fails.
    if (!c.break_last_chunk) {
        if (TIFF* in = TIFFOpen(name, "r")) {
            out.whole.resize(size_t(width) * height);
            if (!TIFFReadRGBAImageOriented(in, width, height, out.whole.data(), c.orientation, 1))
                out.whole.clear();
            TIFFClose(in);
        }
    }
    // The file is read back into memory in 64 KiB blocks before it is removed.
    if (FILE* f = std::fopen(name, "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.bytes.insert(out.bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    std::remove(name);
    return out;
}

void expect_pixels(const Bitmap& b, const TiffSpec& t, bool inverted = false) {
    ASSERT_EQ(b.width(), int(t.width));
    ASSERT_EQ(b.height(), int(t.height));
    ASSERT_EQ(b.samplesPerPixel(), int(t.samples));
    ASSERT_EQ(b.bitsPerSample(), int(t.bits));
    // Rows must be tightly packed. For example, 37 pixels of 16-bit RGB give 37 * 3 * 16 / 8 = 222
    // bytes.
    EXPECT_EQ(b.bytesPerRow(), size_t(t.width) * t.samples * t.bits / 8);
    // For white-is-zero the expected sample is full minus stored, so stored 10 at 8 bits should
    // read 245.
    const uint16_t full = t.bits == 8 ? 255 : 65535;
    int wrong = 0;
    for (uint32_t y = 0; y < t.height; ++y)
        for (uint32_t x = 0; x < t.width; ++x)
            for (uint32_t s = 0; s < t.samples; ++s) {
                uint16_t want = tiff_sample(t, x, y, s);
                if (inverted) want = uint16_t(full - want);
                // Only the first four wrong samples are reported individually; the total is
                // checked once at the end.
                if (sample_at(b, int(x), int(y), int(s)) != want && ++wrong < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " sample " << s;
            }
    EXPECT_EQ(wrong, 0);
}

TEST(ImageDecoderTiff, DecodesTheExactSamplesOfEveryLayout) {
    struct Case {
        const char* name;
        uint16_t samples, bits, photometric, compression;
        bool tiled, separate, icc;
    };
    // The cases cover 1 to 4 samples at 8 and 16 bits, strips, tiles and separate planes, four
    // compressions, and profiles. Every one must reproduce each sample exactly, not within a
    // tolerance.
    const Case cases[] = {
        {"grey 8 strips", 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false, false},
        {"grey 16 strips LZW", 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, false, false, true},
        {"grey+alpha 8 tiles", 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, true, false, false},
        {"RGB 8 strips Deflate ICC", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, false,
         true},
        {"RGB 16 strips ICC", 3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, false, true},
        {"RGB 16 tiles ICC", 3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, true, false, true},
        {"RGB 8 planes PackBits", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, false, true, false},
        {"RGBA 8 strips", 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, false, true},
        {"RGBA 16 tiled planes LZW", 4, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, true, true, false},
    };
    const Bytes icc = small_icc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec t;
        t.samples = c.samples;
        t.bits = c.bits;
        t.photometric = c.photometric;
        t.compression = c.compression;
        t.tiled = c.tiled;
        t.separate = c.separate;
        if (c.icc) t.icc = icc;
        const QList<Bitmap> reps = decode(write_tiff(t));
        ASSERT_EQ(reps.size(), 1);
        expect_pixels(reps[0], t);
        // Two or four samples mean an extra alpha, which must be flagged and must come last.
        EXPECT_EQ(reps[0].hasAlpha(), c.samples == 2 || c.samples == 4);
        EXPECT_FALSE(reps[0].alphaFirst());
        const QByteArray want =
            c.icc ? QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size()))
                  : QByteArray();
        EXPECT_EQ(reps[0].iccProfile(), want);
    }
}

// Whether a file decodes as grey or colour is told from its tags alone, as the decoded bitmap
// has it (alpha aside): the photos of a set are checked against each other with it before
// any is decoded.
TEST(ImageDecoderTiff, ColourSamplesFromTheTagsAreThoseOfTheDecodedBitmap) {
    struct Case {
        const char* name;
        Bytes bytes;
        int colours;
    };
    // direct writes through write_tiff with the default geometry. rgba keeps only the bytes of a
    // 37 x 21 file that goes through libtiff's RGBA reader.
    auto direct = [](uint16_t samples, uint16_t bits, uint16_t photometric) {
        TiffSpec t;
        t.samples = samples;
        t.bits = bits;
        t.photometric = photometric;
        return write_tiff(t);
    };
    auto rgba = [](const RgbaCase& c) { return write_rgba_tiff(c, 37, 21).bytes; };
    // Only directly stored 8- and 16-bit grey, including white-is-zero and grey with alpha, count
    // 1 colour. Palette, bilevel, 4-bit grey, YCbCr and CMYK all decode to RGB, so the tags must
    // also report 3.
    const Case cases[] = {
        {"grey 8", direct(1, 8, PHOTOMETRIC_MINISBLACK), 1},
        {"grey 16", direct(1, 16, PHOTOMETRIC_MINISBLACK), 1},
        {"grey+alpha 8", direct(2, 8, PHOTOMETRIC_MINISBLACK), 1},
        {"white-is-zero 8", direct(1, 8, PHOTOMETRIC_MINISWHITE), 1},
        {"RGB 8", direct(3, 8, PHOTOMETRIC_RGB), 3},
        {"RGBA 16", direct(4, 16, PHOTOMETRIC_RGB), 3},
        {"palette 8", direct(1, 8, PHOTOMETRIC_PALETTE), 3},
        {"palette 4", rgba({"", PHOTOMETRIC_PALETTE, 4, 5, ORIENTATION_TOPLEFT}), 3},
        {"bilevel", rgba({"", PHOTOMETRIC_MINISBLACK, 1, 21, ORIENTATION_TOPLEFT}), 3},
        {"grey 4", rgba({"", PHOTOMETRIC_MINISBLACK, 4, 5, ORIENTATION_TOPLEFT}), 3},
        {"YCbCr", rgba({"", PHOTOMETRIC_YCBCR, 8, 4, ORIENTATION_TOPLEFT}), 3},
        {"CMYK", rgba({"", PHOTOMETRIC_SEPARATED, 8, 21, ORIENTATION_TOPLEFT}), 3},
    };
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Bitmap> reps = decode(c.bytes);
        ASSERT_EQ(reps.size(), 1);
        const Bitmap& b = reps[0];
        // Alpha is subtracted, so grey+alpha (2 samples) counts 1 and RGBA 16 (4 samples) counts
        // 3.
        EXPECT_EQ(b.samplesPerPixel() - int(b.hasAlpha()), c.colours);
        // tiffColourSamplesOfFile takes a path, so each case is written to a temp file. The
        // process id in the name keeps parallel test runs apart, and the file is removed after
        // each case.
        const std::string file =
            (dir / ("lv_colours_" + std::to_string(getpid()) + ".tif")).string();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        EXPECT_EQ(ImageDecoder::tiffColourSamplesOfFile(QString::fromStdString(file)), c.colours);
        std::filesystem::remove(file);
    }
    // A path that does not exist must give 0 rather than a guess.
    EXPECT_EQ(ImageDecoder::tiffColourSamplesOfFile(
                  QString::fromStdString((dir / "lv_no_such_file.tif").string())),
              0);
}

TEST(ImageDecoderTiff, ReadsBothByteOrdersOfTheByteBuilder) {
    for (Endian order : {Endian::Little, Endian::Big}) {
        SCOPED_TRACE(order == Endian::Little ? "II" : "MM");
        TiffImage img;
        img.width = 9;
        img.height = 7;
        img.bits = 16;
        // Strips of 2 rows over 7 rows give 4 strips, the last holding one row, in both little-
        // and big-endian files.
        img.rows_per_strip = 2;
        TiffBuilder b(order);
        b.add_image(b.add_ifd(), img);
        const QList<Bitmap> reps = decode(b.bytes(), Hint::Any);
        ASSERT_EQ(reps.size(), 1);
        const std::vector<uint16_t> want = tiff_ramp(img);
        // The decoded samples are read as host-order uint16_t, so big-endian files must be
        // byte-swapped to match tiff_ramp.
        const auto* got = reinterpret_cast<const uint16_t*>(reps[0].pixels());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got));
    }
}

TEST(ImageDecoderTiff, WhiteIsZeroGreyIsInverted) {
    TiffSpec t;
    t.samples = 1;
    t.photometric = PHOTOMETRIC_MINISWHITE;
    const QList<Bitmap> reps = decode(write_tiff(t));
    ASSERT_EQ(reps.size(), 1);
    expect_pixels(reps[0], t, true);
}

TEST(ImageDecoderTiff, PaletteImagesComeAsEightBitRgb) {
    TiffSpec t;
    t.samples = 1;
    t.photometric = PHOTOMETRIC_PALETTE;
    const QList<Bitmap> reps = decode(write_tiff(t));
    ASSERT_EQ(reps.size(), 1);
    const Bitmap& b = reps[0];
    ASSERT_EQ(b.samplesPerPixel(), 3);
    ASSERT_EQ(b.bitsPerSample(), 8);
    // Each palette index i must come out as red i, green 255 - i, and blue i * 7 & 255. Index 40,
    // for example, gives (40, 215, 24).
    for (uint32_t y : {0u, 10u, 20u})
        for (uint32_t x : {0u, 17u, 36u}) {
            const int i = tiff_sample(t, x, y, 0);
            EXPECT_EQ(sample_at(b, int(x), int(y), 0), i);
            EXPECT_EQ(sample_at(b, int(x), int(y), 1), 255 - i);
            EXPECT_EQ(sample_at(b, int(x), int(y), 2), i * 7 & 255);
        }
}

// The RGBA reader fills one band of rows at a time: every band height (one row, heights that
// split strips, tiles and YCbCr blocks, and the decoder's own choice) gives the pixels of
// libtiff's whole-image read, in the stored row order whatever the orientation tag says.
// Bands that split a strip are decoded row by row where the kind allows (palette, bilevel,
// CMYK, Lab), else read by the reader at an offset (YCbCr, tiles, planes).
TEST(ImageDecoderTiff, RgbaBandsGiveTheWholeImageRead) {
    const RgbaCase cases[] = {
        {"palette 8, strips of 5", PHOTOMETRIC_PALETTE, 8, 5, ORIENTATION_TOPLEFT},
        {"palette 4, tiles, bottom-left", PHOTOMETRIC_PALETTE, 4, 0, ORIENTATION_BOTLEFT},
        {"bilevel, one strip", PHOTOMETRIC_MINISBLACK, 1, 21, ORIENTATION_TOPLEFT},
        {"bilevel, strips of 3, right-bottom", PHOTOMETRIC_MINISBLACK, 1, 3, ORIENTATION_RIGHTBOT},
        {"YCbCr 2x2, strips of 4, bottom-right", PHOTOMETRIC_YCBCR, 8, 4, ORIENTATION_BOTRIGHT},
        {"YCbCr 2x2, one strip", PHOTOMETRIC_YCBCR, 8, 22, ORIENTATION_TOPLEFT},
        {"YCbCr 2x2, tiles", PHOTOMETRIC_YCBCR, 8, 0, ORIENTATION_TOPLEFT},
        {"CMYK, one strip", PHOTOMETRIC_SEPARATED, 8, 21, ORIENTATION_TOPLEFT},
        {"CMYK planes, strips of 5", PHOTOMETRIC_SEPARATED, 8, 5, ORIENTATION_TOPLEFT, false, true},
        {"Lab 16, strips of 6, left-bottom", PHOTOMETRIC_CIELAB, 16, 6, ORIENTATION_LEFTBOT},
    };
    // 37 x 21 makes every chunking end partially. Strips of 5 leave a 1-row last strip, 16-pixel
    // tiles give 3 x 2 tiles with ragged edges, and 2 x 2 YCbCr blocks leave an odd last column
    // and row.
    const uint32_t width = 37, height = 21;
    for (const RgbaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbaFile file = write_rgba_tiff(c, width, height);
        ASSERT_EQ(file.whole.size(), size_t(width) * height);
        // Band 1 reads row by row; 40 exceeds the 21 rows, so the image is one band. Heights 2, 3,
        // 5, 8 and 16 cut strips of 3, 4, 5 and 6 rows and 16-row tiles at different points.
        for (uint32_t band : {0u, 1u, 2u, 3u, 5u, 8u, 16u, 40u}) {
            SCOPED_TRACE(band);
            Bitmap b;
            QString reason;
            ASSERT_TRUE(platform::decoder::decode_tiff(std::span<const uint8_t>(file.bytes), &b,
                                                       &reason, band))
                << reason.toStdString();
            ASSERT_EQ(b.width(), int(width));
            ASSERT_EQ(b.height(), int(height));
            // libtiff reads CMYK planes as if the fourth were alpha (opaque).
            const int spp = c.separate ? 4 : 3;
            ASSERT_EQ(b.samplesPerPixel(), spp);
            int wrong = 0;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    // Each expected pixel is a packed ABGR word unpacked with TIFFGetR, TIFFGetG,
                    // TIFFGetB and TIFFGetA. Alpha is compared only when the bitmap has 4 samples.
                    const uint32_t v = file.whole[size_t(y) * width + x];
                    const uint8_t* p = b.row(int(y)) + size_t(spp) * x;
                    if ((p[0] != TIFFGetR(v) || p[1] != TIFFGetG(v) || p[2] != TIFFGetB(v) ||
                         (spp == 4 && p[3] != TIFFGetA(v))) &&
                        ++wrong < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// A last strip or tile that does not decode fails the image in any band height.
TEST(ImageDecoderTiff, RgbaBandsStopAtABrokenStripOrTile) {
    // The sixth field, break_last_chunk, is true for every case, so only the final strip or tile
    // is undecodable.
    const RgbaCase cases[] = {
        {"palette strips", PHOTOMETRIC_PALETTE, 8, 5, ORIENTATION_TOPLEFT, true},
        {"palette tiles", PHOTOMETRIC_PALETTE, 8, 0, ORIENTATION_TOPLEFT, true},
        {"YCbCr one strip", PHOTOMETRIC_YCBCR, 8, 22, ORIENTATION_TOPLEFT, true},
        {"bilevel one strip", PHOTOMETRIC_MINISBLACK, 1, 21, ORIENTATION_TOPLEFT, true},
    };
    for (const RgbaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbaFile file = write_rgba_tiff(c, 37, 21);
        for (uint32_t band : {0u, 2u, 5u}) {
            SCOPED_TRACE(band);
            Bitmap b;
            QString reason;
            EXPECT_FALSE(platform::decoder::decode_tiff(std::span<const uint8_t>(file.bytes), &b,
                                                        &reason, band));
            // A failure must leave the bitmap null rather than partly filled with the rows that
            // did decode.
            EXPECT_TRUE(b.isNull());
            EXPECT_FALSE(reason.isEmpty());
        }
    }
}

// The bitmap is the only allocation the size of the image: besides it the decoder holds one
// band of 4-byte pixels (and, decoding a strip row by row, the band's stored rows), not the
// whole image.
TEST(ImageDecoderTiff, RgbaReadHoldsOneBandBesidesTheBitmap) {
    // The limit is the 256 x 64 x 3 = 49152-byte RGB bitmap plus 256 x 8 x 5 = 10240 bytes for one
    // band: 4 bytes of RGBA and 1 stored palette byte per pixel, 59392 bytes in all. Strips of 4
    // rows mean each band spans two strips; a single 64-row strip must be split by bands.
    const uint32_t width = 256, height = 64, band = 8;
    for (uint32_t rowsPerStrip : {4u, height}) {
        SCOPED_TRACE(rowsPerStrip);
        const RgbaFile file = write_rgba_tiff(
            {"palette", PHOTOMETRIC_PALETTE, 8, rowsPerStrip, ORIENTATION_TOPLEFT}, width, height);
        ScopedWorkAllocMeter meter;
        Bitmap b;
        QString reason;
        ASSERT_TRUE(platform::decoder::decode_tiff(std::span<const uint8_t>(file.bytes), &b,
                                                   &reason, band));
        // A decoder that read the whole image as 4-byte pixels first would need 65536 more bytes
        // and exceed the limit.
        EXPECT_LE(meter.peak_bytes(), (long long)(width * height * 3 + width * band * 5));
    }
}

TEST(ImageDecoderTiff, HostileFilesGiveNothingAndAReason) {
    TiffSpec good;
    good.bits = 16;
    const Bytes file = write_tiff(good);

    // Half of a 16-bit file, so some strip data lies past the end.
    Bytes truncated(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));

    // Two directories, the first holding only a width of 5. link(1, 0) makes the chain of
    // directories loop, which a reader must detect instead of following forever.
    TiffBuilder loop;
    loop.add_ifd();
    loop.add_ifd();
    loop.add_longs(0, 256, {5});
    loop.link(1, 0);

    const Bytes forged = rgb_tiff_declaring(60000, 60000, 48);  // far more than 48 bytes hold
    // 65535 x 65535 = 4294836225 pixels, past 2^31 = 2147483648, so any 32-bit signed pixel count
    // would overflow.
    const Bytes giant = rgb_tiff_declaring(65535, 65535, 48);   // over 2^31 pixels
    // The strip offset 0x7FFFFF00 lies far past the end of the tiny file.
    const Bytes outside = rgb_tiff_declaring(4, 4, 48, 0x7FFFFF00);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {{"truncated", truncated},
                          {"IFD loop", loop.bytes()},
                          {"forged size", forged},
                          {"over 2^31 pixels", giant},
                          {"strip outside", outside},
                          {"header only", Bytes(file.begin(), file.begin() + 8)},
                          {"undecodable strip, RGBA reader", bilevel_tiff_with_broken_strip()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString reason;
        EXPECT_TRUE(decode(c.bytes, Hint::Tiff, &reason).isEmpty());
        EXPECT_FALSE(reason.isEmpty());
    }
}

TEST(ImageDecoderTiff, EveryPrefixOfAFileDecodesWholeOrNotAtAll) {
    TiffSpec t;
    t.width = 20;
    t.height = 12;
    t.compression = COMPRESSION_LZW;
    t.tiled = true;
    t.icc = small_icc();
    const Bytes file = write_tiff(t);
    // Every third prefix from 0 is tried, so the empty input is covered too. The whole file is
    // not, since n stays below its size.
    for (size_t n = 0; n < file.size(); n += 3) {
        const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(n));
        const QList<Bitmap> reps = decode(prefix);
        if (!reps.isEmpty()) {
            // Any prefix that decodes must give the full 20 x 12 = 240 pixels, never a partial
            // image.
            EXPECT_EQ(reps[0].area(), 240) << n;
        }
    }
}

TEST(ImageDecoderTiff, RealDataSixteenBitPhotosWithTheirProfile) {
    LV_REQUIRE_TESTDATA();
    for (const char* name : {"g2_srgb_16bit.tif", "g2_adobergb_16bit.tif"}) {
        SCOPED_TRACE(name);
        const auto path = testdata_file(std::string("tiff/derived_from_raw/") + name);
        std::ifstream in(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const QList<Bitmap> reps = decode(bytes, Hint::Tiff);
        ASSERT_EQ(reps.size(), 1);
        const Bitmap& b = reps[0];
        // Both files must decode at 1156 x 860, 16-bit RGB.
        EXPECT_EQ(b.width(), 1156);
        EXPECT_EQ(b.height(), 860);
        EXPECT_EQ(b.samplesPerPixel(), 3);
        EXPECT_EQ(b.bitsPerSample(), 16);
        // The profile is the one lv_fileio's reader finds.
        ImageFileInfo info;
        // getTiffInfo must succeed, and its words[6] is used as the profile length. tif_profile
        // must fill exactly that many bytes, and the decoder's profile must equal them.
        ASSERT_GT(getTiffInfo(path.c_str(), &info), 0);
        std::vector<uint8_t> profile(size_t(info.words[6]));
        ASSERT_EQ(tif_profile(path.c_str(), profile.data(), profile.size()), info.words[6]);
        EXPECT_EQ(b.iccProfile(), QByteArray(reinterpret_cast<const char*>(profile.data()),
                                             qsizetype(profile.size())));
    }
}

}  // namespace
