#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <libraw/libraw.h>

#include "imaging/fileio/fileio.h"
#include "platform/image_decoder.h"
#include "tests/platform/decoder_fixtures.h"
#include "tests/support/testdata.h"

namespace {

using platform::Bitmap;
using platform::ImageDecoder;
using Hint = platform::ImageDecoder::TypeHint;
using namespace lvtest;

QList<Bitmap> decode(const Bytes& bytes, Hint hint = Hint::Raw, QString* reason = nullptr) {
    return ImageDecoder::representations(std::span<const uint8_t>(bytes), hint, reason);
}

uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Bytes read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What LibRaw's own processing makes of the file: the processed size (0 x 0 when it fails)
// and whether it has a preview we can use.
struct LibRawReport {
    int width = 0, height = 0, colors = 0, bits = 0;
    bool preview = false;
};
LibRawReport libraw_report(Bytes bytes) {
    LibRawReport r;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK |
                                        LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    if (raw->open_buffer(bytes.data(), bytes.size()) != LIBRAW_SUCCESS) return r;
    if (raw->unpack_thumb() == LIBRAW_SUCCESS)
        r.preview = raw->imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG ||
                    raw->imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_BITMAP;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 16;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return r;
    int err = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&err);
    if (!img) return r;
    r.width = img->width;
    r.height = img->height;
    r.colors = img->colors;
    r.bits = img->bits;
    LibRaw::dcraw_clear_mem(img);
    return r;
}

TEST(ImageDecoderRaw, ADngFixtureGivesSixteenBitRgbAtLibRawsSizeTurnedByItsOrientation) {
    for (uint16_t orientation : {1, 6, 8, 3}) {
        SCOPED_TRACE(orientation);
        DngSpec spec;
        spec.width = 64;
        spec.height = 48;
        spec.orientation = orientation;
        const Bytes dng = build_dng(spec);
        const LibRawReport want = libraw_report(dng);
        ASSERT_GT(want.width, 0);
        const QList<Bitmap> reps = decode(dng);
        ASSERT_GE(reps.size(), 1);
        const Bitmap& b = reps[0];
        EXPECT_EQ(b.width(), want.width);
        EXPECT_EQ(b.height(), want.height);
        const bool turned = orientation == 6 || orientation == 8;
        EXPECT_EQ(b.width() > b.height(), !turned);
        EXPECT_EQ(b.samplesPerPixel(), 3);
        EXPECT_EQ(b.bitsPerSample(), 16);
        EXPECT_EQ(b.bytesPerRow(), size_t(b.width()) * 6);
    }
}

// The file with the raw data's strip (IFD0) moved past its end.
Bytes with_raw_data_outside(Bytes dng) {
    const uint32_t ifd0 = load_le32(&dng[4]);
    const uint16_t entries = uint16_t(dng[ifd0] | dng[ifd0 + 1] << 8);
    for (uint32_t e = 0; e < entries; ++e) {
        uint8_t* entry = &dng[ifd0 + 2 + 12 * e];
        if ((entry[0] | entry[1] << 8) == 273) entry[8] = entry[9] = entry[10] = 0xF0;
    }
    return dng;
}

// The raw data's strip moved past the end of the file: LibRaw cannot unpack it, but the
// preview in IFD1 is still there.
TEST(ImageDecoderRaw, UnreadableRawDataLeavesThePreviewAlone) {
    JpegImage thumb;
    thumb.width = 40;
    thumb.height = 30;
    DngSpec spec;
    spec.preview = encode_jpeg(thumb);
    const Bytes good = build_dng(spec);
    const QList<Bitmap> both = decode(good);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].bitsPerSample(), 16);
    EXPECT_EQ(both[1].width(), 40);
    EXPECT_EQ(both[1].height(), 30);

    const Bytes bad = with_raw_data_outside(good);
    QString reason;
    const QList<Bitmap> alone = decode(bad, Hint::Raw, &reason);
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(alone[0].width(), 40);
    EXPECT_EQ(alone[0].bitsPerSample(), 8);
    EXPECT_FALSE(reason.isEmpty());
}

TEST(ImageDecoderRaw, RawDataCutFromTheFileFailsCleanly) {
    DngSpec spec;
    spec.width = 400;
    spec.height = 300;
    const Bytes dng = build_dng(spec);
    for (size_t keep : {dng.size() / 8, dng.size() / 2, size_t(600), size_t(16)}) {
        SCOPED_TRACE(keep);
        QString reason;
        const QList<Bitmap> reps =
            decode(Bytes(dng.begin(), dng.begin() + std::ptrdiff_t(keep)), Hint::Raw, &reason);
        for (const Bitmap& b : reps)
            EXPECT_NE(b.bitsPerSample(), 16);
        EXPECT_FALSE(reason.isEmpty());
    }
}

// LibRaw 0.20 aborts the process on a Hasselblad model name too long for its buffers, and
// writes through its object on a 36-entry CFA pattern without its 6 x 6 size: such files are
// refused before LibRaw reads them; the camera's real name decodes.
TEST(ImageDecoderRaw, FilesThatBreakLibRawAreRefused) {
    DngSpec spec;
    spec.width = spec.height = 24;
    spec.make = "Hasselblad";
    spec.model = std::string(60, 'A');
    QString reason;
    EXPECT_TRUE(decode(build_dng(spec), Hint::Raw, &reason).isEmpty());
    EXPECT_TRUE(reason.startsWith(QStringLiteral("raw: refused"))) << reason.toStdString();
    TiffBuilder cfa;  // a 36-entry CFA pattern without its 6 x 6 size
    cfa.add_bytes(cfa.add_ifd(), 33422, tiff::kByte, Bytes(36, 1));
    reason.clear();
    EXPECT_TRUE(decode(cfa.bytes(), Hint::Raw, &reason).isEmpty());
    EXPECT_TRUE(reason.startsWith(QStringLiteral("raw: refused"))) << reason.toStdString();
    spec.model = "X1D II 50C";
    const QList<Bitmap> good = decode(build_dng(spec));
    ASSERT_FALSE(good.isEmpty());
    EXPECT_EQ(good[0].bitsPerSample(), 16);
}

void expect_same(const QList<Bitmap>& got, const QList<Bitmap>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].width(), want[i].width());
        ASSERT_EQ(got[i].height(), want[i].height());
        ASSERT_EQ(got[i].samplesPerPixel(), want[i].samplesPerPixel());
        ASSERT_EQ(got[i].bitsPerSample(), want[i].bitsPerSample());
        EXPECT_TRUE(
            std::equal(got[i].pixels(), got[i].pixels() + got[i].byteCount(), want[i].pixels()));
        EXPECT_EQ(got[i].iccProfile(), want[i].iccProfile());
    }
}

// A thread reads every raw file with the same LibRaw object: a file decodes as on a thread of
// its own whatever the thread read before: other camera settings, a cut file, raw data that
// cannot be read (the preview alone), and a reading ended by the I/O budget.
TEST(ImageDecoderRaw, AFileDecodesTheSameWhateverTheThreadReadBefore) {
    JpegImage thumb;
    thumb.width = 40;
    thumb.height = 30;
    DngSpec mosaic;
    mosaic.orientation = 6;
    mosaic.preview = encode_jpeg(thumb);
    const Bytes file = build_dng(mosaic);

    DngSpec other;
    other.width = 40;
    other.height = 32;
    other.linear_raw = true;
    other.white_level = 4000;
    other.as_shot_neutral = {{{2, 3}, {1, 1}, {1, 2}}};
    other.make = "Other";
    // A phase-one header ("IIII", "Raw", the directory 16 bytes on) over zeros, which LibRaw
    // 0.20 reads as a directory without end.
    Bytes endless = {'I', 'I', '*', 0,   8,   10,  0,  0, 'I', 'I',
                     'I', 'I', 0,   'w', 'a', 'R', 16, 0, 0,   0};
    endless.resize(256, 0);

    QList<Bitmap> alone;
    std::thread([&] { alone = decode(file); }).join();
    ASSERT_EQ(alone.size(), 2);

    const struct {
        const char* name;
        Bytes bytes;
    } before[] = {{"other camera", build_dng(other)},
                  {"cut", Bytes(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 3))},
                  {"raw data outside the file", with_raw_data_outside(file)},
                  {"endless directory", endless},
                  {"itself", file}};
    for (const auto& b : before) {
        SCOPED_TRACE(b.name);
        decode(b.bytes);
        expect_same(decode(file), alone);
    }
}

TEST(ImageDecoderRaw, RealDataCameraRawsGiveTheProcessedImageAndTheirPreview) {
    LV_REQUIRE_TESTDATA();
    for (const char* name : {"canon_powershot_g2_CRW_0304.CRW", "canon_powershot_s40_CRW_0101.CRW",
                             "canon_powershot_s40_CRW_0119.CRW", "kodak_dc120_P003908.KDC",
                             "kodak_dc120_P003911_compressed.KDC", "kodak_dc50_DC0008L.KDC"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = read_all(testdata_file(std::string("raw/digicam_corpus/") + name));
        const LibRawReport want = libraw_report(bytes);
        ASSERT_GT(want.width, 0);
        QString reason;
        const QList<Bitmap> reps = decode(bytes, Hint::Raw, &reason);
        ASSERT_EQ(reps.size(), want.preview ? 2 : 1) << reason.toStdString();
        EXPECT_EQ(reps[0].width(), want.width);
        EXPECT_EQ(reps[0].height(), want.height);
        EXPECT_EQ(reps[0].samplesPerPixel(), want.colors);
        EXPECT_EQ(reps[0].bitsPerSample(), 16);
        if (want.preview) {
            EXPECT_LT(reps[1].area(), reps[0].area());
            EXPECT_EQ(reps[1].bitsPerSample(), 8);
        }
    }
}

TEST(ImageDecoderRaw, RealDataUnsupportedAndStrippedRawsFailCleanly) {
    LV_REQUIRE_TESTDATA();
    std::vector<std::filesystem::path> files = {
        testdata_file("raw/digicam_corpus/gopro_hero7black_GOPR8508.GPR")};
    for (const auto& e : std::filesystem::directory_iterator(testdata_file("raw/stripped_headers")))
        if (e.path().extension() != ".md" && e.path().extension() != ".txt")
            files.push_back(e.path());
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        QString reason;
        const QList<Bitmap> reps = decode(read_all(path), Hint::Raw, &reason);
        // Nothing, or the embedded preview alone.
        for (const Bitmap& b : reps)
            EXPECT_EQ(b.bitsPerSample(), 8);
        EXPECT_FALSE(reason.isEmpty());
    }
}

// A camera with non-square pixels: the converter writes the stretched image LibRaw processes,
// not rows of the unstretched width (which would show as diagonal stripes).
TEST(ImageDecoderRaw, RealDataStretchedRawConvertsAsTheDecoderShowsIt) {
    LV_REQUIRE_TESTDATA();
    const auto path = testdata_file("raw/digicam_corpus/kodak_dc120_P003908.KDC");
    const QList<Bitmap> reps = decode(read_all(path));
    ASSERT_GE(reps.size(), 1);
    const Bitmap& want = reps[0];
    ASSERT_EQ(want.samplesPerPixel(), 3);

    OutColorSpaceInfo cs;
    RawInfo ri;
    ASSERT_EQ(get_raw_info(path.c_str(), &cs, &ri), 16);
    const size_t pixels = std::max(size_t(ri.words[0]) * size_t(ri.words[1]),
                                   size_t(ri.words[4]) * size_t(ri.words[5]));
    std::vector<uint16_t> buf(pixels * 4);  // 8 bytes a pixel, as the converter asks
    RawConvertOptions options;
    const int rows = raw_convert2(0, path.c_str(), &options, &ri, 0, 0, buf.data());
    ASSERT_EQ(rows, want.height());
    ASSERT_EQ(ri.words[0], want.width());

    // The two curves differ (the decoder brightens as LibRaw's own output does): compare after
    // one gain per channel, over the whole picture.
    const int W = want.width(), H = want.height();
    double sum_ab[3] = {}, sum_bb[3] = {};
    auto got_at = [&](int x, int y, int c) { return double(buf[(size_t(y) * W + x) * 3 + c]); };
    auto want_at = [&](int x, int y, int c) {
        return double(reinterpret_cast<const uint16_t*>(want.row(y))[size_t(x) * 3 + c]);
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                sum_ab[c] += want_at(x, y, c) * got_at(x, y, c);
                sum_bb[c] += got_at(x, y, c) * got_at(x, y, c);
            }
    double error = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                error += std::abs(want_at(x, y, c) - got_at(x, y, c) * sum_ab[c] / sum_bb[c]);
    error /= double(W) * H * 3 * 65535;
    EXPECT_LT(error, 0.02) << "mean difference, as a share of full scale";
}

}  // namespace
