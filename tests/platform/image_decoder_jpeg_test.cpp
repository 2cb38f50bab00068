/*
 * Tests the JPEG path of ImageDecoder::representations through a local decode wrapper. Fixtures
 * build baseline images and ICC chunk sets, and libjpeg itself writes the CMYK and progressive
 * files the builder cannot. Each good input must give exactly one Bitmap, which is checked for
 * geometry, sample format, pixel error against the encoded source, or its reassembled ICC profile.
 * Each bad input must give an empty list and a non-empty reason. The last test checks a directory
 * of camera files against infojpg's header values, and only runs when test data is present.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "imaging/fileio/fileio.h"
#include "platform/image_decoder.h"
#include "tests/platform/decoder_fixtures.h"
#include "tests/support/testdata.h"

namespace {

using platform::Bitmap;
using platform::ImageDecoder;
using Hint = platform::ImageDecoder::TypeHint;
using namespace lvtest;

// The hint defaults to Jpeg so most tests pass bytes alone; reason stays null unless a test wants
// the failure text.
QList<Bitmap> decode(const Bytes& bytes, Hint hint = Hint::Jpeg, QString* reason = nullptr) {
    return ImageDecoder::representations(std::span<const uint8_t>(bytes), hint, reason);
}

// Copies the bytes into a QByteArray so an expected profile compares directly with
// Bitmap::iccProfile.
QByteArray qbytes(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// A 2000-entry table curve makes the profile several kilobytes, enough to split into the three
// chunk payloads the tests need. Entry i holds i * 31, for example entry 1000 holds 31000; the
// largest, 1999 * 31 = 61969, still fits in uint16_t.
Bytes test_icc() {
    IccSpec spec;
    spec.curve.kind = IccCurve::Kind::Table;
    spec.curve.table.assign(2000, 0);
    for (size_t i = 0; i < spec.curve.table.size(); ++i)
        spec.curve.table[i] = uint16_t(i * 31);
    spec.description = std::string("Adobe RGB (1998)");
    return build_icc(spec);
}

// The mean and largest difference between the decoded pixels and the ones encoded.
struct CodecError {
    // Mean absolute difference over all width * height * components samples.
    double mean;
    int largest;
};
CodecError codec_error(const Bitmap& b, const JpegImage& img) {
    // An image without explicit pixels is compared with jpeg_pattern(img), so that pattern must
    // match what encode_jpeg encodes for such an image.
    const Bytes src = img.pixels.empty() ? jpeg_pattern(img) : img.pixels;
    double sum = 0;
    int largest = 0;
    // The source is read as tightly packed interleaved rows, while the bitmap goes through row(y),
    // so any row padding in the bitmap does not affect the result.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width * img.components; ++x) {
            const int d =
                std::abs(int(b.row(y)[x]) - int(src[size_t(y) * img.width * img.components + x]));
            sum += d;
            largest = std::max(largest, d);
        }
    // For example, a 61 x 43 RGB image has 7869 samples, and the difference sum is divided by that
    // count.
    return {sum / (double(img.width) * img.height * img.components), largest};
}

// The Any hint makes the signature alone route the file to JPEG. The 61 x 43 size is not a
// multiple of 8, so edge blocks are partial. Quality 95 must keep the mean error under 2 levels
// and no sample more than 24 off.
TEST(ImageDecoderJpeg, GreyAndRgbDecodeWithinTheCodecsError) {
    for (int components : {1, 3}) {
        SCOPED_TRACE(components);
        JpegImage img;
        img.width = 61;
        img.height = 43;
        img.components = components;
        img.quality = 95;
        const QList<Bitmap> reps = decode(encode_jpeg(img), Hint::Any);
        ASSERT_EQ(reps.size(), 1);
        const Bitmap& b = reps[0];
        EXPECT_EQ(b.width(), 61);
        EXPECT_EQ(b.height(), 43);
        EXPECT_EQ(b.samplesPerPixel(), components);
        EXPECT_EQ(b.bitsPerSample(), 8);
        EXPECT_EQ(b.bitsPerPixel(), 8 * components);
        EXPECT_FALSE(b.hasAlpha());
        // No profile was encoded, so the bitmap must carry none rather than some default.
        EXPECT_TRUE(b.iccProfile().isEmpty());
        const CodecError e = codec_error(b, img);
        EXPECT_LT(e.mean, 2.0);
        EXPECT_LE(e.largest, 24);
    }
}

TEST(ImageDecoderJpeg, ProfileChunksWrittenOutOfOrderAreReassembled) {
    const Bytes icc = test_icc();
    const auto parts = icc_chunk_payloads(icc, 3);
    JpegBuilder b;
    // The arguments are sequence number, total count, and payload. Writing sequence 3, then 1,
    // then 2 means the decoder must order chunks by sequence number, not by file position.
    b.icc_chunk(3, 3, parts[2]).icc_chunk(1, 3, parts[0]).icc_chunk(2, 3, parts[1]);
    const QList<Bitmap> reps = decode(b.bytes());
    ASSERT_EQ(reps.size(), 1);
    EXPECT_EQ(reps[0].iccProfile(), qbytes(icc));
}

TEST(ImageDecoderJpeg, ABrokenChunkSetLeavesThePixelsWithoutAProfile) {
    const Bytes icc = test_icc();
    const auto parts = icc_chunk_payloads(icc, 3);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each case breaks the set in one way: a gap in the sequence, a repeated sequence number,
    // totals that disagree, or sequence number 0. Each case must still decode the pixels and
    // simply drop the profile.
    const Case cases[] = {
        {"chunk missing",
         JpegBuilder().icc_chunk(1, 3, parts[0]).icc_chunk(3, 3, parts[2]).bytes()},
        {"chunk twice", JpegBuilder()
                            .icc_chunk(1, 3, parts[0])
                            .icc_chunk(1, 3, parts[0])
                            .icc_chunk(2, 3, parts[1])
                            .bytes()},
        {"counts differ", JpegBuilder()
                              .icc_chunk(1, 3, parts[0])
                              .icc_chunk(2, 2, parts[1])
                              .icc_chunk(3, 3, parts[2])
                              .bytes()},
        {"sequence 0", JpegBuilder().icc_chunk(0, 3, parts[0]).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Bitmap> reps = decode(c.bytes);
        ASSERT_EQ(reps.size(), 1);
        // The builder's image is 32 wide; a broken profile must not cost the image itself.
        EXPECT_EQ(reps[0].width(), 32);
        EXPECT_TRUE(reps[0].iccProfile().isEmpty());
    }
}

// A size x size image through libjpeg in kinds the builder does not write: CMYK, or grey
// progressive with the ramp x * 4 + y.
Bytes encode_plain(J_COLOR_SPACE space, bool progressive, int size) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &out, &length);
    cinfo.image_width = JDIMENSION(size);
    cinfo.image_height = JDIMENSION(size);
    // CMYK gets 4 input components and every other space gets 1, so only CMYK and grey callers fit
    // this function.
    cinfo.input_components = space == JCS_CMYK ? 4 : 1;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Every sample starts at 100. For CMYK the row is never rewritten, giving a flat image; for
    // grey, each scanline overwrites it with the ramp.
    std::vector<uint8_t> row(size_t(size) * size_t(cinfo.input_components), 100);
    while (cinfo.next_scanline < cinfo.image_height) {
        if (space == JCS_GRAYSCALE)
            for (int x = 0; x < size; ++x)
                row[size_t(x)] = uint8_t(x * 4 + int(cinfo.next_scanline));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated the output buffer with malloc, so the bytes are copied out and the
    // buffer freed with std::free.
    Bytes bytes(out, out + length);
    std::free(out);
    return bytes;
}

Bytes encode_cmyk() {
    return encode_plain(JCS_CMYK, false, 16);
}

Bytes encode_progressive() {
    return encode_plain(JCS_GRAYSCALE, true, 64);
}

// Position of the first byte after the first SOFn marker's length (its precision byte).
size_t frame_header(const Bytes& b) {
    // The scan starts at 2 to skip SOI. Only the baseline (C0) and progressive (C2) frame markers
    // are recognised. i + 9 < size keeps the marker, length, precision, height and width inside
    // the buffer. The result is marker + 2 bytes of marker + 2 bytes of length; 0 means no frame
    // marker was found.
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) return i + 4;
    return 0;
}

// A progressive file whose last scan is repeated until there are far more scans than any
// encoder writes; libjpeg only warns about such a progression.
Bytes many_scans(const Bytes& progressive, int copies) {
    // last ends at the final FF DA (start of scan). Everything before it is copied once, then that
    // last scan, without the trailing two EOI bytes, is appended copies times, and EOI is added
    // back.
    size_t last = 0;
    for (size_t i = 2; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) last = i;
    Bytes out(progressive.begin(), progressive.begin() + std::ptrdiff_t(last));
    const Bytes scan(progressive.begin() + std::ptrdiff_t(last), progressive.end() - 2);
    for (int k = 0; k < copies; ++k)
        out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

TEST(ImageDecoderJpeg, BadFilesGiveNothingAndAReason) {
    JpegImage img;
    img.width = 64;
    img.height = 48;
    const Bytes good = encode_jpeg(img);

    // Starting at sof, the frame header holds the precision byte, then a two-byte big-endian
    // height and a two-byte big-endian width; both are overwritten.
    Bytes forged = good;  // the frame declares 60000 x 60000 pixels
    const size_t sof = frame_header(forged);
    forged[sof + 1] = 0xEA, forged[sof + 2] = 0x60, forged[sof + 3] = 0xEA, forged[sof + 4] = 0x60;

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Cases: a cut two thirds through the entropy data, a cut at the frame header, a CMYK file
    // this decoder must refuse, the forged frame, a 1000-scan progression, and a three-byte stream
    // with no header.
    const Case cases[] = {
        {"truncated in the scan",
         Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3))},
        {"header only", Bytes(good.begin(), good.begin() + std::ptrdiff_t(sof))},
        {"CMYK", encode_cmyk()},
        {"forged size", forged},
        {"thousand scans", many_scans(encode_progressive(), 1000)},
        {"SOI only", Bytes{0xFF, 0xD8, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString reason;
        // The Jpeg hint forces the JPEG path, so the reason comes from it rather than from a
        // fallback.
        EXPECT_TRUE(decode(c.bytes, Hint::Jpeg, &reason).isEmpty());
        EXPECT_FALSE(reason.isEmpty());
    }
    // The same progressive file with a few repeated scans still decodes.
    EXPECT_EQ(decode(many_scans(encode_progressive(), 3)).size(), 1);
}

// The decoded ramp is compared with (x * 4 + y) % 256, matching the uint8_t wrap in encode_plain,
// with up to 24 levels of loss allowed.
TEST(ImageDecoderJpeg, ProgressiveFilesDecode) {
    const QList<Bitmap> reps = decode(encode_progressive());
    ASSERT_EQ(reps.size(), 1);
    const Bitmap& b = reps[0];
    int largest = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            largest = std::max(largest, std::abs(int(b.row(y)[x]) - (x * 4 + y) % 256));
    EXPECT_LE(largest, 24);
}

TEST(ImageDecoderJpeg, RealDataCameraJpegsDecodeAtTheirHeaderSize) {
    LV_REQUIRE_TESTDATA();
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(testdata_file("jpeg/exif_samples"))) {
        if (e.path().extension() != ".jpg") continue;
        SCOPED_TRACE(e.path().filename().string());
        ++files;
        std::ifstream in(e.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ImageFileInfo info;
        // infojpg must return 8. The test then reads words[0], words[1] and words[2] as width,
        // height and components, and words[6] as the profile length.
        ASSERT_EQ(infojpg(e.path().c_str(), &info), 8);
        const QList<Bitmap> reps = decode(bytes);
        ASSERT_EQ(reps.size(), 1);
        EXPECT_EQ(reps[0].width(), info.words[0]);
        EXPECT_EQ(reps[0].height(), info.words[1]);
        EXPECT_EQ(reps[0].samplesPerPixel(), info.words[2]);
        // A zero or negative words[6] means no profile, so the decoded bitmap must have an empty
        // one.
        EXPECT_EQ(reps[0].iccProfile().size(), info.words[6] > 0 ? info.words[6] : 0);
    }
    // Requiring more than 10 files makes an empty or misplaced directory fail instead of passing
    // vacuously.
    EXPECT_GT(files, 10);
}

}  // namespace
