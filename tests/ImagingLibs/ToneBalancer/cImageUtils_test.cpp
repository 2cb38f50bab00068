// Whole-bitmap conversions: the values each family produces, the order of the checks and that
// a refused call writes nothing, round trips through the profile connection space in the
// three standard spaces, untouched padding, and results independent of the thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "tests/ImagingLibs/ToneBalancer/tm_test_blocks.h"

using namespace TmEngine;
using tmtest::ExpectThrow;

namespace {

// Byte written over every destination block before a call, so any byte the call leaves alone can
// be told apart from one it wrote.
constexpr std::uint8_t kCanary = 0xA5;
// Used as a pixel value to check that a not-a-number sample ends at code 0 or table entry 0
// instead of being carried through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Stride times the height rounded up to a multiple of four rows: height 3 gives 4 rows, height 5
// gives 8. FillBlock and PaddingKept treat this as the whole block, padded rows included.
std::size_t PaddedBytes(const cBitmap& b) {
    return std::size_t(b.fStride) * std::size_t((b.fHeight + 3) & ~3);
}

// Eight- and sixteen-bit bitmaps are reached through cBitmapLDR. Any other bitmap is cast to
// cBitmapXYZ32 without a check, so only those three kinds may be passed.
void* ArrayOf(cBitmap& b) {
    if (auto* p = dynamic_cast<cBitmapLDR*>(&b)) return p->GetBitmapArray();
    return static_cast<cBitmapXYZ32&>(b).GetImageData();
}

// Fills the whole block, padding included.
void FillBlock(cBitmap& b, std::uint8_t value) {
    // Writing over the padded rows too means a call that touches no byte leaves the whole block
    // equal to the fill value.
    std::memset(ArrayOf(b), value, PaddedBytes(b));
}

// True when every byte past the first fWidth pixels of each row, and every padded row, still
// holds the canary.
bool PaddingKept(cBitmap& b, int pixelBytes) {
    // Byte i lies in row i / fStride at column i % fStride. It counts as padding when its row is
    // at or past fHeight, or its column is at or past the used bytes. With pixelBytes 0 nothing
    // counts as used, so the whole block must still hold the canary.
    const auto* p = static_cast<const std::uint8_t*>(ArrayOf(b));
    const std::size_t used = std::size_t(pixelBytes) * std::size_t(b.fWidth);
    for (std::size_t i = 0; i < PaddedBytes(b); ++i) {
        const std::size_t row = i / std::size_t(b.fStride), col = i % std::size_t(b.fStride);
        const bool padding = row >= std::size_t(b.fHeight) || col >= used;
        if (padding && p[i] != kCanary) return false;
    }
    return true;
}

// fStride is in bytes. Dividing by 4 turns the row offset into floats; BGR16Row divides by 2 for
// 16-bit samples. Each pixel is three samples.
float* XYZRow(cBitmapXYZ32& b, int y) {
    return b.GetImageData() + std::size_t(y) * std::size_t(b.fStride) / 4;
}
std::uint8_t* BGR8Row(cBitmapBGR8& b, int y) {
    return b.GetBGR8() + std::size_t(y) * std::size_t(b.fStride);
}
std::uint16_t* BGR16Row(cBitmapBGR16& b, int y) {
    return b.GetImageData() + std::size_t(y) * std::size_t(b.fStride) / 2;
}

// An 8-bit test card as B, G, R triples: a grey ramp, primaries, secondaries, skin tones.
std::vector<std::uint8_t> TestCard8() {
    // Samples are pushed blue first, so the vector matches BGR8 storage order while add takes red,
    // green, blue.
    std::vector<std::uint8_t> bgr;
    const auto add = [&](int r, int g, int b) {
        bgr.push_back(std::uint8_t(b));
        bgr.push_back(std::uint8_t(g));
        bgr.push_back(std::uint8_t(r));
    };
    // Steps of 3 from 0 give 86 grey pixels ending exactly at 255. Codes 1 and 254 then test the
    // ends of the curve. With the 15 colours below, the card is 103 pixels wide.
    for (int v = 0; v <= 255; v += 3)
        add(v, v, v);
    add(1, 1, 1);
    add(254, 254, 254);
    const int primaries[][3] = {{255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {0, 255, 255},
                                {255, 0, 255},   {255, 255, 0},   {128, 0, 0},     {0, 64, 0},
                                {255, 224, 196}, {241, 194, 125}, {224, 172, 105}, {198, 134, 66},
                                {141, 85, 36},   {92, 51, 23},    {255, 219, 172}};
    for (const auto& c : primaries)
        add(c[0], c[1], c[2]);
    return bgr;
}

// A 16-bit card: a dense ramp near black, a coarse one above, and the 8-bit card's colours.
std::vector<std::uint16_t> TestCard16() {
    // Filled in blue, green, red order to match BGR16 storage.
    std::vector<std::uint16_t> bgr;
    const auto add = [&](int r, int g, int b) {
        bgr.push_back(std::uint16_t(b));
        bgr.push_back(std::uint16_t(g));
        bgr.push_back(std::uint16_t(r));
    };
    for (int v = 0; v < 64; ++v)
        add(v, v, v);
    // Each step multiplies by 9/8 and adds 1 (64, 73, 83, 94, ...), so the ramp grows
    // geometrically and stops below 65536. 65535 is added afterwards so white is always present.
    for (int v = 64; v < 65536; v = v * 9 / 8 + 1)
        add(v, v, v);
    add(65535, 65535, 65535);
    const std::vector<std::uint8_t> card8 = TestCard8();
    // card8 is stored B, G, R, so index i + 2 is red. Multiplying by 257 maps 255 to 65535 and 0
    // to 0.
    for (std::size_t i = 0; i < card8.size(); i += 3)
        add(card8[i + 2] * 257, card8[i + 1] * 257, card8[i] * 257);
    add(65535, 1, 0);
    add(30000, 20000, 10000);
    return bgr;
}

// The largest error the 16-bit round trip may make at code c: the encoding table is indexed
// by the linear value cut to a multiple of 1/65535, so one step of 1/65535 in linear light
// times the curve's slope there, plus the code the table cuts off.
int Bound16(cColorSpace& space, std::uint16_t c) {
    // L is the linear value of code c through the space's own decoding curve.
    const double L = space.GetToLinearTransfer()->Function(float(c) / 65535.0f);
    // The table sees L cut down to a multiple of 1/65535, so its input lies between L minus one
    // step (plus a hair) and L. The range is clamped to [0, 1] because the curve is only evaluated
    // there.
    const double lo = std::max(0.0, L - 1.0001 / 65535.0);
    const double hi = std::min(1.0, L + 1e-7);
    cTransfer* enc = space.GetFromLinearTransfer();
    // The spread of the encoded range, scaled to codes and rounded up, is the error the cut in
    // linear light can cause. The +1 covers the table's own cut of its output. Where the encoding
    // curve is steep, near black, the bound is largest.
    return int(std::ceil(65535.0 * (enc->Function(float(hi)) - enc->Function(float(lo))))) + 1;
}

}  // namespace

TEST(cImageUtils, ScalingValues) {
    // BGR8ToBGR32 divides each code by 255 and keeps blue first. 128 / 255 = 0.50196081, and the
    // fourth sample (code 1) is 1/255.
    cBitmapBGR8 b8(3, 1, eColorSpace_sRGB);
    const std::uint8_t s8[9] = {0, 128, 255, 1, 2, 3, 4, 5, 6};
    std::memcpy(b8.GetBGR8(), s8, 9);
    cBitmapXYZ32 f(3, 1);
    cImageUtils::BGR8ToBGR32(&b8, &f);
    EXPECT_EQ(f.GetImageData()[0], 0.0f);
    EXPECT_FLOAT_EQ(f.GetImageData()[1], 0.50196081f);
    EXPECT_EQ(f.GetImageData()[2], 1.0f);
    EXPECT_FLOAT_EQ(f.GetImageData()[3], 1.0f / 255.0f);  // blue stays in channel 0

    cBitmapBGR16 b16(1, 1, eColorSpace_sRGB);
    const std::uint16_t s16[3] = {65535, 32768, 1};
    std::memcpy(b16.GetImageData(), s16, 6);
    cBitmapXYZ32 f1(1, 1);
    // The 16-bit form divides by 65535, so 65535 gives exactly 1 and code 1 gives 1/65535.
    cImageUtils::BGR16ToBGR32(&b16, &f1);
    EXPECT_EQ(f1.GetImageData()[0], 1.0f);
    EXPECT_FLOAT_EQ(f1.GetImageData()[2], 1.0f / 65535.0f);

    struct Case {
        float v;
        int expect8, expect16;
    };
    // Expected codes show truncation, not rounding. 0.5 × 255 = 127.5 gives 127 and 0.5 × 65535 =
    // 32767.5 gives 32767. 0.999 × 255 = 254.7 gives 254 and 0.999 × 65535 = 65469.5 gives 65469.
    // Values below 0, NaN of either sign and 1e-9 give 0; 1 and above give full scale.
    const Case cases[] = {{-0.1f, 0, 0},        {0.0f, 0, 0},       {0.5f, 127, 32767},
                          {0.999f, 254, 65469}, {1.0f, 255, 65535}, {1.5f, 255, 65535},
                          {kNaN, 0, 0},         {-kNaN, 0, 0},      {1e-9f, 0, 0}};
    const int n = int(std::size(cases));
    cBitmapXYZ32 src(n, 1);
    for (int i = 0; i < n; ++i)
        XYZRow(src, 0)[3 * i] = XYZRow(src, 0)[3 * i + 1] = XYZRow(src, 0)[3 * i + 2] = cases[i].v;
    // The 8-bit result is tagged Adobe RGB and the 16-bit one sRGB, yet both follow the same
    // expectations. The space only labels the new bitmap; no transfer curve is applied by these
    // forms.
    std::unique_ptr<cBitmapBGR8> o8(cImageUtils::BGR32ToBGR8(&src, eColorSpace_AdobeRGB98));
    std::unique_ptr<cBitmapBGR16> o16(cImageUtils::BGR32ToBGR16(&src, eColorSpace_sRGB));
    EXPECT_STREQ(o8->GetColorSpace()->GetName(), cColorSpace_AdobeRGB98().GetName());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].v);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(BGR8Row(*o8, 0)[3 * i + k], cases[i].expect8);
            EXPECT_EQ(BGR16Row(*o16, 0)[3 * i + k], cases[i].expect16);
        }
    }
}

TEST(cImageUtils, ConvertBetweenDepths) {
    cBitmapBGR16 b16(2, 1, eColorSpace_sRGB);
    // 16-to-8 divides by 257 and truncates rather than shifting by 8. 256 / 257 gives 0 where a
    // shift would give 1, 65534 gives 254, and 514 gives 2.
    const std::uint16_t s16[6] = {256, 257, 65534, 65535, 0, 514};
    std::memcpy(b16.GetImageData(), s16, sizeof s16);
    cBitmapBGR8 b8(2, 1, eColorSpace_sRGB);
    b16.ToBGR8(&b8);
    const std::uint8_t expect8[6] = {0, 1, 254, 255, 0, 2};
    EXPECT_EQ(std::memcmp(b8.GetBGR8(), expect8, 6), 0);

    const std::uint8_t s8[6] = {1, 255, 0, 128, 2, 254};
    std::memcpy(b8.GetBGR8(), s8, 6);
    b16.FromBGR8(&b8);
    // 8-to-16 multiplies by 257: 128 gives 32896 and 254 gives 65278, so 255 maps to 65535
    // exactly.
    const std::uint16_t expect16[6] = {257, 65535, 0, 32896, 514, 65278};
    EXPECT_EQ(std::memcmp(b16.GetImageData(), expect16, sizeof expect16), 0);

    cBitmapBGR8 small(1, 1, eColorSpace_sRGB);
    // The width message names the destination first for this member.
    ExpectThrow<cArgumentException>([&] { b16.ToBGR8(&small); },
                                    "Argument pToBGR8->fWidth must be equal to this->fWidth.");
    ExpectThrow<cArgumentNullException>([&] { b16.FromBGR8(nullptr); },
                                        "Argument pFromBGR8 cannot be null.");
}

TEST(cImageUtils, Float3ChannelOrderAndTableIndex) {
    const cMatrix33 identity = cMatrix33::Identity();
    cBitmapBGR8 b8(1, 1, eColorSpace_sRGB);
    const std::uint8_t bgr[3] = {10, 20, 30};
    std::memcpy(b8.GetBGR8(), bgr, 3);
    // fCache holds one linear value for each 8-bit code, so the expected floats can be read
    // straight from the same table.
    cTransferLUT_I8F32 decode(b8.GetColorSpace()->GetToLinearTransfer());
    cBitmapXYZ32 f(1, 1);
    cImageUtils::BGR8ToFloat3(&b8, &f, &decode, identity);
    // BGR8ToFloat3 writes red into float channel 0, so source byte 2 (code 30) lands first.
    EXPECT_EQ(f.GetImageData()[0], decode.fCache[30]);  // red first: storage order reversed
    EXPECT_EQ(f.GetImageData()[1], decode.fCache[20]);
    EXPECT_EQ(f.GetImageData()[2], decode.fCache[10]);
    cImageUtils::BGR8ToBGR32(&b8, &f);
    EXPECT_FLOAT_EQ(f.GetImageData()[0], 10.0f / 255.0f);  // while BGR32 keeps blue first

    // Rows of the product go to red, green, blue; 1.2 reads entry 65535, -0.3 and NaN entry 0.
    cTransferLUT_F32I8 encode(b8.GetColorSpace()->GetFromLinearTransfer());
    // Marks the top and bottom entries with known codes so the test can tell which entry each
    // sample read. The encode table is indexed by value × 65535 truncated, clamped to 0 to 65535.
    encode.fCache[65535] = 201;
    encode.fCache[0] = 13;
    cBitmapXYZ32 g(3, 1);
    const float px[9] = {1.2f, -0.3f, 0.5f, kNaN, 1.0f, 0.0f, 0.25f, 0.75f, 2.0f};
    std::memcpy(g.GetImageData(), px, sizeof px);
    cBitmapBGR8 out(3, 1, eColorSpace_sRGB);
    cImageUtils::Float3ToBGR8(&g, &out, &encode, identity);
    const std::uint8_t* o = out.GetBGR8();
    EXPECT_EQ(o[2], 201);  // channel 0 is red, the third sample
    EXPECT_EQ(o[1], 13);
    // Blue 0.5 reads entry 32767 (0.5 × 65535 = 32767.5 truncated).
    EXPECT_EQ(o[0], encode.fCache[32767]);
    // A NaN channel makes every row NaN (0 x NaN is NaN): all three read entry 0.
    EXPECT_EQ(o[5], 13);
    EXPECT_EQ(o[4], 13);
    EXPECT_EQ(o[3], 13);
    // 0.25 × 65535 = 16383.75 gives entry 16383 and 0.75 × 65535 = 49151.25 gives 49151. 2.0
    // clamps to entry 65535.
    EXPECT_EQ(o[8], encode.fCache[16383]);
    EXPECT_EQ(o[7], encode.fCache[49151]);
    EXPECT_EQ(o[6], 201);

    // A matrix: row k = (M[k][0] a + M[k][1] b) + M[k][2] c in single precision.
    cMatrix33 m;
    const float mv[9] = {0.1f, 0.2f, 0.3f, 1.0f, -1.0f, 0.5f, 0.3f, 0.3f, 0.3f};
    // The nine floats are copied row by row, so m.m's first three values form the row that
    // produces channel 0.
    std::memcpy(m.m, mv, sizeof mv);
    cImageUtils::BGR8ToFloat3(&b8, &f, &decode, m);
    const float r = decode.fCache[30], gg = decode.fCache[20], b = decode.fCache[10];
    // Volatile stores force each product and the partial sum to single precision, giving exactly
    // the rounding the expected (a + b) + c order makes.
    volatile float p0 = 0.1f * r, p1 = 0.2f * gg, p2 = 0.3f * b;
    volatile float s01 = p0 + p1;
    EXPECT_EQ(f.GetImageData()[0], s01 + p2);
    // Products by 1, -1 and 0.5 are exact, so only the two sums round and no volatile is needed
    // for this row.
    EXPECT_EQ(f.GetImageData()[1], (1.0f * r + -1.0f * gg) + 0.5f * b);
}

TEST(cImageUtils, LinearisingConversionsUseTheSpaceCurves) {
    for (int id = 0; id < 3; ++id) {
        SCOPED_TRACE(id);
        // Ids 0 to 2 cover the three standard spaces. Byte i holds i / 3, so pixel p is the grey
        // code p in all three channels.
        cBitmapBGR8 b8(256, 1, eColorSpaceID(id));
        for (int i = 0; i < 768; ++i)
            b8.GetBGR8()[i] = std::uint8_t(i / 3);
        std::unique_ptr<cBitmapXYZ32> lin(cImageUtils::BGR8ToBGR32Linear(&b8));
        cTransferLUT_I8F32 decode(b8.GetColorSpace()->GetToLinearTransfer());
        for (int i = 0; i < 768; ++i)
            ASSERT_EQ(lin->GetImageData()[i], decode.fCache[i / 3]) << i;
        // Back through the encoding table: within one code of where it started.
        std::unique_ptr<cBitmapBGR8> back(
            cImageUtils::BGR32LinearToBGR8(lin.get(), eColorSpaceID(id)));
        for (int i = 0; i < 768; ++i)
            ASSERT_LE(std::abs(int(back->GetBGR8()[i]) - i / 3), 1) << i;

        cBitmapBGR16 b16(4, 1, eColorSpaceID(id));
        const std::uint16_t s[12] = {0,     1,     100,   1000,  10000, 20000,
                                     30000, 40000, 50000, 60000, 65534, 65535};
        std::memcpy(b16.GetImageData(), s, sizeof s);
        std::unique_ptr<cBitmapXYZ32> lin16(cImageUtils::BGR16ToBGR32Linear(&b16));
        cTransferLUT_I16F32 decode16(b16.GetColorSpace()->GetToLinearTransfer());
        cTransferLUT_F32I16 encode16(b16.GetColorSpace()->GetFromLinearTransfer());
        std::unique_ptr<cBitmapBGR16> back16(
            cImageUtils::BGR32LinearToBGR16(lin16.get(), eColorSpaceID(id)));
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(lin16->GetImageData()[i], decode16.fCache[s[i]]);
            const float v = lin16->GetImageData()[i];
            // BGR32LinearToBGR16 must read the encode table at the linear value × 65535 truncated,
            // the same index rule as Float3ToBGR8.
            EXPECT_EQ(back16->GetImageData()[i], encode16.fCache[std::uint32_t(v * 65535.0f)]);
        }
    }
    // The sRGB code 128 is 0.2158605 in linear light.
    cBitmapBGR8 one(1, 1, eColorSpace_sRGB);
    std::memset(one.GetBGR8(), 128, 3);
    cBitmapXYZ32 f(1, 1);
    one.ToBGR32Linear(&f);
    EXPECT_NEAR(f.GetImageData()[0], 0.2158605f, 1e-6f);
}

TEST(cImageUtils, ChecksInOrderAndWriteNothingWhenRefused) {
    // Each operation with bitmaps of the given sizes (0 x 0 = null), all in sRGB.
    struct Sizes {
        int aw, ah, bw, bh;
    };
    using Run = std::function<void(const Sizes&)>;
    // A zero width makes a null pointer, so a Sizes of 0 × 0 stands for a null argument. Each
    // temporary is freed when the call's full expression ends, even when it throws.
    const auto bgr8 = [](int w, int h) {
        return w ? std::make_unique<cBitmapBGR8>(w, h, eColorSpace_sRGB) : nullptr;
    };
    const auto bgr16 = [](int w, int h) {
        return w ? std::make_unique<cBitmapBGR16>(w, h, eColorSpace_sRGB) : nullptr;
    };
    const auto xyz = [](int w, int h) {
        return w ? std::make_unique<cBitmapXYZ32>(w, h) : nullptr;
    };
    cColorSpace_sRGB srgb;
    cTransferLUT_I8F32 d8(srgb.GetToLinearTransfer());
    cTransferLUT_I16F32 d16(srgb.GetToLinearTransfer());
    cTransferLUT_F32I8 e8(srgb.GetFromLinearTransfer());
    cTransferLUT_F32I16 e16(srgb.GetFromLinearTransfer());
    const cMatrix33 m = cMatrix33::Identity();
    struct Case {
        const char* name;
        Run run;
        // names[2] and names[3] follow the width message. The forms reading 8- or 16-bit sources
        // put the float destination first there, while the rest put the source first.
        const char* names[4];  // first, second, the width message's two operands
    };
    const Case cases[] = {
        {"BGR8ToBGR32",
         [&](const Sizes& s) {
             cImageUtils::BGR8ToBGR32(bgr8(s.aw, s.ah).get(), xyz(s.bw, s.bh).get());
         },
         {"pSrcBGR8", "pDstBGR32", "pDstBGR32", "pSrcBGR8"}},
        {"BGR16ToBGR32",
         [&](const Sizes& s) {
             cImageUtils::BGR16ToBGR32(bgr16(s.aw, s.ah).get(), xyz(s.bw, s.bh).get());
         },
         {"pSrcBGR16", "pDstBGR32", "pDstBGR32", "pSrcBGR16"}},
        {"BGR32ToBGR8",
         [&](const Sizes& s) {
             cImageUtils::BGR32ToBGR8(xyz(s.aw, s.ah).get(), bgr8(s.bw, s.bh).get());
         },
         {"pSrcBGR32", "pDstBGR8", "pSrcBGR32", "pDstBGR8"}},
        {"BGR32ToBGR16",
         [&](const Sizes& s) {
             cImageUtils::BGR32ToBGR16(xyz(s.aw, s.ah).get(), bgr16(s.bw, s.bh).get());
         },
         {"pSrcBGR32", "pDstBGR16", "pSrcBGR32", "pDstBGR16"}},
        {"BGR8ToBGR32Linear",
         [&](const Sizes& s) {
             cImageUtils::BGR8ToBGR32Linear(bgr8(s.aw, s.ah).get(), xyz(s.bw, s.bh).get());
         },
         {"pSrcBGR8", "pDstBGR32", "pDstBGR32", "pSrcBGR8"}},
        {"BGR16ToBGR32Linear",
         [&](const Sizes& s) {
             cImageUtils::BGR16ToBGR32Linear(bgr16(s.aw, s.ah).get(), xyz(s.bw, s.bh).get());
         },
         {"pSrcBGR16", "pDstBGR32", "pDstBGR32", "pSrcBGR16"}},
        {"BGR32LinearToBGR8",
         [&](const Sizes& s) {
             cImageUtils::BGR32LinearToBGR8(xyz(s.aw, s.ah).get(), bgr8(s.bw, s.bh).get());
         },
         {"pSrcBGR32", "pDstBGR8", "pSrcBGR32", "pDstBGR8"}},
        {"BGR32LinearToBGR16",
         [&](const Sizes& s) {
             cImageUtils::BGR32LinearToBGR16(xyz(s.aw, s.ah).get(), bgr16(s.bw, s.bh).get());
         },
         {"pSrcBGR32", "pDstBGR16", "pSrcBGR32", "pDstBGR16"}},
        {"BGR8ToFloat3",
         [&](const Sizes& s) {
             cImageUtils::BGR8ToFloat3(bgr8(s.aw, s.ah).get(), xyz(s.bw, s.bh).get(), &d8, m);
         },
         {"pFromBGR8", "pToXYZ32", "pFromBGR8", "pToXYZ32"}},
        {"BGR16ToFloat3",
         [&](const Sizes& s) {
             cImageUtils::BGR16ToFloat3(bgr16(s.aw, s.ah).get(), xyz(s.bw, s.bh).get(), &d16, m);
         },
         {"pFromBGR16", "pToXYZ32", "pFromBGR16", "pToXYZ32"}},
        {"Float3ToBGR8",
         [&](const Sizes& s) {
             cImageUtils::Float3ToBGR8(xyz(s.aw, s.ah).get(), bgr8(s.bw, s.bh).get(), &e8, m);
         },
         {"pFromXYZ32", "pToBGR8", "pFromXYZ32", "pToBGR8"}},
        {"Float3ToBGR16",
         [&](const Sizes& s) {
             cImageUtils::Float3ToBGR16(xyz(s.aw, s.ah).get(), bgr16(s.bw, s.bh).get(), &e16, m);
         },
         {"pFromXYZ32", "pToBGR16", "pFromXYZ32", "pToBGR16"}},
        {"Convert 16 to 8",
         [&](const Sizes& s) {
             cImageUtils::Convert(bgr16(s.aw, s.ah).get(), bgr8(s.bw, s.bh).get());
         },
         {"pFromBGR16", "pToBGR8", "pFromBGR16", "pToBGR8"}},
        {"Convert 8 to 16",
         [&](const Sizes& s) {
             cImageUtils::Convert(bgr8(s.aw, s.ah).get(), bgr16(s.bw, s.bh).get());
         },
         {"pFromBGR8", "pToBGR16", "pFromBGR8", "pToBGR16"}},
        {"ColorTransform",
         [&](const Sizes& s) {
             cImageUtils::ColorTransform(xyz(s.aw, s.ah).get(), xyz(s.bw, s.bh).get(), m);
         },
         {"pSrcXYZ32", "pDstXYZ32", "pSrcXYZ32", "pDstXYZ32"}},
    };
    const std::string a = "Argument ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both null: the first argument is reported; a null second with mismatched sizes too.
        ExpectThrow<cArgumentNullException>(
            [&] {
                // Both null: the first argument is reported, so it is checked before the second.
                c.run({0, 0, 0, 0});
            },
            (a + c.names[0] + " cannot be null.").c_str());
        ExpectThrow<cArgumentNullException>(
            [&] {
                c.run({4, 3, 0, 0});
            },
            (a + c.names[1] + " cannot be null.").c_str());
        ExpectThrow<cArgumentException>(
            [&] {
                // Width and height both differ and only the width is reported, so the width check
                // comes before the height check.
                c.run({4, 3, 5, 2});
            },
            (a + c.names[2] + "->fWidth must be equal to " + c.names[3] + "->fWidth.").c_str());
        ExpectThrow<cArgumentException>(
            [&] {
                c.run({4, 3, 4, 2});
            },
            (a + c.names[2] + "->fHeight must be equal to " + c.names[3] + "->fHeight.").c_str());
        // Matching 4 × 3 sizes must pass every check, so the throws above come from the checks
        // alone.
        EXPECT_NO_THROW(c.run({4, 3, 4, 3}));
    }

    // A null table is checked after the sizes, and reported when they agree.
    cBitmapBGR8 src(4, 3, eColorSpace_sRGB);
    cBitmapXYZ32 narrow(5, 3), dst(4, 3);
    // With a null table and a width mismatch the width wins, so the table is checked after the
    // sizes.
    ExpectThrow<cArgumentException>(
        [&] { cImageUtils::BGR8ToFloat3(&src, &narrow, nullptr, m); },
        "Argument pFromBGR8->fWidth must be equal to pToXYZ32->fWidth.");
    ExpectThrow<cArgumentNullException>([&] { cImageUtils::BGR8ToFloat3(&src, &dst, nullptr, m); },
                                        "Argument pTransferLUT cannot be null.");
    cBitmapBGR16 src16(4, 3, eColorSpace_sRGB);
    ExpectThrow<cArgumentNullException>(
        [&] { cImageUtils::BGR16ToFloat3(&src16, &dst, nullptr, m); },
        "Argument pTransferLUT cannot be null.");
    // The encoding forms name their table pTransfer, while the decoding forms say pTransferLUT.
    ExpectThrow<cArgumentNullException>(
        [&] { cImageUtils::Float3ToBGR16(&dst, &src16, nullptr, m); },
        "Argument pTransfer cannot be null.");
    ExpectThrow<cArgumentNullException>([&] { cImageUtils::Float3ToBGR8(&dst, &src, nullptr, m); },
                                        "Argument pTransfer cannot be null.");

    // 4 x 3 into 4 x 2: the height is reported and the destination keeps every byte.
    std::memset(src.GetBGR8(), 200, PaddedBytes(src));
    cBitmapXYZ32 low(4, 2);
    FillBlock(low, kCanary);
    try {
        cImageUtils::BGR8ToBGR32(&src, &low);
        ADD_FAILURE() << "nothing thrown";
    } catch (const cArgumentException& e) {
        EXPECT_STREQ(e.what(), "Argument pDstBGR32->fHeight must be equal to pSrcBGR8->fHeight.");
        // The exception records the library source path and full signature, so these strings
        // change if the function is moved or its parameters change.
        EXPECT_STREQ(e.GetFile(), "ImagingLibs/ToneBalancer/cImageUtils.cpp");
        EXPECT_STREQ(
            e.GetFuncSig(),
            "static void TmEngine::cImageUtils::BGR8ToBGR32(const TmEngine::cBitmapBGR8 *, "
            "TmEngine::cBitmapXYZ32 *)");
    }
    EXPECT_TRUE(PaddingKept(low, 0));  // width 0 used: every byte must be the canary

    ExpectThrow<cArgumentNullException>([] { cImageUtils::TransformInPlace(nullptr, cMatrix33()); },
                                        "Argument pXYZ32 cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [] { cImageUtils::ColorTransform(static_cast<cBitmapXYZ32*>(nullptr), cMatrix33()); },
        "Argument pXYZ32 cannot be null.");
    ExpectThrow<cArgumentNullException>(
        [] { delete cImageUtils::BGR32LinearToBGR16(nullptr, eColorSpace_sRGB); },
        "Argument pSrcBGR32 cannot be null.");
    ExpectThrow<cArgumentNullException>([] { delete cImageUtils::BGR16ToBGR32(nullptr); },
                                        "Argument pSrcBGR16 cannot be null.");
}

TEST(cImageUtils, AllocatingFormsReleaseWhatTheyMadeOnFailure) {
    cBitmapXYZ32 src(4, 3);
    // Zeroed so the source holds defined values in every sample and padded row.
    std::memset(src.GetImageData(), 0, PaddedBytes(src));
    {
        tmtest::ScopedCountingBlocks blocks;
        // Id 3 is past the three spaces. It must be refused with nothing left allocated once the
        // exception has passed.
        ExpectThrow<cArgumentException>(
            [&] { delete cImageUtils::BGR32LinearToBGR8(&src, eColorSpaceID(3)); },
            "Argument pID refers to an unknown color space.");
        EXPECT_EQ(tmtest::gBlocks.liveBytes, 0u);
    }
    {
        // With the argument 1 the call is expected to fail allocating the bitmap array. No bytes
        // may stay live after the throw.
        tmtest::ScopedCountingBlocks blocks(1);
        ExpectThrow<cOutOfMemoryException>(
            [&] { delete cImageUtils::BGR32ToBGR16(&src, eColorSpace_sRGB); },
            "Out of memory while allocating bitmap array.");
        EXPECT_EQ(tmtest::gBlocks.liveBytes, 0u);
    }
    // A space without curves cannot make the call's table: the new bitmap goes again and the
    // destination of the two-bitmap form is untouched.
    cBitmapBGR8 curveless(4, 3, eColorSpace_sRGB);
    // After this assignment the bitmap's space has no curves, so building the call's transfer
    // table fails with a null transfer.
    curveless.AssignColorSpace(std::make_unique<cColorSpace_GenericRGB>().get());
    std::memset(curveless.GetBGR8(), 9, PaddedBytes(curveless));
    tmtest::ScopedCountingBlocks blocks;
    ExpectThrow<cArgumentNullException>([&] { delete cImageUtils::BGR8ToBGR32Linear(&curveless); },
                                        "Argument pTransfer cannot be null.");
    EXPECT_EQ(tmtest::gBlocks.liveBytes, 0u);
    // Canary in the source and 9 in the destination show that the refused two-bitmap form wrote to
    // neither.
    FillBlock(src, kCanary);
    ExpectThrow<cArgumentNullException>([&] { cImageUtils::BGR32LinearToBGR8(&src, &curveless); },
                                        "Argument pTransfer cannot be null.");
    EXPECT_TRUE(PaddingKept(src, 0));
    EXPECT_EQ(curveless.GetBGR8()[0], 9);
}

TEST(cImageUtils, RoundTripsThroughThePCS) {
    const std::vector<std::uint8_t> card8 = TestCard8();
    const std::vector<std::uint16_t> card16 = TestCard16();
    const int w8 = int(card8.size() / 3), w16 = int(card16.size() / 3);
    for (int id = 0; id < 3; ++id) {
        SCOPED_TRACE(id);
        // Built over the card with a stride of three bytes per pixel, so the rows are packed with
        // no padding between pixels.
        cBitmapBGR8 in8(w8, 1, w8 * 3, card8.data(), eColorSpaceID(id));
        cBitmapXYZ32 pcs8(w8, 1);
        in8.ToXYZ32(&pcs8);
        cBitmapBGR8 out8(w8, 1, eColorSpaceID(id));
        out8.FromXYZ32(&pcs8);
        for (int i = 0; i < 3 * w8; ++i)
            ASSERT_LE(std::abs(int(out8.GetBGR8()[i]) - int(card8[std::size_t(i)])), 1) << i;

        // Stride is w16 × 6 bytes: three 16-bit samples per pixel, packed.
        std::unique_ptr<cBitmapBGR16> in16(cBitmapBGR16::FromBGR16Data(
            w16, 1, w16 * 6, reinterpret_cast<const std::uint8_t*>(card16.data()),
            eColorSpaceID(id)));
        cBitmapXYZ32 pcs16(w16, 1);
        in16->ToXYZ32(&pcs16);
        cBitmapBGR16 out16(w16, 1, eColorSpaceID(id));
        out16.FromXYZ32(&pcs16);
        for (int i = 0; i < 3 * w16; ++i) {
            const int c = card16[std::size_t(i)];
            // The allowed error is computed per code by Bound16, so it is wide near black and
            // close to 2 near white.
            ASSERT_LE(std::abs(int(out16.GetImageData()[i]) - c),
                      Bound16(*in16->GetColorSpace(), std::uint16_t(c)))
                << "sample " << i << " code " << c;
        }
    }
    // White lands on the D50 white of the PCS.
    cBitmapBGR8 white(1, 1, eColorSpace_sRGB);
    std::memset(white.GetBGR8(), 255, 3);
    cBitmapXYZ32 xyz(1, 1);
    white.ToXYZ32(&xyz);
    EXPECT_NEAR(xyz.GetImageData()[0], kD50X, 1e-4);
    EXPECT_NEAR(xyz.GetImageData()[1], 1.0, 1e-4);
    EXPECT_NEAR(xyz.GetImageData()[2], kD50Z, 1e-4);
}

TEST(cImageUtils, ColorTransformInPlaceEqualsTwoBitmapForm) {
    // c gets a copy of a so the two-bitmap form can later be run with one bitmap as both source
    // and destination.
    cBitmapXYZ32 a(7, 5), b(7, 5), c(7, 5);
    // A fixed seed keeps the values, some negative and some above 1, the same on every run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.5f, 2.0f);
    for (int y = 0; y < 5; ++y)
        for (int i = 0; i < 21; ++i)
            XYZRow(a, y)[i] = u(rng);
    c.CopyFromXYZ32(7, 5, a.fStride, a.GetImageData());
    const cMatrix33 m = cColorSpace_sRGB().GetToPCSTransform();
    FillBlock(b, kCanary);
    cImageUtils::ColorTransform(&a, &b, m);
    // A 7-pixel row of three floats is 84 bytes; bytes past that and the padded rows must still
    // hold the canary.
    EXPECT_TRUE(PaddingKept(b, 12));
    cImageUtils::ColorTransform(&a, m);
    // The in-place form must match the two-bitmap form bit for bit, row by row.
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(XYZRow(a, y), XYZRow(b, y), 84), 0) << y;
    cImageUtils::ColorTransform(&c, &c, m);
    // Multiplying by the identity is expected to leave these finite values unchanged, so c must
    // still match b.
    c.Transform(cMatrix33::Identity());
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(XYZRow(c, y), XYZRow(b, y), 84), 0) << y;
    cImageUtils::TransformInPlace(&c, m);
    // Pixel 6 of the last row is recomputed with cVector3; the in-place transform must give
    // exactly the same floats.
    const cVector3 p0 = m * cVector3(XYZRow(b, 4)[18], XYZRow(b, 4)[19], XYZRow(b, 4)[20]);
    EXPECT_EQ(XYZRow(c, 4)[18], p0.x);
    EXPECT_EQ(XYZRow(c, 4)[19], p0.y);
    EXPECT_EQ(XYZRow(c, 4)[20], p0.z);
}

TEST(cImageUtils, PaddingOfEveryDestinationIsKept) {
    // Width 5 leaves 3 padding pixels a row, height 3 one padding row.
    const int w = 5, h = 3;
    cBitmapBGR8 s8(w, h, eColorSpace_sRGB);
    cBitmapBGR16 s16(w, h, eColorSpace_sRGB);
    cBitmapXYZ32 sf(w, h);
    FillBlock(s8, 77);
    FillBlock(s16, 99);
    // Values i / 16 run from 0 to 14/16, inside [0, 1].
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i)
            XYZRow(sf, y)[i] = float(i) / 16.0f;
    cColorSpace_sRGB srgb;
    cTransferLUT_I8F32 d8(srgb.GetToLinearTransfer());
    cTransferLUT_I16F32 d16(srgb.GetToLinearTransfer());
    cTransferLUT_F32I8 e8(srgb.GetFromLinearTransfer());
    cTransferLUT_F32I16 e16(srgb.GetFromLinearTransfer());
    // The sRGB matrix is used so the Float3 forms do a real mix of channels.
    const cMatrix33 m = srgb.GetToPCSTransform();
    struct Case {
        const char* name;
        std::function<void(cBitmap&)> run;
        int kind;  // 0 float destination, 1 BGR8, 2 BGR16
    };
    const Case cases[] = {
        {"BGR8ToBGR32",
         [&](cBitmap& d) { cImageUtils::BGR8ToBGR32(&s8, &static_cast<cBitmapXYZ32&>(d)); }, 0},
        {"BGR16ToBGR32Linear",
         [&](cBitmap& d) { cImageUtils::BGR16ToBGR32Linear(&s16, &static_cast<cBitmapXYZ32&>(d)); },
         0},
        {"BGR8ToFloat3",
         [&](cBitmap& d) {
             cImageUtils::BGR8ToFloat3(&s8, &static_cast<cBitmapXYZ32&>(d), &d8, m);
         },
         0},
        {"BGR16ToFloat3",
         [&](cBitmap& d) {
             cImageUtils::BGR16ToFloat3(&s16, &static_cast<cBitmapXYZ32&>(d), &d16, m);
         },
         0},
        {"ColorTransform",
         [&](cBitmap& d) { cImageUtils::ColorTransform(&sf, &static_cast<cBitmapXYZ32&>(d), m); },
         0},
        {"BGR32ToBGR8",
         [&](cBitmap& d) { cImageUtils::BGR32ToBGR8(&sf, &static_cast<cBitmapBGR8&>(d)); }, 1},
        {"BGR32LinearToBGR8",
         [&](cBitmap& d) { cImageUtils::BGR32LinearToBGR8(&sf, &static_cast<cBitmapBGR8&>(d)); },
         1},
        {"Float3ToBGR8",
         [&](cBitmap& d) { cImageUtils::Float3ToBGR8(&sf, &static_cast<cBitmapBGR8&>(d), &e8, m); },
         1},
        {"Convert 16 to 8",
         [&](cBitmap& d) { cImageUtils::Convert(&s16, &static_cast<cBitmapBGR8&>(d)); }, 1},
        {"BGR32ToBGR16",
         [&](cBitmap& d) { cImageUtils::BGR32ToBGR16(&sf, &static_cast<cBitmapBGR16&>(d)); }, 2},
        {"BGR32LinearToBGR16",
         [&](cBitmap& d) { cImageUtils::BGR32LinearToBGR16(&sf, &static_cast<cBitmapBGR16&>(d)); },
         2},
        {"Float3ToBGR16",
         [&](cBitmap& d) {
             cImageUtils::Float3ToBGR16(&sf, &static_cast<cBitmapBGR16&>(d), &e16, m);
         },
         2},
        {"Convert 8 to 16",
         [&](cBitmap& d) { cImageUtils::Convert(&s8, &static_cast<cBitmapBGR16&>(d)); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<cBitmap> d;
        if (c.kind == 0) d = std::make_unique<cBitmapXYZ32>(w, h);
        if (c.kind == 1) d = std::make_unique<cBitmapBGR8>(w, h, eColorSpace_sRGB);
        if (c.kind == 2) d = std::make_unique<cBitmapBGR16>(w, h, eColorSpace_sRGB);
        FillBlock(*d, kCanary);
        c.run(*d);
        // Pixel sizes: 12 bytes for three floats, 3 for BGR8, 6 for BGR16.
        EXPECT_TRUE(PaddingKept(*d, c.kind == 0 ? 12 : c.kind == 1 ? 3 : 6));
        // ... and every pixel was written.
        const auto* p = static_cast<const std::uint8_t*>(ArrayOf(*d));
        const int used = (c.kind == 0 ? 12 : c.kind == 1 ? 3 : 6) * w;
        int canaries = 0;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < used; ++i)
                canaries += p[std::size_t(y) * std::size_t(d->fStride) + std::size_t(i)] == kCanary;
        // A written byte may equal the canary by chance, so fewer than a quarter of the used bytes
        // may still hold it rather than none.
        EXPECT_LT(canaries, used / 4);
    }
}

TEST(cImageUtils, ResultsDoNotDependOnTheThreadCount) {
    // 1536 x 512 pixels: three bands of a quarter of a million pixels on eight threads.
    const int w = 1536, h = 512;
    std::mt19937 rng(11);
    cBitmapXYZ32 src(w, h);
    std::uniform_real_distribution<float> u(-0.2f, 1.3f);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i)
            XYZRow(src, y)[i] = u(rng);
    cBitmapBGR16 s16(w, h, eColorSpace_AdobeRGB98);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i)
            BGR16Row(s16, y)[i] = std::uint16_t(rng());
    cTransferLUT_I16F32 d16(s16.GetColorSpace()->GetToLinearTransfer());
    cTransferLUT_F32I16 e16(s16.GetColorSpace()->GetFromLinearTransfer());
    const cMatrix33 m = s16.GetColorSpace()->GetToPCSTransform();

    struct Out {
        // Each call has its own destination, so the runs on one and eight threads never share
        // output.
        cBitmapXYZ32 transformed{w, h}, float3{w, h};
        cBitmapBGR16 scaled{w, h, eColorSpace_sRGB}, linear{w, h, eColorSpace_sRGB},
            encoded{w, h, eColorSpace_sRGB};
        cBitmapBGR8 converted{w, h, eColorSpace_sRGB};
    };
    const auto run = [&](Out& o) {
        cImageUtils::ColorTransform(&src, &o.transformed, m);
        cImageUtils::BGR16ToFloat3(&s16, &o.float3, &d16, m);
        cImageUtils::BGR32ToBGR16(&src, &o.scaled);
        cImageUtils::BGR32LinearToBGR16(&src, &o.linear);
        cImageUtils::Float3ToBGR16(&src, &o.encoded, &e16, m);
        cImageUtils::Convert(&s16, &o.converted);
    };
    Out one, eight;
    {
        // The same calls run once with ThreadScope(1) and once with ThreadScope(8). The two
        // results must match byte for byte.
        ThreadScope scope(1);
        run(one);
    }
    {
        ThreadScope scope(8);
        run(eight);
    }
    const auto same = [&](cBitmap& a, cBitmap& b, std::size_t rowBytes) {
        // Only the used bytes of each row are compared, so padding bytes left undefined by the
        // constructor cannot cause a mismatch.
        for (int y = 0; y < h; ++y)
            if (std::memcmp(static_cast<std::uint8_t*>(ArrayOf(a)) + std::size_t(y) * a.fStride,
                            static_cast<std::uint8_t*>(ArrayOf(b)) + std::size_t(y) * b.fStride,
                            rowBytes) != 0)
                return false;
        return true;
    };
    EXPECT_TRUE(same(one.transformed, eight.transformed, 12 * w));
    EXPECT_TRUE(same(one.float3, eight.float3, 12 * w));
    EXPECT_TRUE(same(one.scaled, eight.scaled, 6 * w));
    EXPECT_TRUE(same(one.linear, eight.linear, 6 * w));
    EXPECT_TRUE(same(one.encoded, eight.encoded, 6 * w));
    EXPECT_TRUE(same(one.converted, eight.converted, 3 * w));

    // The in-place transform too.
    cBitmapXYZ32 a(&src), b(&src);
    {
        ThreadScope scope(1);
        cImageUtils::ColorTransform(&a, m);
    }
    {
        ThreadScope scope(8);
        cImageUtils::ColorTransform(&b, m);
    }
    EXPECT_TRUE(same(a, b, 12 * w));
    // The in-place transform must also equal the two-bitmap result made from the same source.
    EXPECT_TRUE(same(a, one.transformed, 12 * w));
}
