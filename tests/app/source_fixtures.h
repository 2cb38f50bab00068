// Photo files for the step-1 controller's tests: small JPEGs and TIFFs with a known level in
// each quadrant (so that a turn shows in the corners), EXIF orientation and exposure, and a
// controller on a private defaults file with a recording alert handler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "app/image_selection_controller.h"
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_dir.h"

namespace lvtest_app {

using lvtest::Bytes;

/// One field of every listed photo's record, in list order: eachListed(c, &SourcePhoto::checkbox).
template <typename T>
QList<T> eachListed(const Step1State& c, T SourcePhoto::*field) {
    QList<T> values;
    for (const SourcePhoto& photo : c.sources())
        values << photo.*field;
    return values;
}

/// The listed photos' ExifBufs as the merge and the exposure reader take them.
inline QVariantList listedMetadata(const Step1State& c) {
    QVariantList blocks;
    for (const SourcePhoto& photo : c.sources())
        blocks << photo.metadata;
    return blocks;
}

/// Levels of the stored top-left, top-right, bottom-left and bottom-right quadrants.
constexpr std::array<uint8_t, 4> kQuadrants = {230, 160, 90, 20};

inline uint8_t quadrant_level(int x, int y, int width, int height) {
    return kQuadrants[size_t((y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0))];
}

/// A TIFF structure with an IFD0 orientation (0: none) and, when exposure is set, an EXIF
/// directory with an exposure time: the EXIF block of a JPEG.
inline Bytes exif_block(int orientation, bool exposure) {
    lvtest::TiffBuilder b;
    const int ifd0 = b.add_ifd();
    if (orientation) b.add_shorts(ifd0, 274, {uint16_t(orientation)});
    if (exposure) {
        const int exif = b.add_ifd(false);
        b.add_sub_ifd(ifd0, 34665, exif);
        b.add_rationals(exif, 33434, {{1, 125}});
    }
    return b.bytes();
}

struct JpegSpec {
    int width = 60;
    int height = 40;
    int components = 3;
    int orientation = 0;  // 0: no orientation tag
    bool exposure = true;
    uint16_t dpi = 72;
};

/// A flat JPEG of w x h at one level, with the exposure time 1/d in its EXIF (no EXIF when d
/// is 0): for jobs whose loader gives the pixels, or where only the exposures matter.
inline Bytes jpeg_exposed(int w, int h, uint32_t d, uint8_t level = 120) {
    lvtest::JpegImage img;
    img.width = w;
    img.height = h;
    img.components = 3;
    img.quality = 90;
    img.pixels.assign(size_t(w) * size_t(h) * 3, level);
    lvtest::JpegBuilder jb(img);
    if (d) {
        lvtest::TiffBuilder b;
        const int ifd0 = b.add_ifd();
        const int exif = b.add_ifd(false);
        b.add_sub_ifd(ifd0, 34665, exif);
        b.add_rationals(exif, 33434, {{1, d}});
        jb.exif(b.bytes());
    }
    return jb.bytes();
}

/// A JPEG of quadrant levels; at quality 100 each corner reads its level within a few steps.
inline Bytes make_jpeg(const JpegSpec& s) {
    lvtest::JpegImage img;
    img.width = s.width;
    img.height = s.height;
    img.components = s.components;
    img.quality = 100;
    img.x_density = img.y_density = s.dpi;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < s.components; ++c)
                img.pixels.push_back(quadrant_level(x, y, s.width, s.height));
    lvtest::JpegBuilder jb(img);
    if (s.orientation || s.exposure) jb.exif(exif_block(s.orientation, s.exposure));
    return jb.bytes();
}

struct TiffSpec {
    uint32_t width = 60;
    uint32_t height = 40;
    uint16_t samples = 3;
    uint16_t bits = 8;
    int orientation = 0;        // 0: no tag
    Bytes icc{};                // empty: no profile
    uint32_t dpi = 0;           // 0: no resolution tag
    bool extraSamples = false;  // tag 338 = 2 (unassociated alpha) for the last sample
    uint16_t photometric = 0;   // 0: grey up to 2 samples, else RGB; 3: palette of greys
    int lift = 0;               // added to every quadrant's level (a brighter exposure)
};

/// A TIFF of quadrant levels (16-bit samples are level x 257 + sample index, so that the low
/// byte differs from the high one; 1 to 4-bit samples the level's high bits; a palette's index
/// is the level, its colour map grey); an alpha sample, when asked for, is 7.
inline Bytes make_tiff(const TiffSpec& s) {
    lvtest::TiffBuilder b;
    const int ifd = b.add_ifd();
    lvtest::TiffImage img;
    img.width = s.width;
    img.height = s.height;
    img.samples = s.samples;
    img.bits = s.bits;
    img.photometric = s.photometric ? s.photometric : s.samples <= 2 ? 1 : 2;
    const int colours = s.extraSamples ? s.samples - 1 : s.samples;
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            for (int c = 0; c < s.samples; ++c) {
                const uint16_t level = uint16_t(std::min(
                    255, quadrant_level(int(x), int(y), int(s.width), int(s.height)) + s.lift));
                const uint16_t v = c >= colours   ? 7
                                   : s.bits == 16 ? uint16_t(level * 257 + c)
                                   : s.bits < 8   ? uint16_t(level >> (8 - s.bits))
                                                  : level;
                img.pixels.push_back(v);
            }
    b.add_image(ifd, img);
    if (img.photometric == 3) {
        const size_t entries = size_t(1) << s.bits;
        std::vector<uint16_t> map;
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < entries; ++i)
                map.push_back(uint16_t(i * 65535 / (entries - 1)));
        b.add_shorts(ifd, 320, map);
    }
    if (s.orientation) b.add_shorts(ifd, 274, {uint16_t(s.orientation)});
    if (!s.icc.empty()) b.add_bytes(ifd, 34675, lvtest::tiff::kUndefined, s.icc);
    if (s.dpi) {
        b.add_rationals(ifd, 282, {{s.dpi, 1}});
        b.add_rationals(ifd, 283, {{s.dpi, 1}});
        b.add_shorts(ifd, 296, {2});
    }
    if (s.extraSamples) b.add_shorts(ifd, 338, {2});
    return b.bytes();
}

/// The first sample of the pixels near the four corners of a loaded photo: top-left,
/// top-right, bottom-left, bottom-right.
inline std::array<int, 4> corners(const QVariantMap& photo) {
    const int w = photo.value("wImage").toInt(), h = photo.value("hImage").toInt();
    const int spp = photo.value("sppImage").toInt();
    const QByteArray buf = photo.value("imageBufData").toByteArray();
    auto at = [&](int x, int y) {
        return int(uint8_t(buf[qsizetype((size_t(y) * size_t(w) + size_t(x)) * size_t(spp))]));
    };
    return {at(1, 1), at(w - 2, 1), at(1, h - 2), at(w - 2, h - 2)};
}

/// Where each stored quadrant lands, as indexes into kQuadrants, after the EXIF turn.
inline std::array<int, 4> turned_corners(int code) {
    switch (code) {
        case 2:
            return {1, 0, 3, 2};
        case 3:
            return {3, 2, 1, 0};
        case 4:
            return {2, 3, 0, 1};
        case 5:
            return {0, 2, 1, 3};
        case 6:
            return {2, 0, 3, 1};
        case 7:
            return {3, 1, 2, 0};
        case 8:
            return {1, 3, 0, 2};
        default:
            return {0, 1, 2, 3};
    }
}

/// A controller on a defaults file of its own in a fresh folder, recording its alerts.
class ControllerTest : public lvtest::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        defaults =
            std::make_unique<platform::Defaults>(QString::fromStdString(path("defaults.ini")));
        controller =
            std::make_unique<ImageSelectionController>(*defaults, platform::Bundle::main());
    }
    void TearDown() override {
        controller.reset();
        defaults.reset();
        TempDirTest::TearDown();
    }

    /// Writes bytes to a file of the test folder and returns its path.
    QString write(const std::string& name, const Bytes& bytes) {
        const std::string p = path(name.c_str());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return QString::fromStdString(p);
    }

    /// Takes a batch in as the window does: 0 when it is listed whole, -1 when it is refused.
    int probe(const QStringList& paths) {
        if (paths.isEmpty()) return controller->addPhotosWithPath(paths);
        const qsizetype before = controller->sources().size();
        const int listed = controller->addPhotosWithPath(paths);
        return listed == paths.size() && controller->sources().size() == before + paths.size() ? 0
                                                                                               : -1;
    }

    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<ImageSelectionController> controller;
    QStringList alerts;
    platform::Alerts::ScopedHandler recorder{[this](const platform::AlertRequest& r) {
        EXPECT_EQ(r.title, "Error");
        EXPECT_EQ(r.buttons, QStringList{"OK"});
        alerts << r.message;
        return 0;
    }};
};

}  // namespace lvtest_app
