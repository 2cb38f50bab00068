/*
 * Tests three helpers: the list size for a source of given width, height and turn, the luminance
 * histogram of a packed grey or RGB buffer, and the entry that stores a histogram as 256 32-bit
 * counters plus its pixel total. Each table-driven test names its rows through SCOPED_TRACE, so a
 * failure reports the row's name.
 */
#include "app/source_thumbnails.h"

#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using lv_app::LuminanceHistogram;

// The expected sizes fit the source into 180 x 120 without enlarging it, after swapping width and
// height when turn is set. For example, 160 x 120 turned is 120 x 160, which scales by 120/160 to
// 90 x 120. Each side keeps at least one pixel, and a zero side gives an empty size.
TEST(ThumbnailListSize, ByShapeAndTurn) {
    const struct {
        const char* name;
        int width, height;
        bool turn;
        QSize expected;
    } cases[] = {
        {"a decoded landscape photo", 1200, 800, false, {180, 120}},
        {"an embedded thumbnail of 160 x 120 stays", 160, 120, false, {160, 120}},
        {"a 160 x 120 thumbnail of a portrait photo turns", 160, 120, true, {90, 120}},
        {"a decoded portrait photo", 800, 1200, false, {80, 120}},
        {"a small portrait source stays", 90, 120, false, {90, 120}},
        {"a square one becomes 180 square", 4000, 4000, false, {180, 180}},
        {"a panorama keeps a pixel of height", 12000, 50, false, {180, 1}},
        {"a needle keeps a pixel of width", 50, 12000, false, {1, 120}},
        {"a thumbnail of a landscape photo stored portrait turns wide", 120, 160, true, {160, 120}},
        {"no pixels", 0, 120, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lv_app::thumbnailListSize(c.width, c.height, c.turn), c.expected);
    }
}

// Colour levels weight red, green and blue by 54, 183 and 19 (sum 256), then shift right by 8.
// Pure green gives 183 x 255 >> 8 = 182, and pure blue gives 19 x 255 >> 8 = 18.
TEST(LuminanceHistogram, LevelsOfGreyAndColourPixels) {
    const struct {
        const char* name;
        int samples;
        std::vector<uint8_t> pixel;
        unsigned level;
    } cases[] = {
        {"grey keeps its level", 1, {77}, 77}, {"white", 3, {255, 255, 255}, 255},
        {"pure red", 3, {255, 0, 0}, 53},  // 54 x 255 >> 8
        {"pure green", 3, {0, 255, 0}, 182},   {"pure blue", 3, {0, 0, 255}, 18},
        {"mixed", 3, {200, 100, 50}, 117},  // (10800 + 18300 + 950) >> 8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 5 x 3 pixels, so the last pixels fall outside a group of four.
        std::vector<uint8_t> photo;
        for (int i = 0; i < 15; ++i)
            photo.insert(photo.end(), c.pixel.begin(), c.pixel.end());
        const LuminanceHistogram h = lv_app::luminanceHistogram(photo.data(), 5, 3, c.samples);
        EXPECT_EQ(h.totalPixels, 15);
        EXPECT_EQ(h.counts[c.level], 15);
    }
}

TEST(LuminanceHistogram, CountsEveryPixelOnce) {
    // The 63 grey values 0, 4, … 248 are all distinct, so each one's bin must hold exactly one
    // count.
    std::vector<uint8_t> ramp(7 * 9);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint8_t(i * 4);
    const LuminanceHistogram h = lv_app::luminanceHistogram(ramp.data(), 7, 9, 1);
    for (size_t i = 0; i < ramp.size(); ++i)
        EXPECT_EQ(h.counts[ramp[i]], 1) << i;
    int64_t sum = 0;
    for (int64_t count : h.counts)
        sum += count;
    EXPECT_EQ(sum, 63);
    // A zero width or a null buffer both give a histogram with no pixels.
    EXPECT_EQ(lv_app::luminanceHistogram(ramp.data(), 0, 9, 1).totalPixels, 0);
    EXPECT_EQ(lv_app::luminanceHistogram(nullptr, 7, 9, 1).totalPixels, 0);
}

// A uniform photo at the decoder's limit of 2^31 pixels fills one bin past the stored counters'
// range: the entry holds the largest counter instead of a wrapped, negative one.
TEST(LuminanceHistogram, EntrySaturatesTheStoredCounters) {
    LuminanceHistogram h;
    h.counts[7] = int64_t(1) << 31;
    h.counts[8] = std::numeric_limits<int32_t>::max();
    h.counts[9] = 5;
    h.totalPixels = h.counts[7] + h.counts[8] + h.counts[9];
    // Each 64-bit count is clamped to the int32 maximum in the 1024-byte data, while the total
    // stays a 64-bit value.
    const QVariantMap entry = lv_app::histogramEntry(h);
    const QByteArray data = entry.value(lv_app::kHistoDataKey).toByteArray();
    ASSERT_EQ(data.size(), 1024);
    int32_t stored[256];
    std::memcpy(stored, data.constData(), sizeof(stored));
    EXPECT_EQ(stored[7], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(stored[8], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(stored[9], 5);
    EXPECT_EQ(stored[0], 0);
    EXPECT_EQ(entry.value(lv_app::kTotalPixelsInHistoKey).toLongLong(), h.totalPixels);
}

}  // namespace
