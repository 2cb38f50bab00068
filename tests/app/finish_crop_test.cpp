// Step 3's crop arithmetic (the rectangle's pixels, the area under the pointer) and its output
// sizes, as values.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/finish_crop.h"
#include "objects/test_hooks.h"

namespace {

using lv_app::CropPixels;

TEST(FinishCrop, ViewRectangleToPixels) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        QRectF rect;
        float viewHeight, zoom;
        int imageWidth, imageHeight;
        std::optional<CropPixels> expected;
    };
    // In the third case x = 250 / 0.5 = 500 and y = (400 + 10 - 100) / 0.5 = 620. The scaled sizes
    // 120 and 200 pass the 600 and 800 edges, so they become 600 - 500 - 1 = 99 and 800 - 620 - 1
    // = 179. The fourth case clamps the origins -40 and -60 to 0 but keeps the scaled sizes. The
    // last case's zoom of 1e-30 scales 200 to about 2e32, beyond an int.
    const Case cases[] = {
        {"zoom 0.5 in a view 400 high",
         {50, 20, 200, 100},
         400,
         0.5f,
         600,
         800,
         CropPixels{100, 560, 400, 200}},
        {"an image exactly 500 wide: the right edge reached, cut one pixel inside",
         {50, 20, 200, 100},
         400,
         0.5f,
         500,
         800,
         CropPixels{100, 560, 399, 200}},
        {"past the right and bottom edges: W - X0 - 1 and H - Y0 - 1",
         {250, -10, 60, 100},
         400,
         0.5f,
         600,
         800,
         CropPixels{500, 620, 99, 179}},
        {"past the left and top edges: starts at 0",
         {-20, 350, 100, 80},
         400,
         0.5f,
         600,
         800,
         CropPixels{0, 0, 200, 160}},
        {"halves round up",
         {10.5, 20.5, 30.5, 40},
         100,
         1.0f,
         200,
         200,
         CropPixels{11, 40, 31, 40}},
        {"no width and no height crops nothing", {300, 100, 0, 0}, 400, 0.5f, 600, 800, {}},
        {"no width crops nothing", {300, 100, 0, 50}, 400, 0.5f, 600, 800, {}},
        {"a negative height crops nothing", {300, 100, 50, -5}, 400, 0.5f, 600, 800, {}},
        {"a zoom of 0 crops nothing", {50, 20, 200, 100}, 400, 0.0f, 600, 800, {}},
        {"a NaN origin crops nothing", {kNaN, 20, 200, 100}, 400, 0.5f, 600, 800, {}},
        {"a size beyond an int crops nothing", {50, 20, 200, 100}, 400, 1e-30f, 600, 800, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CropPixels> got = lv_app::cropPixelsForViewRect(
            c.rect, c.viewHeight, c.zoom, c.imageWidth, c.imageHeight);
        // Presence is asserted first, so the dereferences of expected below only run when both
        // sides hold a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->x, c.expected->x);
        EXPECT_EQ(got->y, c.expected->y);
        EXPECT_EQ(got->width, c.expected->width);
        EXPECT_EQ(got->height, c.expected->height);
    }
}

// An interleaved image whose every sample tells its place: pixel (x, y) sample s holds
// y * 1000 + x * 10 + s (16 bits) or its low byte (8 bits); rows carry padding after them.
QByteArray numberedImage(int width, int height, int spp, int rowLength, int bits) {
    // rowLength counts samples, not bytes. The 0x7f fill stays in the padding after each row's
    // width * spp samples, where no numbered sample lands.
    QByteArray image(rowLength * height * bits / 8, char(0x7f));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < spp; ++s) {
                const int value = y * 1000 + x * 10 + s;
                // For 16 bits the index is a sample index into a uint16_t view of the same buffer,
                // not a byte offset.
                const int at = y * rowLength + x * spp + s;
                if (bits == 8)
                    image[at] = char(value & 0xff);
                else
                    reinterpret_cast<uint16_t*>(image.data())[at] = uint16_t(value);
            }
    return image;
}

// The crop is x, y, width, height in pixels. Rows of 40 samples hold 12 * 3 = 36 samples of data,
// so each source row carries 4 samples of padding that the packed result must not contain.
TEST(FinishCrop, CutsTheRectangle) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const QByteArray image = numberedImage(12, 9, 3, 40, bits);
        const CropPixels crop{4, 2, 6, 5};
        const QByteArray cut = lv_app::cropInterleaved(image, 12, 9, 3, 40, bits, crop);
        ASSERT_EQ(cut.size(), 6 * 5 * 3 * bits / 8) << "rows packed";
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                for (int s = 0; s < 3; ++s) {
                    // Output pixel (x, y) comes from source pixel (x + 4, y + 2). For x = y = s =
                    // 0 that is 2 * 1000 + 4 * 10 = 2040, or 2040 & 0xff = 248 in 8 bits.
                    const int want = (y + 2) * 1000 + (x + 4) * 10 + s;
                    const int at = (y * 6 + x) * 3 + s;
                    const int got = bits == 8
                                        ? uint8_t(cut[at])
                                        : reinterpret_cast<const uint16_t*>(cut.constData())[at];
                    ASSERT_EQ(got, bits == 8 ? (want & 0xff) : want) << x << "," << y;
                }
    }
}

TEST(FinishCrop, RefusedCutsGiveNull) {
    // This image has rows of exactly 12 * 3 = 36 samples, so the cases below test the bounds with
    // no padding.
    const QByteArray image = numberedImage(12, 9, 3, 36, 8);
    struct Case {
        const char* name;
        QByteArray image;
        CropPixels crop;
    };
    // The refusals, in order: a width of 4 is below the minimum side of 5; 8 + 5 = 13 passes the
    // width of 12; 5 + 5 = 10 passes the height of 9; a negative x; and a buffer one byte short of
    // 36 * 9.
    const Case cases[] = {
        {"a side below 5", image, {0, 0, 4, 9}},
        {"past the right edge", image, {8, 0, 5, 5}},
        {"past the bottom edge", image, {0, 5, 5, 5}},
        {"a negative origin", image, {-1, 0, 5, 5}},
        {"an image shorter than its geometry", image.left(image.size() - 1), {0, 0, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(lv_app::cropInterleaved(c.image, 12, 9, 3, 36, 8, c.crop).isNull());
    }
    {
        // While the byte-array hook fails one allocation, an otherwise valid whole-image cut gives
        // null, the same as a refused geometry.
        ScopedByteArrayFailure noMemory(1);
        EXPECT_TRUE(lv_app::cropInterleaved(image, 12, 9, 3, 36, 8, {0, 0, 12, 9}).isNull());
    }
    // A crop may end exactly on the image edges (0 + 12 = 12, 0 + 9 = 9), unlike the view
    // conversion above, which cuts one pixel inside.
    EXPECT_FALSE(lv_app::cropInterleaved(image, 12, 9, 3, 36, 8, {0, 0, 12, 9}).isNull())
        << "the whole image is a crop";
}

TEST(FinishCrop, AreaCodesFromPointerPositions) {
    // The rectangle (100, 100, 200, 100) in a 500 x 400 view: inner rectangle x 105 to 297,
    // y 105 to 197; outer band x 96 to 304, y 96 to 204.
    const QRectF rect(100, 100, 200, 100);
    struct Case {
        const char* name;
        QRectF rect;
        QPointF point;
        int code;
    };
    // Codes: 20 inside, 0 outside, 11 to 14 the corners, 15 to 18 the edges, and 10 on the band.
    // The last three rectangles touch a side of the view (x 0, right edge 500, top 400). There a
    // band point gets 10 even when it lies on the opposite edge of the rectangle.
    const Case cases[] = {
        {"inside", rect, {200, 150}, 20},
        {"the inner rectangle's lower-left corner is inside", rect, {105, 105}, 20},
        {"outside", rect, {50, 50}, 0},
        {"the band's right edge is outside", rect, {304, 150}, 0},
        {"upper-left corner", rect, {100, 200}, 11},
        {"upper-right corner", rect, {300, 200}, 12},
        {"lower-right corner", rect, {300, 100}, 13},
        {"lower-left corner", rect, {100, 100}, 14},
        {"upper edge", rect, {200, 200}, 15},
        {"right edge", rect, {300, 150}, 16},
        {"lower edge", rect, {200, 100}, 17},
        {"left edge", rect, {100, 150}, 18},
        {"the band cut at the view's left side", {0, 100, 200, 100}, {0, 150}, 10},
        {"the band cut at the view's right side", {300, 100, 200, 100}, {300, 150}, 10},
        {"the band cut at the view's top", {100, 300, 200, 100}, {200, 300}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lv_app::cropAreaCodeAt(c.rect, c.point, 500, 400), c.code);
    }
}

QStringList titles(int width, int height) {
    QStringList list;
    for (const lv_app::SaveSizeEntry& e : lv_app::saveSizeEntries(width, height))
        list << e.title();
    return list;
}

// Each low-res entry scales the long side to 1280, 1024 or 800 and truncates the short side: 900 *
// 1024 / 1100 = 837.8 gives 837. An entry appears only when the long side exceeds its target. So
// 1100 x 900 gets 1024 and 800 but not 1280, and 1000 x 750 gets only 800. The 1 x 1 picture still
// lists a half size of 0 x 0.
TEST(OutputSize, MenuEntries) {
    struct Case {
        int width, height;
        QStringList expected;
    };
    const Case cases[] = {
        {4000,
         3000,
         {"Full Size (4000 x 3000)", "Half Size (2000 x 1500)", "Low-res (1280 x 960)",
          "Low-res (1024 x 768)", "Low-res (800 x 600)"}},
        {3000,
         4000,
         {"Full Size (3000 x 4000)", "Half Size (1500 x 2000)", "Low-res (960 x 1280)",
          "Low-res (768 x 1024)", "Low-res (600 x 800)"}},
        {2000,
         2000,
         {"Full Size (2000 x 2000)", "Half Size (1000 x 1000)", "Low-res (1280 x 1280)",
          "Low-res (1024 x 1024)", "Low-res (800 x 800)"}},
        {1000, 750, {"Full Size (1000 x 750)", "Half Size (500 x 375)", "Low-res (800 x 600)"}},
        {1100,
         900,
         {"Full Size (1100 x 900)", "Half Size (550 x 450)", "Low-res (1024 x 837)",
          "Low-res (800 x 654)"}},
        {1, 1, {"Full Size (1 x 1)", "Half Size (0 x 0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(titles(c.width, c.height), c.expected);
    }

    // The map holds every low-res size even when it enlarges the picture, which the menu leaves
    // out: 900 * 1280 / 1100 = 1047.3 gives 1280 x 1047.
    const QVariantMap low = lv_app::loResWithAndHeight(1100, 900);
    EXPECT_EQ(low.value("WidthLoRes1").toInt(), 1280);
    EXPECT_EQ(low.value("HeightLoRes1").toInt(), 1047);
    EXPECT_EQ(low.value("WidthLoRes3").toInt(), 800);
    EXPECT_EQ(low.value("HeightLoRes3").toInt(), 654);
}

TEST(OutputSize, SizeForSaving) {
    struct Case {
        const char* title;
        int width, height;
        int expectedWidth, expectedHeight;  // 0 x 0: no reduction (nil)
    };
    // Only titles among the picture's own entries give a size. The full size gives an empty map,
    // as do a half size of another picture and the 0 x 0 half size of a 1 x 1 picture.
    const Case cases[] = {
        {"Half Size (550 x 450)", 1100, 900, 550, 450},
        {"Low-res (1024 x 837)", 1100, 900, 1024, 837},
        {"Low-res (800 x 654)", 1100, 900, 800, 654},
        {"Full Size (1100 x 900)", 1100, 900, 0, 0},
        {"Half Size (2000 x 1500)", 1100, 900, 0, 0},  // a title of another size
        {"Half Size (0 x 0)", 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QVariantMap size = lv_app::sizeForSavingTitle(c.title, c.width, c.height);
        if (c.expectedWidth == 0) {
            EXPECT_TRUE(size.isEmpty());
            continue;
        }
        EXPECT_EQ(size.value("WidthForSaving").toInt(), c.expectedWidth);
        EXPECT_EQ(size.value("HeightForSaving").toInt(), c.expectedHeight);
    }
}

// A choice is kept by its kind and found again on a picture of another size: the entry of
// that kind, or the full size where the picture does not reach a low-resolution size.
TEST(OutputSize, ChoiceByItsKind) {
    // The kind is read from the entry at the chosen index on the first picture, then looked up
    // among the second picture's entries. A 1000 x 750 picture offers Full, Half and 800, so index
    // 2 is the 800 kind. On 2800 x 2107 that becomes 800 x (2107 * 800 / 2800 = 602). Index 3 lies
    // past that three-entry menu and falls back to the full size.
    struct Case {
        const char* name;
        int fromWidth, fromHeight, chosen;
        int width, height;
        const char* selected;
    };
    const Case cases[] = {
        // The third entry of a picture that reaches only 800 is 800 on the next, larger one.
        {"800 onto a larger picture", 1000, 750, 2, 2800, 2107, "Low-res (800 x 602)"},
        {"1280 onto a smaller picture", 2800, 2107, 2, 1156, 867, "Full Size (1156 x 867)"},
        {"1024 onto a smaller picture", 4000, 3000, 3, 1100, 900, "Low-res (1024 x 837)"},
        {"1024 onto a portrait", 4000, 3000, 3, 3000, 4000, "Low-res (768 x 1024)"},
        {"800 onto a picture below it", 4000, 3000, 4, 700, 500, "Full Size (700 x 500)"},
        {"half", 4000, 3000, 1, 1000, 750, "Half Size (500 x 375)"},
        {"full", 1000, 750, 0, 4000, 3000, "Full Size (4000 x 3000)"},
        {"a place outside the menu", 1000, 750, 3, 4000, 3000, "Full Size (4000 x 3000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int type =
            lv_app::saveSizeTypeOf(lv_app::saveSizeEntries(c.fromWidth, c.fromHeight), c.chosen);
        const int index =
            lv_app::saveSizeIndexFor(lv_app::saveSizeEntries(c.width, c.height), type);
        EXPECT_EQ(titles(c.width, c.height).value(index), QString::fromLatin1(c.selected));
    }
    // A kind that no entry has maps to index 0, the full size.
    EXPECT_EQ(lv_app::saveSizeIndexFor(lv_app::saveSizeEntries(4000, 3000), 7), 0);
}

// "SavingSizeType" holds the kind: the place in the menu of a picture that offers every size,
// which is also what a file written before held for such a picture.
TEST(OutputSize, StoredKind) {
    // This wraps a value as the "SavingSizeType" of an options map. The "CropWithRatio43State" key
    // beside it must not change the result.
    const auto stored = [](QVariant v) {
        return QVariant(QVariantMap{{"SavingSizeType", v}, {"CropWithRatio43State", 0}});
    };
    struct Case {
        QVariant options;
        int expected;
    };
    // Accepted kinds run from 0 to 4, the five places of a picture offering every size. The string
    // "3" converts to 3. Out-of-range values, text that is not a number, a missing key, a null
    // value and an options value that is not a map all give 0.
    const Case cases[] = {
        {stored(0), 0},     {stored(1), 1},  {stored(2), 2},     {stored(4), 4},
        {stored(5), 0},     {stored(-1), 0}, {stored("two"), 0}, {stored("3"), 3},
        {QVariantMap{}, 0}, {QVariant(), 0}, {QVariant(3), 0},
    };
    for (const Case& c : cases) {
        // The trace joins the options' own string form, which is empty for a map, with the stored
        // value, so both kinds of case are told apart.
        SCOPED_TRACE(c.options.toString().toStdString() +
                     c.options.toMap().value("SavingSizeType").toString().toStdString());
        EXPECT_EQ(lv_app::storedSaveSizeType(c.options), c.expected);
    }
}

}  // namespace
