// Channel moves, statistics, arithmetic and differences on the engine's bitmaps: the order of
// the checks (and that a refused call writes nothing), the constant-range rules of Normalize,
// the in-place Mul that skips a factor of 1, and the per-sample difference sums.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "tests/ImagingLibs/ToneBalancer/tm_test_blocks.h"

using namespace TmEngine;
using tmtest::ExpectThrow;

namespace {

// Rows are located by fStride, which counts bytes, so the row offset is added to a byte pointer
// before the cast to float. Only then does x step over three floats per pixel.
float* Px(cBitmapXYZ32& b, int x, int y) {
    return reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(b.GetImageData()) +
                                    std::size_t(y) * b.fStride) +
           3 * std::size_t(x);
}

// A bitmap whose pixel (x, y) channel k holds pValue(x, y, k).
void Set(cBitmapXYZ32& b, const std::function<float(int, int, int)>& pValue) {
    // Only the fWidth by fHeight pixels are written, so any stride padding keeps whatever the
    // bitmap held.
    for (int y = 0; y < b.fHeight; ++y)
        for (int x = 0; x < b.fWidth; ++x)
            for (int k = 0; k < 3; ++k)
                Px(b, x, y)[k] = pValue(x, y, k);
}

// Selects which exception type a CheckCase must throw. The expected message is checked along with
// the type.
enum class Kind { Null, Argument, Invalid };

struct CheckCase {
    const char* name;
    std::function<void()> call;
    Kind kind;
    const char* message;
};

// Each case runs under SCOPED_TRACE, so a failure names the case. The switch passes the call and
// the expected message to ExpectThrow with the exception type that matches the case's kind.
void RunChecks(const std::vector<CheckCase>& cases) {
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.kind) {
            case Kind::Null:
                ExpectThrow<cArgumentNullException>(c.call, c.message);
                break;
            case Kind::Argument:
                ExpectThrow<cArgumentException>(c.call, c.message);
                break;
            case Kind::Invalid:
                ExpectThrow<cInvalidOperationException>(c.call, c.message);
                break;
        }
    }
}

}  // namespace

// Many cases give two faults at once and accept only the earlier check's message. "extract null
// array before channel" passes both a null array and channel 5, yet expects the pDest message, so
// the null test precedes the channel range test.
TEST(cImageUtilsChannel, ChecksInOrder) {
    // a is filled with 7 so that a stray write shows later. wide differs from a only in width (3
    // against 2), and tall differs only in height.
    cBitmapXYZ32 a(2, 2), b(2, 2), wide(3, 2), tall(2, 3);
    Set(a, [](int, int, int) { return 7.0f; });
    // These sentinels (a zeroed array, -1 floats) are checked after the refused calls to show that
    // none of them wrote an output.
    float arr[4] = {};
    float f0 = -1, f1 = -1, f2 = -1;
    double d0 = 0, d1 = 0, d2 = 0;
    const cBitmapXYZ32* nul = nullptr;
    cBitmapXYZ32* nulw = nullptr;
    const char* kNullSrc1 = "Argument pSrc1 cannot be null.";
    const char* kNullSrc2 = "Argument pSrc2 cannot be null.";
    const char* kLess = "pChannel cannot be less than zero.";
    const char* kGreater = "pChannel cannot be greater than two.";
    // In "replace null both" both pointers are null and the pDstXYZ32 message is expected, so the
    // destination is tested before the source array. In "mul3 src1 height", tall (2x3) against b
    // (2x2) has a matching width and fails on height only.
    RunChecks({
        {"extract null bitmap", [&] { cImageUtils::ExtractChannel(nul, nullptr, 5); }, Kind::Null,
         "Argument pSrcXYZ32 cannot be null."},
        {"extract null array before channel", [&] { cImageUtils::ExtractChannel(&a, nullptr, 5); },
         Kind::Null, "Argument pDest cannot be null."},
        {"extract -1", [&] { cImageUtils::ExtractChannel(&a, arr, -1); }, Kind::Invalid, kLess},
        {"extract 3", [&] { cImageUtils::ExtractChannel(&a, arr, 3); }, Kind::Invalid, kGreater},
        {"replace null both", [&] { cImageUtils::ReplaceChannel(nullptr, nulw, 0); }, Kind::Null,
         "Argument pDstXYZ32 cannot be null."},
        {"replace null array", [&] { cImageUtils::ReplaceChannel(nullptr, &a, 9); }, Kind::Null,
         "Argument pSrc cannot be null."},
        {"replace 3", [&] { cImageUtils::ReplaceChannel(arr, &a, 3); }, Kind::Invalid, kGreater},
        {"minmax null", [&] { cImageUtils::GetMinMax(nul, 0, f0, f1); }, Kind::Null,
         "Argument pSrcXYZ32 cannot be null."},
        {"minmax -1", [&] { cImageUtils::GetMinMax(&a, -1, f0, f1); }, Kind::Invalid, kLess},
        {"max 3", [&] { cImageUtils::GetMax(&a, 3); }, Kind::Invalid, kGreater},
        {"min -5", [&] { cImageUtils::GetMin(&a, -5); }, Kind::Invalid, kLess},
        {"clamp null", [&] { cImageUtils::ClampLow(nulw, 0, 0.0f); }, Kind::Null,
         "Argument pSrcXYZ32 cannot be null."},
        {"clamp 3", [&] { cImageUtils::ClampLow(&a, 3, 100.0f); }, Kind::Invalid, kGreater},
        {"normalize", [&] { cImageUtils::Normalize(nulw, true); }, Kind::Null,
         "Argument pXYZ32 cannot be null."},
        {"mul in place", [&] { cImageUtils::Mul(nulw, 2.0f); }, Kind::Null,
         "Argument pXYZ32 cannot be null."},
        {"mean", [&] { cImageUtils::Mean(nul, f0, f1, f2); }, Kind::Null,
         "Argument pSrc cannot be null."},
        {"sub null 1", [&] { cImageUtils::Sub(nulw, nul); }, Kind::Null, kNullSrc1},
        {"sub null 2", [&] { cImageUtils::Sub(&a, nul); }, Kind::Null, kNullSrc2},
        {"sub width", [&] { cImageUtils::Sub(&a, &wide); }, Kind::Argument,
         "Argument pSrc1->fWidth must be equal to pSrc2->fWidth."},
        {"sub height after width", [&] { cImageUtils::Sub(&a, &tall); }, Kind::Argument,
         "Argument pSrc1->fHeight must be equal to pSrc2->fHeight."},
        {"mul2 null src", [&] { cImageUtils::Mul(nul, nulw, 1.0f); }, Kind::Null,
         "Argument pSrc cannot be null."},
        {"mul2 null dst", [&] { cImageUtils::Mul(&a, nulw, 1.0f); }, Kind::Null,
         "Argument pDst cannot be null."},
        {"mul2 width", [&] { cImageUtils::Mul(&a, &wide, 1.0f); }, Kind::Argument,
         "Argument pSrc->fWidth must be equal to pDst->fWidth."},
        {"mul2 height", [&] { cImageUtils::Mul(&a, &tall, 1.0f); }, Kind::Argument,
         "Argument pSrc->fHeight must be equal to pDst->fHeight."},
        // The three-bitmap Mul: three pointers, then pSrc1 against pDst, then pSrc2 against it.
        {"mul3 null 1", [&] { cImageUtils::Mul(nul, nul, nulw); }, Kind::Null, kNullSrc1},
        {"mul3 null 2", [&] { cImageUtils::Mul(&a, nul, nulw); }, Kind::Null, kNullSrc2},
        {"mul3 null dst", [&] { cImageUtils::Mul(&a, &b, nulw); }, Kind::Null,
         "Argument pDst cannot be null."},
        {"mul3 src1 width", [&] { cImageUtils::Mul(&wide, &tall, &b); }, Kind::Argument,
         "Argument pSrc1->fWidth must be equal to pDst->fWidth."},
        {"mul3 src1 height", [&] { cImageUtils::Mul(&tall, &wide, &b); }, Kind::Argument,
         "Argument pSrc1->fHeight must be equal to pDst->fHeight."},
        {"mul3 src2 width", [&] { cImageUtils::Mul(&a, &wide, &b); }, Kind::Argument,
         "Argument pSrc2->fWidth must be equal to pDst->fWidth."},
        {"mul3 src2 height", [&] { cImageUtils::Mul(&a, &tall, &b); }, Kind::Argument,
         "Argument pSrc2->fHeight must be equal to pDst->fHeight."},
        {"diff height", [&] { cImageUtils::Diff(&a, &tall, d0, d1, d2); }, Kind::Argument,
         "Argument pSrc1->fHeight must be equal to pSrc2->fHeight."},
        {"diff total null", [&] { cImageUtils::Diff(&a, nul); }, Kind::Null, kNullSrc2},
    });
    // Nothing written by any refused call.
    EXPECT_EQ(f0, -1.0f);
    // GetMinMax with channel -1 was refused before it set its outputs, so f1 keeps its sentinel.
    EXPECT_EQ(f1, -1.0f);
    EXPECT_EQ(arr[0], 0.0f);
    // The last sample of a still holds 7 after ClampLow, ReplaceChannel and Sub with a as their
    // target were all refused.
    EXPECT_EQ(Px(a, 1, 1)[2], 7.0f);

    // t8 is one row taller than e8 and w16 one column wider than e16, so each case fails on
    // exactly one dimension.
    cBitmapBGR8 e8(1, 1, eColorSpace_sRGB), t8(1, 2, eColorSpace_sRGB);
    cBitmapBGR16 e16(1, 1, eColorSpace_sRGB), w16(2, 1, eColorSpace_sRGB);
    RunChecks({
        {"maxdiff8 null",
         [&] { cImageUtils::MaxDiff(static_cast<const cBitmapBGR8*>(nullptr), &e8); }, Kind::Null,
         kNullSrc1},
        {"maxdiff8 height", [&] { cImageUtils::MaxDiff(&e8, &t8); }, Kind::Argument,
         "Argument pSrc1->fHeight must be equal to pSrc2->fHeight."},
        {"diff16 width", [&] { cImageUtils::Diff(&e16, &w16); }, Kind::Argument,
         "Argument pSrc1->fWidth must be equal to pSrc2->fWidth."},
    });
}

// Channel 1 is a constant 4.5. The others hold 10k + 3y + x, so channel 2 reads 20 to 25 in
// row-major order, with no gap between rows in the packed output array.
TEST(cImageUtilsChannel, ChannelMovesAndExtremes) {
    cBitmapXYZ32 b(3, 2);
    Set(b, [](int x, int y, int k) { return k == 1 ? 4.5f : float(10 * k + 3 * y + x); });
    std::vector<float> ch(6);
    cImageUtils::ExtractChannel(&b, ch.data(), 2);
    EXPECT_EQ(ch, (std::vector<float>{20, 21, 22, 23, 24, 25}));

    float lo = 0, hi = 0;
    // A constant channel gives the same value for both bounds.
    cImageUtils::GetMinMax(&b, 1, lo, hi);
    EXPECT_EQ(lo, 4.5f);
    EXPECT_EQ(hi, 4.5f);
    // Channel 0 is 3y + x, which runs from 0 at (0,0) to 5 at (2,1).
    EXPECT_EQ(cImageUtils::GetMin(&b, 0), 0.0f);
    EXPECT_EQ(cImageUtils::GetMax(&b, 0), 5.0f);

    // The six values go in row-major order. ClampLow then raises -1, -3 and -5 to 0.5 and leaves
    // the positive values alone.
    const std::vector<float> in = {-1, 2, -3, 4, -5, 6};
    cImageUtils::ReplaceChannel(in.data(), &b, 0);
    cImageUtils::ClampLow(&b, 0, 0.5f);
    cImageUtils::ExtractChannel(&b, ch.data(), 0);
    EXPECT_EQ(ch, (std::vector<float>{0.5f, 2, 0.5f, 4, 0.5f, 6}));
    EXPECT_EQ(Px(b, 2, 1)[1], 4.5f);  // other channels untouched
    EXPECT_EQ(Px(b, 2, 1)[2], 25.0f);
}

// Channel 0 holds 0..3 and channel 2 holds 0..9, while channel 1 is 3 everywhere. With true each
// channel maps its own minimum to 0 and its maximum to 1, and the constant channel becomes 0.5.
TEST(cImageUtilsChannel, NormalizePerChannelAndCommon) {
    cBitmapXYZ32 b(2, 2);
    Set(b, [](int x, int y, int k) { return k == 1 ? 3.0f : float((k + 1) * (x + 2 * y)); });
    cImageUtils::Normalize(&b, true);
    for (int k : {0, 2}) {
        EXPECT_EQ(cImageUtils::GetMin(&b, k), 0.0f);
        EXPECT_EQ(cImageUtils::GetMax(&b, k), 1.0f);
    }
    EXPECT_EQ(cImageUtils::GetMin(&b, 1), 0.5f);
    EXPECT_EQ(cImageUtils::GetMax(&b, 1), 0.5f);

    // Every pixel and every channel holds a rotation of -2, 2 and 6. Over the range -2..6, a value
    // v becomes (v + 2) / 8: -2 gives 0, 2 gives 0.5 and 6 gives 1.
    cBitmapXYZ32 c(3, 1);
    const float values[] = {-2, 2, 6};
    Set(c, [&](int x, int, int k) { return values[(x + k) % 3]; });
    cImageUtils::Normalize(&c, false);
    for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 3; ++k) {
            const float expected[] = {0.0f, 0.5f, 1.0f};
            EXPECT_EQ(Px(c, x, 0)[k], expected[(x + k) % 3]);
        }

    // A single-valued image has a zero range, and its samples become 0.5 rather than being divided
    // by zero.
    cBitmapXYZ32 flat(1, 1);
    Set(flat, [](int, int, int) { return -7.0f; });
    cImageUtils::Normalize(&flat, false);
    EXPECT_EQ(Px(flat, 0, 0)[0], 0.5f);
}

TEST(cImageUtilsChannel, MeanSubAndMul) {
    cBitmapXYZ32 b(2, 1);
    // Each channel mean is the average of two pixels: (1+3)/2 = 2, (2+4)/2 = 3 and (3+5)/2 = 4.
    Set(b, [](int x, int, int k) { return float(k + 1 + 2 * x); });  // (1,2,3), (3,4,5)
    float m0 = 0, m1 = 0, m2 = 0;
    cImageUtils::Mean(&b, m0, m1, m2);
    EXPECT_EQ(m0, 2.0f);
    EXPECT_EQ(m1, 3.0f);
    EXPECT_EQ(m2, 4.0f);

    // The in-place Mul skips a factor of 1 (and NaN) entirely: a NaN sample stays bit for bit.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // If the NaN factor had been applied, every sample would become NaN. Sample (1,0,2) staying 5
    // shows that it multiplied nothing.
    Px(b, 0, 0)[0] = nan;
    cImageUtils::Mul(&b, 1.0f);
    cImageUtils::Mul(&b, nan);
    EXPECT_TRUE(std::isnan(Px(b, 0, 0)[0]));
    EXPECT_EQ(Px(b, 1, 0)[2], 5.0f);
    // Restoring the sample puts b back at (1,2,3),(3,4,5) for the exact arithmetic that follows.
    Px(b, 0, 0)[0] = 1.0f;

    // The two-bitmap form copies for a factor of 1.
    cBitmapXYZ32 d(2, 1);
    // d starts at -9, so a copy that was skipped for factor 1 would leave -9 and fail the
    // comparison.
    Set(d, [](int, int, int) { return -9.0f; });
    cImageUtils::Mul(&b, &d, 1.0f);
    for (int x = 0; x < 2; ++x)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(Px(d, x, 0)[k], Px(b, x, 0)[k]);

    // b becomes (2,4,6),(6,8,10), while d still holds the earlier copy (1,2,3),(3,4,5).
    cImageUtils::Mul(&b, 2.0f);
    EXPECT_EQ(Px(b, 1, 0)[2], 10.0f);
    cBitmapXYZ32 p(2, 1);
    // The product is per sample. Pixel 1, channel 1 is 8 × 4 = 32.
    cImageUtils::Mul(&b, &d, &p);  // (2,4,6)(6,8,10) x (1,2,3)(3,4,5)
    EXPECT_EQ(Px(p, 1, 0)[1], 32.0f);
    // Sub writes into its first argument: (2,4,6) - (1,2,3) = (1,2,3) and (6,8,10) - (3,4,5) =
    // (3,4,5).
    cImageUtils::Sub(&b, &d);
    EXPECT_EQ(std::vector<float>(Px(b, 0, 0), Px(b, 0, 0) + 6),
              (std::vector<float>{1, 2, 3, 3, 4, 5}));
}

// Only the first byte of pixel 0 differs, by 255, so only channel 0 of the per-channel sums is
// nonzero.
TEST(cImageUtilsChannel, DiffsAndMaxDiff) {
    cBitmapBGR8 a(2, 1, eColorSpace_sRGB), b(2, 1, eColorSpace_sRGB);
    const std::uint8_t pa[] = {0, 0, 0, 10, 20, 30};
    const std::uint8_t pb[] = {255, 0, 0, 10, 20, 30};
    std::memcpy(a.GetBGR8(), pa, 6);
    std::memcpy(b.GetBGR8(), pb, 6);
    double d0 = -1, d1 = -1, d2 = -1;
    cImageUtils::Diff(&a, &b, d0, d1, d2);
    EXPECT_EQ(d0, 255.0);
    EXPECT_EQ(d1, 0.0);
    EXPECT_EQ(d2, 0.0);
    // The single-result Diff totals the three channel sums: 255 + 0 + 0.
    EXPECT_EQ(cImageUtils::Diff(&a, &b), 255.0);
    EXPECT_EQ(cImageUtils::Diff(&a, &a), 0.0);

    cImageUtils::Fill(&a, std::uint8_t(0));
    cImageUtils::Fill(&b, std::uint8_t(255));
    // MaxDiff reports the largest single-sample difference. Here every sample differs by 255.
    EXPECT_EQ(cImageUtils::MaxDiff(&a, &b), 255);
    cBitmapBGR16 w(3, 2, eColorSpace_sRGB), k(3, 2, eColorSpace_sRGB);
    cImageUtils::Fill(&w, std::uint16_t(65535));
    // The 16-bit Fill stores its third argument first. k therefore holds (1,0,0) in memory, and
    // each of its 6 pixels differs from 65535 by 65534 in channel 0.
    cImageUtils::Fill(&k, std::uint16_t(0), std::uint16_t(0), std::uint16_t(1));
    EXPECT_EQ(cImageUtils::MaxDiff(&k, &w), 65535);
    cImageUtils::Diff(&w, &k, d0, d1, d2);
    EXPECT_EQ(d0, 6 * 65534.0);  // blue first: the third value of the fill
    EXPECT_EQ(d2, 6 * 65535.0);

    cBitmapXYZ32 f(1, 1), g(1, 1);
    cImageUtils::Fill(&f, 0.5f, -1.0f, 2.0f);
    cImageUtils::Fill(&g, 0.25f, 1.0f, 2.0f);
    // The sums use absolute differences: channel 0 is 0.5 - 0.25 = 0.25, and channel 1 is |-1 - 1|
    // = 2 even though the signed result is -2.
    cImageUtils::Diff(&f, &g, d0, d1, d2);
    EXPECT_EQ(d0, 0.25);
    EXPECT_EQ(d1, 2.0);
    EXPECT_EQ(d2, 0.0);
    // The total is 0.25 + 2 + 0 = 2.25.
    EXPECT_EQ(cImageUtils::Diff(&f, &g), 2.25);
}
