/*
 * Renders a synthetic scene as three bracketed 16-bit RGB TIFFs, hands their paths and matching
 * EXIF blobs to Manip::hdrTileProcess, and checks both the Radiance RGBE file it writes and its
 * error codes. Data flows from scene to photo (one exposure time), then to tiff_bytes, then into a
 * Set that keeps the files, paths and EXIF records index-aligned. On success the call returns the
 * number of rows written, kH. Failures return negative codes, and the tests also check that no
 * output file exists after a refused input or a failed allocation.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/status.h"
#include "objects/fileio/manip.h"
#include "objects/test_hooks.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

using lvtest::BuiltFile;
using lvtest::Bytes;
using lvtest::Endian;
using lvtest::TiffBuilder;
using lvtest::TiffImage;

namespace {

// The frame is 12 x 10 pixels, small enough to check every output pixel; the RGBE header must name
// exactly these sizes.
constexpr int kW = 12, kH = 10;
// The times step by a factor 4, two stops apart, which matches the 2 EV step used in the first
// test.
const float kTimes[3] = {0.25f, 1.0f, 4.0f};

// Scene radiance: a smooth ramp kept low enough that even the longest photo stays below
// the samples the merge treats as clipped (52000).
float scene(int x, int y) {
    return 0.01f + 0.012f * float(x) + 0.002f * float(y);
}

// One photo of the scene through gamma 2.2: 16-bit RGB, the channels in ratio 1 : 0.8 : 0.6.
TiffImage photo(float time, int width = kW) {
    TiffImage img;
    img.width = uint32_t(width);
    img.height = kH;
    img.bits = 16;
    img.samples = 3;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < width; ++x)
            for (float c : {1.0f, 0.8f, 0.6f}) {
                // The product is linear light: radiance times exposure time with the channel
                // factor applied, capped at 1 so the 16-bit sample cannot overflow.
                const float v = std::min(1.0f, scene(x, y) * c * time);
                // Samples are pushed interleaved R, G, B per pixel, row after row, giving width *
                // kH * 3 entries; at (0, 0) and 0.25 s the red value is 0.0025 before the gamma
                // curve.
                img.pixels.push_back(uint16_t(std::lround(65535.0 * std::pow(v, 1 / 2.2))));
            }
    return img;
}

Bytes tiff_bytes(const TiffImage& img, Endian order = Endian::Little) {
    TiffBuilder b(order);
    b.add_image(b.add_ifd(), img);
    return b.bytes();
}

// The EXIF record of an exposure of t seconds at f/8, ISO 100.
QByteArray exif_for(float t) {
    ExifBuf buf{};
    // The exposure time is a rational in words 0 and 1: 4 s is stored as 4/1 and 0.25 s as 1/4.
    buf.words[0] = t >= 1 ? int(t) : 1;
    buf.words[1] = t >= 1 ? 1 : int(std::lround(1 / t));
    buf.words[2] = 8;
    buf.words[3] = 1;
    buf.words[5] = 100;
    return QByteArray(reinterpret_cast<const char*>(&buf), sizeof buf);
}

struct Set {
    // The unique_ptrs keep each built file alive while the test uses its path; add appends to all
    // three lists together, so index i of paths and exif describes the same photo.
    std::vector<std::unique_ptr<BuiltFile>> files;
    QStringList paths;
    QVariantList exif;
    void add(const Bytes& bytes, float time) {
        files.push_back(std::make_unique<BuiltFile>(bytes, ".tif"));
        paths << QString::fromStdString(files.back()->path());
        exif << exif_for(time);
    }
};

Set scene_set(Endian order = Endian::Little) {
    Set s;
    for (float t : kTimes)
        s.add(tiff_bytes(photo(t), order), t);
    return s;
}

std::string read_all(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    // A file that cannot be opened reads as an empty string, so the size assertions below fail
    // rather than read garbage.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ManipHdrTileProcess, WritesARadianceFileProportionalToTheScene) {
    struct Case {
        const char* name;
        float deltaT;
    };
    // With deltaT 0 the merge takes exposures from the EXIF blobs; 2.0 gives it a fixed step
    // instead, and both must give the same proportional result.
    const Case cases[] = {{"exposures from EXIF", 0.0f}, {"exposure step of 2 EV", 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set set = scene_set();
        QTemporaryDir dir;
        const QString out = QDir(dir.path()).filePath(QStringLiteral("merged.hdr"));
        ASSERT_EQ(Manip().hdrTileProcess(set.paths, set.exif, c.deltaT, 0, 0, 3, out), kH);

        const std::string file = read_all(out);
        const std::string header =
            "#?RADIANCE\n#Generated with Lumivex Pro 2.1\nFORMAT=32-bit_rle_rgbe\n\n-Y 10 +X 12\n";
        // Exactly four bytes per pixel after the header means the rows are written flat, without
        // run-length encoding.
        ASSERT_EQ(file.size(), header.size() + size_t(kW * kH * 4)) << "flat rows";
        ASSERT_EQ(file.substr(0, header.size()), header);
        std::vector<float> ratio;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(file.data() + header.size() +
                                                                 (y * kW + x) * 4);
                ASSERT_GT(p[3], 0);
                // RGBE decoding: mantissa m with exponent byte E stands for m * 2^(E - 136), that
                // is m / 256 * 2^(E - 128); E of 0 would mean black, which no pixel of this scene
                // is.
                const float scale = std::ldexp(1.0f, p[3] - 136);
                // Only the ratio to the scene is checked, because the merge may scale the whole
                // image by any factor.
                ratio.push_back(float(p[0]) * scale / scene(x, y));
                // Green and blue must keep the 0.8 and 0.6 ratios the photos were rendered with,
                // within 0.03.
                EXPECT_NEAR(float(p[1]) / float(p[0]), 0.8f, 0.03f);
                EXPECT_NEAR(float(p[2]) / float(p[0]), 0.6f, 0.03f);
            }
        std::vector<float> sorted = ratio;
        // nth_element places the median without a full sort; dividing by it lets the overall scale
        // be anything, while any pixel off by more than 4% fails.
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        const float median = sorted[sorted.size() / 2];
        for (size_t i = 0; i < ratio.size(); ++i)
            EXPECT_NEAR(ratio[i] / median, 1.0f, 0.04f) << "pixel " << i;
    }
}

// The same photos written as little- and big-endian TIFFs must give byte-identical output, so
// samples have to be read in each file's own order.
TEST(ManipHdrTileProcess, ReadsSamplesInTheFilesByteOrder) {
    Set little = scene_set(Endian::Little);
    Set big = scene_set(Endian::Big);
    QTemporaryDir dir;
    const QString a = QDir(dir.path()).filePath(QStringLiteral("ii.hdr"));
    const QString b = QDir(dir.path()).filePath(QStringLiteral("mm.hdr"));
    ASSERT_EQ(Manip().hdrTileProcess(little.paths, little.exif, 0, 0, 0, 3, a), kH);
    ASSERT_EQ(Manip().hdrTileProcess(big.paths, big.exif, 0, 0, 0, 3, b), kH);
    EXPECT_EQ(read_all(a), read_all(b));
}

// The little-endian Compression entry of a built TIFF set to another value.
Bytes with_compression(Bytes b, uint16_t value) {
    // A little-endian IFD entry: tag 0x0103 (Compression), type 3 (SHORT), count 1; the value sits
    // at offset 8 of the entry.
    const uint8_t entry[8] = {0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00};
    const auto it = std::search(b.begin(), b.end(), std::begin(entry), std::end(entry));
    EXPECT_NE(it, b.end());
    *(it + 8) = uint8_t(value);
    return b;
}

TEST(ManipHdrTileProcess, RefusesPhotosItCannotReadAsRawRows) {
    const Bytes good = tiff_bytes(photo(1));
    TiffImage strips = photo(1);
    strips.rows_per_strip = 2;
    struct Case {
        const char* name;
        Bytes bytes;
        int expect;
    };
    // In each case only the middle photo is bad; layouts it cannot read give -2, and a width
    // differing from the other photos gives -3.
    const std::vector<Case> cases = {
        {"not a TIFF", Bytes(200, 7), -2},
        {"LZW compressed", with_compression(good, 5), -2},
        {"several strips", tiff_bytes(strips), -2},
        {"rows past the end of the file", Bytes(good.begin(), good.end() - 10), -2},
        {"another width", tiff_bytes(photo(1, kW + 1)), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set set;
        set.add(tiff_bytes(photo(0.25f)), 0.25f);
        set.add(c.bytes, 1);
        set.add(tiff_bytes(photo(4)), 4);
        QTemporaryDir dir;
        const QString out = QDir(dir.path()).filePath(QStringLiteral("x.hdr"));
        EXPECT_EQ(Manip().hdrTileProcess(set.paths, set.exif, 0, 0, 0, 3, out), c.expect);
        EXPECT_FALSE(QFile::exists(out)) << "nothing is created before the checks pass";
    }
}

TEST(ManipHdrTileProcess, BadArgumentsGiveTheirCodes) {
    Set set = scene_set();
    QTemporaryDir dir;
    const QString out = QDir(dir.path()).filePath(QStringLiteral("x.hdr"));
    // The fifth argument 1 asks for a second set that these three photos do not make, and a sixth
    // argument of 0 is refused as well; both give -2.
    EXPECT_EQ(Manip().hdrTileProcess(set.paths, set.exif, 0, 0, 1, 3, out), -2) << "no set 1";
    EXPECT_EQ(Manip().hdrTileProcess(set.paths, set.exif, 0, 0, 0, 0, out), -2);
    // An output path inside a missing directory gives -1.
    EXPECT_EQ(Manip().hdrTileProcess(set.paths, set.exif, 0, 0, 0, 3,
                                     QStringLiteral("/nonexistent/dir/x.hdr")),
              -1);
    // With an EV step the brightness sampling needs at least 5 rows.
    TiffImage tiny = photo(1);
    // Keeping only the first 4 rows needs the pixel vector cut to 12 * 4 * 3 samples as well, so
    // the built TIFF stays consistent.
    tiny.height = 4;
    tiny.pixels.resize(size_t(kW) * 4 * 3);
    Set small;
    for (float t : kTimes)
        small.add(tiff_bytes(tiny), t);
    EXPECT_EQ(Manip().hdrTileProcess(small.paths, small.exif, 1.0f, 0, 0, 3, out), -1);
    // A photo without a usable exposure keeps factor 1 and the merge still runs.
    ExifBuf zero{};
    zero.words[1] = 5;  // an exposure time of 0 / 5 s
    QVariantList noExposure = set.exif;
    noExposure[1] = QByteArray(reinterpret_cast<const char*>(&zero), sizeof zero);
    EXPECT_EQ(Manip().hdrTileProcess(set.paths, noExposure, 0, 0, 0, 3, out), kH);
}

TEST(ManipHdrTileProcess, NoMemoryGivesItsCodeAndNoFile) {
    Set set = scene_set();
    QTemporaryDir dir;
    const QString out = QDir(dir.path()).filePath(QStringLiteral("x.hdr"));
    // hdrTileProcess has to turn that failure into kErrNoMemory instead of an exception, and stop
    // before creating the output file.
    ScopedByteArrayFailure fail(1);  // the photos' exposures
    int rc = 0;
    EXPECT_NO_THROW(rc = Manip().hdrTileProcess(set.paths, set.exif, 0, 0, 0, 3, out));
    EXPECT_EQ(rc, kErrNoMemory);
    EXPECT_FALSE(QFile::exists(out));
}

TEST(ManipHdrTileProcessRealData, RefusesLzwTiffs) {
    LV_REQUIRE_TESTDATA();
    QStringList paths;
    QVariantList exif;
    for (const char* name : {"desk_ev-2_16bit.tif", "desk_ev+0_16bit.tif", "desk_ev+2_16bit.tif"}) {
        paths << QString::fromStdString(
            lvtest::testdata_file(std::string("brackets/desk_synthetic/") + name).string());
        // The same 1 s record serves every photo, since the expected -2 comes from the files' LZW
        // compression, as in the built LZW case.
        exif << exif_for(1);
    }
    QTemporaryDir dir;
    const QString out = QDir(dir.path()).filePath(QStringLiteral("desk.hdr"));
    EXPECT_EQ(Manip().hdrTileProcess(paths, exif, 0, 0, 0, 3, out), -2);
}

}  // namespace
