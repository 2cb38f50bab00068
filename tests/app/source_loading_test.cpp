// Loading photos as upright 8-bit pixels: turns by each photo's own code, the 8-bit
// conversion, PSD through Manip and camera raw files always through the raw converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <QFile>

#include "imaging/fileio/fileio.h"
#include "objects/fileio/manip.h"
#include "tests/app/source_fixtures.h"
#include "tests/support/testdata.h"

using namespace lvtest_app;

namespace {

// turned_corners(code) gives, for each output corner, the stored quadrant that the turn brings
// there, and that quadrant's kQuadrants value is what the corner should show.
std::array<int, 4> expected_corners(int code) {
    std::array<int, 4> want{};
    const std::array<int, 4> from = turned_corners(code);
    for (size_t i = 0; i < 4; ++i)
        want[i] = kQuadrants[size_t(from[i])];
    return want;
}

// A corner may differ from its expected value by up to 6 levels, so small coding losses pass while
// a quadrant moved to the wrong corner still fails.
void expect_corners_near(const std::array<int, 4>& got, const std::array<int, 4>& want) {
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 6) << "corner " << i;
}

// Indexes of the four values from darkest to brightest.
std::array<int, 4> ranking(const std::array<int, 4>& v) {
    std::array<int, 4> order = {0, 1, 2, 3};
    // std::sort is not stable, so equal values may come out in either order; only the first two
    // places are read below.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return v[size_t(a)] < v[size_t(b)]; });
    return order;
}

}  // namespace

using SourceLoading = ControllerTest;

// Each case probes one photo into an empty list. It then checks the upright listed size and that
// the controller's orientation stays 1. For both retrieval modes it also checks for a packed 8-bit
// buffer whose corners show the turn. Stored 60 x 40 with code 6 gives 40 x 60, codes 3 and 2 keep
// 60 x 40, and an untagged photo counts as code 1.
TEST_F(SourceLoading, EveryPhotoIsTurnedUprightByItsOwnCode) {
    struct Case {
        const char* name;
        std::string file;
        Bytes bytes;
        int code;  // the EXIF turn that the corners must show
        int width, height;
    } cases[] = {
        {"JPEG 60 x 40, 6", "a.jpg", make_jpeg({.orientation = 6}), 6, 40, 60},
        {"JPEG 60 x 40, 8", "a.jpg", make_jpeg({.orientation = 8}), 8, 40, 60},
        {"JPEG 60 x 40, 3", "a.jpg", make_jpeg({.orientation = 3}), 3, 60, 40},
        {"JPEG 60 x 40, 5", "a.jpg", make_jpeg({.orientation = 5}), 5, 40, 60},
        {"JPEG 60 x 40, 2", "a.jpg", make_jpeg({.orientation = 2}), 2, 60, 40},
        {"JPEG 40 x 60 stored taller, 6", "a.jpg",
         make_jpeg({.width = 40, .height = 60, .orientation = 6}), 6, 60, 40},
        {"JPEG without orientation", "a.jpg", make_jpeg({}), 1, 60, 40},
        {"grey JPEG, 8", "a.jpg", make_jpeg({.components = 1, .orientation = 8}), 8, 40, 60},
        {"TIFF, 6", "a.tif", make_tiff({.orientation = 6}), 6, 40, 60},
        {"16-bit TIFF, 7", "a.tif", make_tiff({.bits = 16, .orientation = 7}), 7, 40, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty list; otherwise a 40 x 60 case after a 60 x 40 one would
        // be refused for its dimensions.
        ControllerTest::TearDown();
        ControllerTest::SetUp();
        const QString p = write(c.file, c.bytes);
        ASSERT_EQ(probe({p}), 0);
        EXPECT_EQ(controller->wOrigImage(), c.width);
        EXPECT_EQ(controller->hOrigImage(), c.height);
        EXPECT_EQ(controller->orientation(), 1);
        for (int retrieval : {0, 1}) {
            const QVariantMap photo = controller->getImageData(p, retrieval);
            ASSERT_FALSE(photo.isEmpty());
            EXPECT_EQ(photo.value("wImage").toInt(), c.width);
            EXPECT_EQ(photo.value("hImage").toInt(), c.height);
            // No row padding: 40 x 60 x 3 = 7200 bytes for an RGB case, 2400 for the grey JPEG.
            EXPECT_EQ(photo.value("imageBufData").toByteArray().size(),
                      qsizetype(c.width) * c.height * photo.value("sppImage").toInt());
            expect_corners_near(corners(photo), expected_corners(c.code));
        }
    }
}

TEST_F(SourceLoading, ABatchMixingStoredTurnedAndUprightPhotosLoadsAtOneSize) {
    // Stored 60 x 40 with code 6, this photo is 40 x 60 upright, the size of the untagged photo,
    // so the pair is accepted while each photo keeps its own code.
    const QString turned = write("a.jpg", make_jpeg({.width = 60, .height = 40, .orientation = 6}));
    const QString upright = write("b.jpg", make_jpeg({.width = 40, .height = 60}));
    ASSERT_EQ(probe({turned, upright}), 0);
    EXPECT_EQ(eachListed(*controller, &SourcePhoto::orientation), (QList<int>{6, 1}));
    for (const QString& p : {turned, upright}) {
        const QVariantMap photo = controller->getImageData(p, 1);
        EXPECT_EQ(photo.value("wImage").toInt(), 40);
        EXPECT_EQ(photo.value("hImage").toInt(), 60);
    }
}

// Each 60 x 40 TIFF must load with 8-bit samples and its alpha dropped: three samples for colour,
// one for grey. The first pixel reads 230 and the last byte 20 in every case, so 16-bit samples
// come back at their 8-bit level and RGBA colour samples are not shifted by the alpha.
TEST_F(SourceLoading, SamplesBecomeEightBitColourWithoutAlpha) {
    // The TIFF's samples, bits and alpha in the table and its TiffSpec made in the loop: GCC 12 at
    // -O3 warns falsely (-Wmaybe-uninitialized) of the profile vectors of a table of TiffSpecs.
    struct Case {
        const char* name;
        uint16_t samples, bits;
        bool alpha;
        int spp;
        std::vector<int> topLeft;  // the first pixel's samples
    } cases[] = {
        {"16-bit RGB: the high bytes", 3, 16, false, 3, {230, 230, 230}},
        {"RGBA: the colour, not G, B, A", 4, 8, true, 3, {230, 230, 230}},
        {"16-bit RGBA", 4, 16, true, 3, {230, 230, 230}},
        {"grey with alpha: one sample", 2, 8, true, 1, {230}},
        {"grey", 1, 16, false, 1, {230}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec spec;
        spec.samples = c.samples;
        spec.bits = c.bits;
        // The sample count includes alpha: 4 is RGB plus alpha, 2 is grey plus alpha.
        spec.extraSamples = c.alpha;
        const QString p = write("s.tif", make_tiff(spec));
        const QVariantMap photo = controller->getImageData(p, 1);
        ASSERT_FALSE(photo.isEmpty());
        EXPECT_EQ(photo.value("sppImage").toInt(), c.spp);
        EXPECT_EQ(photo.value("bpsImage").toInt(), 8);
        const QByteArray buf = photo.value("imageBufData").toByteArray();
        // A kept alpha sample would make an RGBA photo 9600 bytes instead of 60 x 40 x 3 = 7200.
        ASSERT_EQ(buf.size(), 60 * 40 * c.spp);
        for (size_t s = 0; s < c.topLeft.size(); ++s)
            EXPECT_EQ(int(uint8_t(buf[qsizetype(s)])), c.topLeft[s]) << "sample " << s;
        // The last pixel: the bottom-right quadrant.
        EXPECT_EQ(int(uint8_t(buf[buf.size() - 1])), 20);
    }
}

TEST_F(SourceLoading, AProfileInTheFileComesBack) {
    const Bytes icc = lvtest::build_icc();
    const QVariantMap with = controller->getImageData(write("a.tif", make_tiff({.icc = icc})), 1);
    EXPECT_EQ(with.value("colorSyncProfileData").toByteArray(),
              QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size())));
    const QVariantMap without = controller->getImageData(write("b.tif", make_tiff({})), 1);
    // A file without a profile leaves the key out of the map rather than giving it an empty value.
    EXPECT_FALSE(without.contains("colorSyncProfileData"));
}

// The 10 x 6 PSD's samples are laid out channel by channel, 60 per channel, so index 60 + 9 is the
// green of pixel 9. The loaded buffer is interleaved and puts that green at 9 x 3 + 1 = 28.
TEST_F(SourceLoading, PsdPhotosLoadThroughManip) {
    for (uint16_t depth : {8, 16}) {
        SCOPED_TRACE(depth);
        lvtest::PsdImage img;
        img.width = 10;
        img.height = 6;
        img.depth = depth;
        // The 16-bit value 200 x 257 + 3 = 51403 must still read back as 200 in 8 bits, and 50 x
        // 257 = 12850 as 50.
        const uint32_t top = depth == 8 ? 200 : 200 * 257 + 3;
        img.samples.assign(size_t(3) * 60, depth == 8 ? 50 : 50 * 257);
        img.samples[0] = top;       // red of the first pixel
        img.samples[60 + 9] = top;  // green of the last pixel of row 0
        const QString p = write("a.psd", lvtest::build_psd(img));
        // bmpFromPSD keeps the file's depth; only getImageData reduces it to 8 bits, giving 10 x 6
        // x 3 = 180 bytes.
        const platform::Bitmap bmp = controller->bmpFromPSD(p);
        ASSERT_FALSE(bmp.isNull());
        EXPECT_EQ(bmp.bitsPerSample(), depth);
        const QVariantMap photo = controller->getImageData(p, 1);
        ASSERT_EQ(photo.value("wImage").toInt(), 10);
        EXPECT_EQ(photo.value("hImage").toInt(), 6);
        const QByteArray buf = photo.value("imageBufData").toByteArray();
        ASSERT_EQ(buf.size(), 180);
        EXPECT_EQ(uint8_t(buf[0]), 200);
        EXPECT_EQ(uint8_t(buf[1]), 50);
        EXPECT_EQ(uint8_t(buf[9 * 3 + 1]), 200);
    }
}

// The loaded raw photo must match, byte for byte, what the test builds itself: the converter's
// output reduced to high bytes and turned by upright_8bit. Each orientation starts from an empty
// list, since a turned photo's upright size differs from the last case's.
TEST_F(SourceLoading, RawPhotosComeFromTheConverterTurnedUpright) {
    for (uint16_t orientation : {1, 6, 8, 3}) {
        SCOPED_TRACE(orientation);
        ControllerTest::TearDown();
        ControllerTest::SetUp();
        lvtest::DngSpec spec;
        spec.orientation = orientation;
        const QString p = write("a.dng", lvtest::build_dng(spec));
        ASSERT_EQ(probe({p}), 0);
        const QVariantMap photo = controller->getImageData(p, 0);
        ASSERT_FALSE(photo.isEmpty());
        EXPECT_EQ(photo.value("wImage").toInt(), controller->wOrigImage());
        EXPECT_EQ(photo.value("hImage").toInt(), controller->hOrigImage());
        EXPECT_EQ(photo.value("sppImage").toInt(), 3);
        EXPECT_FALSE(photo.contains("colorSyncProfileData"));

        // The converter's own output, with the loader's options, high bytes, turned.
        const QByteArray name = QFile::encodeName(p);
        OutColorSpaceInfo cs;
        cs.words[0] = 1.0f;
        RawInfo info;
        ASSERT_GT(get_raw_info(name.constData(), &cs, &info), 0);
        std::vector<uint16_t> buf(
            size_t(std::max(info.words[4] * info.words[5], info.words[0] * info.words[1])) * 4);
        RawConvertOptions options;  // type 0, sRGB, the camera's white balance, no recovery
        ASSERT_GT(raw_convert(0, name.constData(), &options, &info, 0, 0, buf.data()), 0);
        const int w = info.words[0], h = info.words[1];
        std::vector<uint8_t> high(size_t(w) * h * 3), want(high.size());
        // The shift keeps each value's high byte, so 0xC8F0 becomes 0xC8, 200.
        for (size_t i = 0; i < high.size(); ++i)
            high[i] = uint8_t(buf[i] >> 8);
        const int code = orientation == 1 ? 1 : orientation;
        ASSERT_GT(upright_8bit(code, w, h, 3, high.data(), want.data()), 0);
        const QByteArray got = photo.value("imageBufData").toByteArray();
        ASSERT_EQ(size_t(got.size()), want.size());
        // Byte-exact: any other reduction or turn in the loader fails here even when size and
        // corners agree.
        EXPECT_EQ(std::memcmp(got.constData(), want.data(), want.size()), 0);

        // The two darkest patches (the stored top-left, then top-right; the brighter two may
        // clip) land where the turn puts them.
        const std::array<int, 4> order = ranking(corners(photo));
        const std::array<int, 4> from = turned_corners(code);
        for (int darkest : {0, 1}) {
            const auto at = std::find(from.begin(), from.end(), darkest) - from.begin();
            EXPECT_EQ(order[size_t(darkest)], at) << "patch " << darkest;
        }
    }
}

// Unset, the count is 0; 64 comes back as 32 while 4 stays 4, so large settings are limited.
TEST_F(SourceLoading, RawConversionOptionsAndFailures) {
    EXPECT_EQ(controller->rawConversionThreads(), 0);
    defaults->setInteger("MaxNumberOfCores", 64);
    EXPECT_EQ(controller->rawConversionThreads(), 32);
    defaults->setInteger("MaxNumberOfCores", 4);
    EXPECT_EQ(controller->rawConversionThreads(), 4);

    const QString p = write("a.dng", lvtest::build_dng());
    OutColorSpaceInfo cs;
    RawInfo info;
    ASSERT_GT(get_raw_info(QFile::encodeName(p).constData(), &cs, &info), 0);
    // bmpFromRAW takes the RawInfo as raw bytes of exactly its size.
    const QByteArray infoData(reinterpret_cast<const char*>(&info), sizeof info);
    const QVariantMap options{{"ConversionType", 0}};
    // This valid call gives a bitmap. Each call below changes one input (the options, the info or
    // the file) and must get a null bitmap.
    EXPECT_FALSE(controller->bmpFromRAW(p, infoData, options).isNull());
    EXPECT_TRUE(controller->bmpFromRAW(p, infoData, {{"Temperature", 0}}).isNull());
    EXPECT_TRUE(controller->bmpFromRAW(p, infoData.left(100), options).isNull());
    RawInfo huge = info;
    huge.words[4] = huge.words[5] = 1 << 20;  // a frame past the decoder's pixel limit
    EXPECT_TRUE(
        controller
            ->bmpFromRAW(p, QByteArray(reinterpret_cast<const char*>(&huge), sizeof huge), options)
            .isNull());
    // JPEG bytes named .dng: the extension alone does not make a readable raw.
    const QString notRaw = write("b.dng", make_jpeg({}));
    EXPECT_TRUE(controller->bmpFromRAW(notRaw, infoData, options).isNull());
}

// The inputs are an unknown extension, a JPEG cut to a third, an eight-byte TIFF header whose IFD
// offset 8 points at its end, a bare PSD signature, 64 zero bytes as DNG and a missing path. Each
// gives an empty map, and none raises an alert.
TEST_F(SourceLoading, UnreadablePhotosGiveNothingWithoutAnAlert) {
    Bytes truncated = make_jpeg({});
    truncated.resize(truncated.size() / 3);
    const QString paths[] = {write("a.xyz", make_jpeg({})),
                             write("b.jpg", truncated),
                             write("c.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}),
                             write("d.psd", Bytes{'8', 'B', 'P', 'S'}),
                             write("e.dng", Bytes(64, 0)),
                             QString::fromStdString(path("none.jpg"))};
    for (const QString& p : paths)
        EXPECT_TRUE(controller->getImageData(p, 1).isEmpty()) << p.toStdString();
    EXPECT_TRUE(alerts.isEmpty());
}

// Real files -------------------------------------------------------------------------------

using SourceLoadingRealData = ControllerTest;

// The landscape files with codes 3, 6 and 8 list and load at 600 x 450, and the portrait one with
// code 5 at 450 x 600.
TEST_F(SourceLoadingRealData, ExifSamplesLoadUpright) {
    LV_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        int width, height;
    } cases[] = {{"orientation_landscape_3.jpg", 600, 450},
                 {"orientation_landscape_6.jpg", 600, 450},
                 {"orientation_landscape_8.jpg", 600, 450},
                 {"orientation_portrait_5.jpg", 450, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ControllerTest::TearDown();
        ControllerTest::SetUp();
        const QString p = QString::fromStdString(
            lvtest::testdata_file(std::string("jpeg/exif_samples/") + c.file).string());
        ASSERT_EQ(probe({p}), 0);
        EXPECT_EQ(controller->wOrigImage(), c.width);
        EXPECT_EQ(controller->hOrigImage(), c.height);
        const QVariantMap photo = controller->getImageData(p, 1);
        EXPECT_EQ(photo.value("wImage").toInt(), c.width);
        EXPECT_EQ(photo.value("hImage").toInt(), c.height);
    }
}

// The listed and loaded sizes agree, and the profile length is that of Manip's profile 0, as raw
// files get at the probe.
TEST_F(SourceLoadingRealData, ACanonCrwLoadsThroughTheConverterAtTheProbedSize) {
    LV_REQUIRE_TESTDATA();
    const QString p = QString::fromStdString(
        lvtest::testdata_file("raw/digicam_corpus/canon_powershot_g2_CRW_0304.CRW").string());
    ASSERT_EQ(probe({p}), 0);
    const QVariantMap photo = controller->getImageData(p, 0);
    ASSERT_FALSE(photo.isEmpty());
    EXPECT_EQ(photo.value("wImage").toInt(), controller->wOrigImage());
    EXPECT_EQ(photo.value("hImage").toInt(), controller->hOrigImage());
    EXPECT_EQ(photo.value("sppImage").toInt(), 3);
    EXPECT_EQ(controller->iccLength(), Manip().profileLength(0));
}
