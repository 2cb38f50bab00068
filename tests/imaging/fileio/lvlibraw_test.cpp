/*
 * Checks LVLibRaw, a LibRaw subclass, against LibRaw itself: after the same open and unpack,
 * lv_raw_process must leave imgdata.image bit-for-bit equal to what dcraw_process gives. This is
 * checked for synthetic DNGs with and without linear_raw at several user_qual settings, and for
 * one real camera file. It also checks that lv_raw_process refuses with -4 before unpack.
 * highlight_recovery is driven directly on one-row images built by hand through HandImage, which
 * lends a vector's memory to the LibRaw object.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/fileio/lvlibraw.h"
#include "tests/support/file_builders.h"
#include "tests/support/testdata.h"

namespace {

using lvtest::Bytes;

void open_unpacked(LibRaw& raw, Bytes& file, int quality) {
    ASSERT_EQ(raw.open_buffer(file.data(), file.size()), LIBRAW_SUCCESS);
    ASSERT_EQ(raw.unpack(), LIBRAW_SUCCESS);
    // Set after unpack and before processing, so both processors interpolate at the same quality.
    raw.imgdata.params.user_qual = quality;
}

void expect_same_image(const LibRaw& a, const LibRaw& b) {
    ASSERT_EQ(a.imgdata.sizes.iwidth, b.imgdata.sizes.iwidth);
    ASSERT_EQ(a.imgdata.sizes.iheight, b.imgdata.sizes.iheight);
    ASSERT_EQ(a.imgdata.idata.colors, b.imgdata.idata.colors);
    // image holds four ushort per pixel whatever colors says, so the whole buffers are compared.
    const size_t n = size_t(a.imgdata.sizes.iwidth) * a.imgdata.sizes.iheight * 4;
    ASSERT_NE(a.imgdata.image, nullptr);
    ASSERT_NE(b.imgdata.image, nullptr);
    EXPECT_EQ(std::memcmp(a.imgdata.image, b.imgdata.image, n * sizeof(ushort)), 0);
}

TEST(LvRawProcess, EqualsLibRawsOwnProcessing) {
    for (bool linear : {false, true}) {
        lvtest::DngSpec spec;
        spec.linear_raw = linear;
        Bytes file = lvtest::build_dng(spec);
        for (int quality : {0, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "linear " << linear << " quality " << quality);
            // Fresh objects each round, so no earlier processing carries into the comparison.
            auto reference = std::make_unique<LibRaw>();
            auto ours = std::make_unique<LVLibRaw>();
            open_unpacked(*reference, file, quality);
            open_unpacked(*ours, file, quality);
            ASSERT_EQ(reference->dcraw_process(), LIBRAW_SUCCESS);
            RawInfo ri;
            ASSERT_EQ(ours->lv_raw_process(&ri), 0);
            expect_same_image(*reference, *ours);
            EXPECT_EQ(ri.words[19], 0);  // written only in highlight mode 100
        }
    }
}

TEST(LvRawProcess, EqualsLibRawsOwnProcessingRealData) {
    LV_REQUIRE_TESTDATA();
    const auto path = lvtest::testdata_file("raw/digicam_corpus/kodak_dc120_P003908.KDC").string();
    LibRaw reference;
    LVLibRaw ours;
    // Both objects go through the base-class open and unpack.
    for (LibRaw* raw : {&reference, static_cast<LibRaw*>(&ours)}) {
        ASSERT_EQ(raw->open_file(path.c_str()), LIBRAW_SUCCESS);
        ASSERT_EQ(raw->unpack(), LIBRAW_SUCCESS);
    }
    ASSERT_EQ(reference.dcraw_process(), LIBRAW_SUCCESS);
    RawInfo ri;
    ASSERT_EQ(ours.lv_raw_process(&ri), 0);
    expect_same_image(reference, ours);
}

TEST(LvRawProcess, RefusesBeforeUnpack) {
    Bytes file = lvtest::build_dng({});
    LVLibRaw raw;
    ASSERT_EQ(raw.open_buffer(file.data(), file.size()), LIBRAW_SUCCESS);
    RawInfo ri;
    // -4, and no image is allocated.
    EXPECT_EQ(raw.lv_raw_process(&ri), -4);
    EXPECT_EQ(raw.imgdata.image, nullptr);
}

// A processed image of hand-made pixels, handed back before the object goes.
struct HandImage {
    LVLibRaw raw;
    std::vector<ushort> pixels;
    HandImage(std::initializer_list<std::array<ushort, 4>> px, std::array<float, 4> mul) {
        for (const auto& p : px)
            pixels.insert(pixels.end(), p.begin(), p.end());
        // The LibRaw object borrows the vector's storage: four ushort per pixel, one row of
        // px.size() pixels.
        raw.imgdata.image = reinterpret_cast<ushort(*)[4]>(pixels.data());
        raw.imgdata.sizes.height = 1;
        raw.imgdata.sizes.width = ushort(px.size());
        raw.imgdata.idata.colors = 3;
        // pre_mul receives the four multipliers that the recovery results depend on.
        std::copy(mul.begin(), mul.end(), raw.imgdata.color.pre_mul);
    }
    // The destructor body runs before members are destroyed, so the pointer is cleared while the
    // vector still owns that memory, and the LVLibRaw destructor does not handle it.
    ~HandImage() { raw.imgdata.image = nullptr; }
    std::array<ushort, 3> rgb(size_t i) const {
        return {pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2]};
    }
};

TEST(HighlightRecovery, BlendsTowardTheLargestMultipliersComponent) {
    // Multipliers 1, 1, 2: no scaling (the smallest is 1), the reference is component 2.
    HandImage img({{49535, 60000, 65535, 0}, {40000, 20000, 30000, 0}, {65535, 65535, 65535, 0}},
                  {1, 1, 2, 0});
    // The return counts blended pixels: only pixel 0; pixel 2 is fully clipped and not counted.
    EXPECT_EQ(img.raw.highlight_recovery(), 1);
    // t = 0.5: halfway to 65535.
    EXPECT_EQ(img.rgb(0), (std::array<ushort, 3>{57535, 62767, 65535}));
    EXPECT_EQ(img.rgb(1), (std::array<ushort, 3>{40000, 20000, 30000}));  // below 33535
    EXPECT_EQ(img.rgb(2), (std::array<ushort, 3>{65535, 65535, 65535}));
}

TEST(HighlightRecovery, FullyClippedPixelsTakeTheReferenceValueUncounted) {
    // Multipliers 0.5, 1, 2: components scale by 2; the smallest scaled one is 66000.
    HandImage img({{40000, 50000, 33000, 0}, {16000, 50000, 60000, 0}}, {0.5f, 1, 2, 0});
    EXPECT_EQ(img.raw.highlight_recovery(), 0);
    // Scaled by 2, pixel 0 is 80000, 100000 and 66000, so every component takes the reference
    // component's unscaled 33000, and no pixel is counted.
    EXPECT_EQ(img.rgb(0), (std::array<ushort, 3>{33000, 33000, 33000}));
    EXPECT_EQ(img.rgb(1), (std::array<ushort, 3>{16000, 50000, 60000}));  // 32000 scaled
}

}  // namespace
