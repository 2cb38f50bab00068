/*
 * Tests post_adj, which passes the colour samples of an interleaved 8- or 16-bit image through a
 * 65536-entry table and sharpens lightness. Sharpening takes three floats: the first acts as the
 * amount, the second sets the blur (below one pixel there is none) and the third is the difference
 * threshold. Image keeps a padded image and wraps get_hsl and post_adj. Each test builds an image,
 * takes its HSL view and adjusts a copy, then compares the result either with the untouched image
 * or with values computed from HSL lightness and an lv_downtower blur. Hooks from test_hooks.h
 * make a chosen work allocation or thread start fail, to check the error codes and the untouched
 * image.
 */
#include "imaging/core/core.h"
#include "imaging/core/test_hooks.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Maps each 16-bit value to itself, so only sharpening can change a sample.
std::vector<uint16_t> identity_table() {
    std::vector<uint16_t> t(65536);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint16_t(i);
    return t;
}

// A table that changes every sample: darker with a lifted floor.
std::vector<uint16_t> curve_table() {
    std::vector<uint16_t> t(65536);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint16_t(1000 + i * 60000 / 65535);
    return t;
}

// An interleaved image of 8- or 16-bit samples with padded rows.
struct Image {
    // rowLength counts samples, not bytes: width times spp, plus pad unused samples at the end of
    // each row.
    int width, height, spp, bits, rowLength;
    std::vector<uint16_t> s16;
    // Only the vector matching bits is filled; the other stays empty, which lets operator==
    // compare both.
    std::vector<uint8_t> s8;

    Image(int w, int h, int bitsPerSample, int samples = 3, int pad = 0)
        : width(w), height(h), spp(samples), bits(bitsPerSample), rowLength(w * samples + pad) {
        const size_t n = size_t(rowLength) * size_t(h);
        if (bits == 16)
            s16.assign(n, 0);
        else
            s8.assign(n, 0);
    }
    void* data() { return bits == 16 ? static_cast<void*>(s16.data()) : s8.data(); }
    size_t at(int x, int y, int c) const {
        return size_t(y) * size_t(rowLength) + size_t(x) * size_t(spp) + size_t(c);
    }
    int get(int x, int y, int c) const { return bits == 16 ? s16[at(x, y, c)] : s8[at(x, y, c)]; }
    void set(int x, int y, int c, int v) {
        if (bits == 16)
            s16[at(x, y, c)] = uint16_t(v);
        else
            s8[at(x, y, c)] = uint8_t(v);
    }
    bool operator==(const Image& o) const { return s16 == o.s16 && s8 == o.s8; }
    std::vector<uint8_t> hsl() const {
        std::vector<uint8_t> out(size_t(width) * size_t(height) * 3);
        const void* p = bits == 16 ? static_cast<const void*>(s16.data()) : s8.data();
        // get_hsl writes three bytes per pixel with no row padding, and lightness is the third, as
        // the tests below read it.
        get_hsl(1, width, height, spp, 0, rowLength, bits, p, out.data());
        return out;
    }
    int adjust(int threads, const std::vector<uint16_t>& table, const float* sharp,
               const std::vector<uint8_t>* hslImage, int blueFirst = 0) {
        return post_adj(threads, width, height, spp, blueFirst, rowLength, bits, table.data(),
                        sharp, hslImage ? hslImage->data() : nullptr, data());
    }
};

// Pseudo-random samples; every pixel gets its own colour.
void fill_noise(Image& im, uint32_t seed) {
    const int top = im.bits == 16 ? 65535 : 255;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            for (int c = 0; c < im.spp; ++c) {
                // Linear congruential step; the low 8 bits are shifted away before the modulo.
                seed = seed * 1103515245u + 12345u;
                // The modulo by top + 1 keeps each value in the sample range, 0..255 or 0..65535.
                im.set(x, y, c, int((seed >> 8) % uint32_t(top + 1)));
            }
}

// Soft shapes with noise on top, so that the sharpening changes many pixels
// and leaves many others alone.
void fill_scene(Image& im, uint32_t seed) {
    const int top = im.bits == 16 ? 65535 : 255;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Noise in -4..4 is shared by all samples of a pixel.
            const int noise = int((seed >> 16) % 9) - 4;
            // A checkerboard of cells 5 columns wide and 7 rows high.
            const bool inside = (x / 5 + y / 7) % 2 == 0;
            for (int c = 0; c < im.spp; ++c) {
                const int base = inside ? 60 + 50 * c : 200 - 40 * c;
                // Bases are on the 8-bit scale and scaled up: a 16-bit green sample inside a cell
                // with noise 0 becomes 110 * 65535 / 255 = 28270.
                const int v = (base + noise) * top / 255;
                im.set(x, y, c, v < 0 ? 0 : (v > top ? top : v));
            }
        }
}

TEST(PostAdjust, NoSharpeningAndIdentityTableLeaveTheImageUnchanged) {
    // With all three values zero, no sharpening is done.
    const float none[3] = {0, 0, 0};
    const std::vector<uint16_t> identity = identity_table();
    struct Case {
        const char* name;
        int bits, spp, pad;
    };
    const Case cases[] = {
        {"8-bit", 8, 3, 0}, {"16-bit", 16, 3, 0}, {"16-bit, four samples", 16, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image im(19, 11, c.bits, c.spp, c.pad);
        fill_noise(im, 7);
        const Image before = im;
        const std::vector<uint8_t> hsl = im.hsl();
        // Without sharpening no work memory is taken at all.
        ScopedWorkAllocFailure fail(1);
        // A positive return means success.
        EXPECT_GT(im.adjust(1, identity, none, &hsl), 0);
        EXPECT_TRUE(im == before);
    }
}

// The step-3 window hands "None" as amount 1, radius 0: a blur below one pixel is no blur,
// so nothing is sharpened and the call succeeds (the blur itself refuses radius 0).
TEST(PostAdjust, BlurBelowOnePixelSharpensNothing) {
    const std::vector<uint16_t> identity = identity_table();
    // Radii of 0, 0.4 and -3 are all below one pixel, each paired with a different amount.
    const float cases[][3] = {{1, 0, 0}, {2.5f, 0.4f, 0}, {2, -3, 0}};
    for (const auto& sharp : cases) {
        SCOPED_TRACE(sharp[1]);
        for (int n : {1, 4}) {
            Image im(19, 24, 16);
            fill_noise(im, 3);
            const Image before = im;
            const std::vector<uint8_t> hsl = im.hsl();
            EXPECT_GT(im.adjust(n, identity, sharp, &hsl), 0);
            EXPECT_TRUE(im == before) << n << " threads";
        }
    }
}

TEST(PostAdjust, FlatImageOnlyPassesThroughTheTable) {
    // On a flat image the blur equals the lightness everywhere, so no difference passes the
    // threshold and only the table is applied.
    const float sharp[3] = {2.5f, 3, 2};
    const std::vector<uint16_t> table = curve_table();
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        Image im(17, 13, bits, 4);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x)
                for (int c = 0; c < 4; ++c)
                    im.set(x, y, c, bits == 16 ? 9000 + 9001 * c : 40 + 50 * c);
        const Image before = im;
        ASSERT_GT(im.adjust(1, table, sharp, nullptr), 0);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                // Red 0, green 1 and blue 3 are the colour samples of four.
                for (int c : {0, 1, 3}) {
                    const int v = before.get(x, y, c);
                    // An 8-bit sample indexes the table at v * 256 and keeps the high byte. For v
                    // = 40 that reads table[10240] = 1000 + 10240 * 60000 / 65535 = 10375, and
                    // 10375 >> 8 = 40.
                    const int want = bits == 16 ? table[size_t(v)] : table[size_t(v) * 256] >> 8;
                    ASSERT_EQ(im.get(x, y, c), want) << x << "," << y << " channel " << c;
                }
                ASSERT_EQ(im.get(x, y, 2), before.get(x, y, 2)) << "the other sample is kept";
            }
    }
}

// Grey image, 50 on the left and 150 from column 20 on: a lightness step of 100.
Image grey_step(int bits) {
    Image im(40, 12, bits);
    // Adding 3 in 16 bits gives low bits that would not survive a trip through 8-bit lightness, so
    // an untouched pixel shows it was skipped.
    const int scale = bits == 16 ? 257 : 1;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            for (int c = 0; c < 3; ++c)
                im.set(x, y, c, (x < 20 ? 50 : 150) * scale + (bits == 16 ? 3 : 0));
    return im;
}

// Takes the lightness byte of each pixel from the HSL view and blurs that single channel with
// lv_downtower at the given radius, giving the reference that sharpened pixels are checked
// against.
std::vector<uint8_t> blurred_lightness(const Image& im, int radius) {
    const std::vector<uint8_t> hsl = im.hsl();
    std::vector<uint8_t> light(size_t(im.width) * size_t(im.height)), blur(light.size());
    for (size_t i = 0; i < light.size(); ++i)
        light[i] = hsl[3 * i + 2];
    lv_downtower(radius, im.width, im.height, 1, 8, 0, light.data(), blur.data());
    return blur;
}

TEST(PostAdjust, LightnessStepIsSharpenedOnlyNearTheEdge) {
    // The reference blur below uses lv_downtower radius 2 for this sharpening radius of 1.
    const float sharp[3] = {1.5f, 1, 5};
    const std::vector<uint16_t> identity = identity_table();
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        Image im = grey_step(bits);
        const Image before = im;
        const std::vector<uint8_t> hsl = im.hsl();
        const std::vector<uint8_t> blur = blurred_lightness(im, 2);
        ASSERT_GT(im.adjust(1, identity, sharp, &hsl), 0);
        int changed = 0;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                const size_t i = size_t(y) * size_t(im.width) + size_t(x);
                const int light = hsl[3 * i + 2], b = blur[i];
                // Only pixels whose lightness differs from the blur by more than the threshold of
                // 5 are expected to change.
                if (std::abs(light - b) > 5) {
                    // Changed pixels must lie near the step: |x - 20| <= 2 left of it and |x - 19|
                    // <= 2 from column 20 on, so columns 18 to 21.
                    EXPECT_LE(std::abs(x - 20 + (x < 20 ? 0 : 1)), 2) << "column " << x;
                    // The expected lightness is blur + (L - blur) * amount, clamped to 0..255; L =
                    // 50 with a blur of 40 gives 55.
                    float want = float(b) + float(light - b) * 1.5f;
                    want = want < 0 ? 0 : (want > 255 ? 255 : want);
                    // In a grey pixel red follows lightness, so red is checked; 16-bit values are
                    // scaled back to 8 bits by dividing by 257.
                    const double got = bits == 16 ? im.get(x, y, 0) / 257.0 : im.get(x, y, 0);
                    EXPECT_NEAR(got, want, 1.0) << x << "," << y;
                    ++changed;
                } else {
                    // Left alone, so a 16-bit pixel keeps its low bits.
                    for (int c = 0; c < 3; ++c)
                        EXPECT_EQ(im.get(x, y, c), before.get(x, y, c)) << x << "," << y;
                }
            }
        EXPECT_GE(changed, 2 * im.height) << "at least the two columns at the edge";
    }
}

TEST(PostAdjust, DifferenceOfExactlyTheThresholdDoesNotSharpen) {
    const std::vector<uint16_t> identity = identity_table();
    const Image start = grey_step(8);
    const std::vector<uint8_t> hsl = start.hsl();
    const std::vector<uint8_t> blur = blurred_lightness(start, 2);
    // The smallest difference above 0 at the edge, and how many pixels have it.
    int t = 256;
    for (size_t i = 0; i < blur.size(); ++i) {
        const int d = std::abs(hsl[3 * i + 2] - blur[i]);
        if (d > 0 && d < t) t = d;
    }
    ASSERT_LT(t, 256);
    // At threshold t, pixels whose difference is exactly t must stay unchanged, while at t - 0.5
    // they must change, so sharpening needs a difference strictly above the threshold.
    for (float threshold : {float(t), float(t) - 0.5f}) {
        SCOPED_TRACE(threshold);
        Image im = start;
        const float sharp[3] = {1.5f, 1, threshold};
        ASSERT_GT(im.adjust(1, identity, sharp, &hsl), 0);
        bool anyAtT = false;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                const size_t i = size_t(y) * size_t(im.width) + size_t(x);
                if (std::abs(hsl[3 * i + 2] - blur[i]) != t) continue;
                anyAtT = true;
                const bool same = im.get(x, y, 0) == start.get(x, y, 0);
                EXPECT_EQ(same, threshold == float(t)) << x << "," << y;
            }
        EXPECT_TRUE(anyAtT);
    }
}

// Swapping the first and third samples and passing blueFirst 1 must give exactly the swapped
// result of the plain run, green included.
TEST(PostAdjust, BlueFirstImageGivesTheMirroredResult) {
    const float sharp[3] = {2, 2, 2};
    const std::vector<uint16_t> table = curve_table();
    Image rgb(21, 15, 16);
    fill_scene(rgb, 3);
    Image bgr = rgb;
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            bgr.set(x, y, 0, rgb.get(x, y, 2));
            bgr.set(x, y, 2, rgb.get(x, y, 0));
        }
    ASSERT_GT(rgb.adjust(1, table, sharp, nullptr), 0);
    ASSERT_GT(bgr.adjust(1, table, sharp, nullptr, 1), 0);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            ASSERT_EQ(bgr.get(x, y, 0), rgb.get(x, y, 2));
            ASSERT_EQ(bgr.get(x, y, 1), rgb.get(x, y, 1));
            ASSERT_EQ(bgr.get(x, y, 2), rgb.get(x, y, 0));
        }
}

// Thin bands (24 rows on 8 threads: 3 rows a band) with a radius-3 blur need
// margins of 7 rows, wider than the bands themselves.
TEST(PostAdjust, ThreadCountDoesNotChangeTheBytes) {
    const std::vector<uint16_t> table = curve_table();
    for (int bits : {8, 16})
        for (int height : {9, 24, 1001})
            for (float radius : {1.0f, 3.0f})
                for (bool withHsl : {true, false}) {
                    SCOPED_TRACE(testing::Message() << bits << "-bit, height " << height << ", r "
                                                    << radius << ", hsl " << withHsl);
                    const float sharp[3] = {2, radius, 2};
                    Image start(31, height, bits, 3, 2);
                    fill_scene(start, uint32_t(height));
                    const std::vector<uint8_t> hsl = start.hsl();
                    Image one = start;
                    ASSERT_GT(one.adjust(1, table, sharp, withHsl ? &hsl : nullptr), 0);
                    // Makes sure the settings do change the image, or every comparison below would
                    // be equal for nothing.
                    EXPECT_FALSE(one == start);
                    for (int n : {4, 8}) {
                        Image many = start;
                        ASSERT_GT(many.adjust(n, table, sharp, withHsl ? &hsl : nullptr), 0);
                        // Byte-for-byte equal to the single-thread run, row padding included.
                        EXPECT_TRUE(many == one) << n << " threads";
                    }
                }
}

// Each band takes four blocks (lightness, blurred lightness and the blur's two);
// whichever band loses one, the call reports it, not the last band's success.
TEST(PostAdjust, AnyBandWithoutWorkMemoryFailsTheCall) {
    const float sharp[3] = {1.5f, 2, 5};
    const std::vector<uint16_t> identity = identity_table();
    Image start(24, 40, 8);
    fill_scene(start, 11);
    const std::vector<uint8_t> hsl = start.hsl();
    // k runs over the first 16 allocations, 4 bands times 4 blocks, so each one is made to fail in
    // turn.
    for (int k = 1; k <= 16; ++k) {
        SCOPED_TRACE(k);
        Image im = start;
        ScopedWorkAllocFailure fail(k);
        EXPECT_EQ(im.adjust(4, identity, sharp, &hsl), kErrNoMemory);
    }
    // Without an HSL image: one band makes its own, several bands share one.
    for (int n : {1, 4}) {
        Image im = start;
        ScopedWorkAllocFailure fail(1);
        EXPECT_EQ(im.adjust(n, identity, sharp, nullptr), kErrNoMemory) << n << " threads";
        // When the call fails without an HSL image, the image is left exactly as it was.
        EXPECT_TRUE(im == start);
    }
}

TEST(PostAdjust, ThreadStartFailureGivesMinusTwo) {
    const float sharp[3] = {1.5f, 1, 5};
    const std::vector<uint16_t> identity = identity_table();
    Image im(24, 40, 16);
    fill_scene(im, 5);
    // Only the second thread start is made to fail, and the call as a whole still reports
    // kErrThreadStart.
    ScopedThreadStartFailure fail(2);
    EXPECT_EQ(im.adjust(4, identity, sharp, nullptr), kErrThreadStart);
}

TEST(PostAdjust, OtherBitDepthsLeaveTheImageUnchanged) {
    const float sharp[3] = {1.5f, 1, 5};
    const std::vector<uint16_t> table = curve_table();
    // Sized for 12 x 10 pixels of 3 samples at up to 4 bytes each, enough room for every depth
    // tried.
    std::vector<uint8_t> image(12 * 10 * 3 * 4, 33);
    const std::vector<uint8_t> before = image;
    for (int bits : {1, 12, 32}) {
        SCOPED_TRACE(bits);
        // Unsupported depths return 0, which is neither success (above 0) nor one of the error
        // codes, and leave the bytes unchanged.
        EXPECT_EQ(post_adj(1, 12, 10, 3, 0, 36, bits, table.data(), sharp, nullptr, image.data()),
                  0);
        EXPECT_EQ(image, before);
    }
}

}  // namespace
