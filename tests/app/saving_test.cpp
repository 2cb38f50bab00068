// The names a save proposes and writes, and the reduction to a smaller output size.
#include "app/saving.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "imaging/core/resample.h"
#include "tests/support/temp_dir.h"

namespace {

// proposedSavePath inserts "_WxH" before the photo's extension, where W x H is the output size
// when both wS and hS are set and the full 4000 x 3000 otherwise. For example, 2000 and 0 still
// give _4000x3000.
TEST(SaveNames, ProposedNameCarriesTheOutputSizeAndThePhotosExtension) {
    struct Case {
        const char* name;
        int wS, hS;
        const char* proposed;
    } const cases[] = {
        {"half size of 4000 x 3000", 2000, 1500, "/photos/IMG_1234_2000x1500.CR2"},
        {"full size", 0, 0, "/photos/IMG_1234_4000x3000.CR2"},
        {"one side missing", 2000, 0, "/photos/IMG_1234_4000x3000.CR2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(saving::proposedSavePath("/photos/IMG_1234.CR2", c.wS, c.hS, 4000, 3000),
                  c.proposed);
    }
    // The dot in the folder name is not read as an extension; a photo without an extension gets
    // none.
    EXPECT_EQ(saving::proposedSavePath("/photos.v2/scan", 10, 20, 40, 80), "/photos.v2/scan_10x20");
}

// A typed extension that names the chosen format, in any case and as jpg/jpeg or tif/tiff, is
// replaced by the canonical one. Any other extension is kept and the format's is appended; only
// the last dot of the file name counts.
TEST(SaveNames, TheFormatsExtensionIsAddedOnceWhateverWasTyped) {
    struct Case {
        const char* typed;
        const char* format;
        const char* path;
    } const cases[] = {
        {"/out/house", "JPEG", "/out/house.jpg"},
        {"/out/house", "TIFF 16-bit", "/out/house.tif"},
        {"/out/house.jpg", "JPEG", "/out/house.jpg"},
        {"/out/house.JPEG", "JPEG", "/out/house.jpg"},
        {"/out/house.Jpg", "JPEG", "/out/house.jpg"},
        {"/out/house.tiff", "TIFF 16-bit", "/out/house.tif"},
        {"/out/house.TIF", "TIFF 16-bit", "/out/house.tif"},
        {"/out/house.jpg", "TIFF 16-bit", "/out/house.jpg.tif"},
        {"/out/house.tif.bak", "TIFF 16-bit", "/out/house.tif.bak.tif"},
        {"/out/.jpg", "JPEG", "/out/.jpg.jpg"},
        {"/out.jpg/house", "JPEG", "/out.jpg/house.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + std::string(" as ") + c.format);
        EXPECT_EQ(saving::withFormatExtension(c.typed, saving::extensionForFormat(c.format)),
                  c.path);
    }
    // The order gives the format indices used by the save panel: 0 is TIFF 16-bit and 1 is JPEG.
    EXPECT_EQ(saving::formatTitles(), (QStringList{"TIFF 16-bit", "JPEG"}));
    // An unknown title has no extension.
    EXPECT_EQ(saving::extensionForFormat("PNG"), "");
}

// basePhotoPosition(index, count) keeps an index in [0, count) and gives 0 otherwise, even when
// count is 0.
TEST(SaveNames, TheBasePhotoIsTheFirstWhenItsIndexIsOutside) {
    EXPECT_EQ(saving::basePhotoPosition(2, 5), 2);
    EXPECT_EQ(saving::basePhotoPosition(-1, 5), 0);
    EXPECT_EQ(saving::basePhotoPosition(5, 5), 0);
    EXPECT_EQ(saving::basePhotoPosition(0, 0), 0);
}

class SameFile : public lvtest::TempDirTest {};

// sameFile compares the files that the paths reach. A symlink and a hard link match their target;
// an equal copy does not, and a missing file matches nothing.
TEST_F(SameFile, ComparesFilesThroughLinks) {
    namespace fs = std::filesystem;
    std::ofstream(dir_ / "photo.jpg") << "x";
    std::ofstream(dir_ / "other.jpg") << "x";
    fs::create_symlink(dir_ / "photo.jpg", dir_ / "soft.jpg");
    fs::create_hard_link(dir_ / "photo.jpg", dir_ / "hard.jpg");
    const auto q = [this](const char* n) { return QString::fromStdString(path(n)); };
    EXPECT_TRUE(saving::sameFile(q("photo.jpg"), q("soft.jpg")));
    EXPECT_TRUE(saving::sameFile(q("photo.jpg"), q("hard.jpg")));
    EXPECT_FALSE(saving::sameFile(q("photo.jpg"), q("other.jpg")));
    EXPECT_FALSE(saving::sameFile(q("photo.jpg"), q("gone.jpg")));
}

// A 16-bit RGB image of w x h: a horizontal ramp in red, a vertical one in green, blue flat.
QByteArray ramp(int w, int h, int spp) {
    // Two bytes per sample, interleaved. w and h must be above 1, because the ramps divide by w -
    // 1 and h - 1. With spp 1 only the red ramp is made.
    QByteArray px(w * h * spp * 2, '\0');
    auto* s = reinterpret_cast<uint16_t*>(px.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c)
                s[(y * w + x) * spp + c] = uint16_t(c == 0   ? x * 65535 / (w - 1)
                                                    : c == 1 ? y * 65535 / (h - 1)
                                                             : 0x8080);
    return px;
}

// Each sample of the 20 x 15 result is an 8-bit value times 256, so its low byte is 0.
TEST(SaveReduction, ASmallerSizeGivesSamplesOfTheHighBytesTimes256) {
    for (const int spp : {3, 1}) {
        SCOPED_TRACE(spp);
        const QByteArray out = saving::reduceForSaving(ramp(40, 30, spp), 40, 30, spp, 20, 15, {});
        ASSERT_EQ(out.size(), 20 * 15 * spp * 2);
        const auto* s = reinterpret_cast<const uint16_t*>(out.constData());
        for (int i = 0; i < 20 * 15 * spp; ++i)
            ASSERT_EQ(s[i] % 256, 0) << i;
        // The ramps survive the scaling: dark on the left, bright on the right.
        EXPECT_LT(s[0], 0x1000);
        // The first channel of the last pixel in the top row, at the right end of the red ramp.
        EXPECT_GT(s[(19) * spp], 0xE000);
        if (spp == 3) {
            // The flat blue, 0x8080, keeps its high byte: 0x80 times 256 gives 0x8000.
            EXPECT_EQ(s[2], 0x8000);                  // the flat blue's high byte
            // (14 x 20) x 3 + 1 is the green of the first pixel in the bottom row.
            EXPECT_GT(s[(14 * 20) * 3 + 1], 0xE000);  // green at the bottom
        }
    }
}

TEST(SaveReduction, FailuresGiveTheFullSizeOrTheResampledImage) {
    const QByteArray image = ramp(40, 30, 3);
    saving::ReductionHooks noMemory;
    noMemory.failAllocation = true;
    // When the allocation fails, the result is a null array rather than an empty image of the
    // right size.
    EXPECT_TRUE(saving::reduceForSaving(image, 40, 30, 3, 20, 15, {}, noMemory).isNull());

    // Without the scaled picture the 16-bit image is resampled: full 16-bit samples.
    saving::ReductionHooks noPicture;
    noPicture.failScaledPicture = true;
    const QByteArray out = saving::reduceForSaving(image, 40, 30, 3, 20, 15, {}, noPicture);
    ASSERT_EQ(out.size(), 20 * 15 * 3 * 2);
    QByteArray expected(out.size(), '\0');
    // The row widths 120 and 60 are 40 x 3 and 20 x 3; the call also takes 3 channels and 16 bits.
    // A positive return is required before the comparison means anything.
    ASSERT_GT(lv_downsample(40, 30, 120, 20, 15, 60, 3, 16, image.constData(), expected.data()), 0);
    EXPECT_EQ(out, expected);
}

}  // namespace
