// The YHMV colour space: its hue table and the curves' rewrite of it, the conversion of PCS
// and RGB images to hue, minimum and maximum, the row kernels back to RGB (with the explicit
// choice between the black and white points and the exposure), round trips, extreme pixels
// and results independent of the thread count.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

using namespace TmEngine;

namespace {

// One pixel of the seven-sample layout that PixelOf and SetPixel read and write: a float Y in
// samples 0–1, a 16-bit hue code in sample 2, and float minimum and maximum in samples 3–4 and
// 5–6.
struct YHMV {
    float Y;
    int hue;
    float mn, mx;
};

// Copies two adjacent 16-bit samples into one float through memcpy rather than a pointer cast, so
// the bytes are taken in the machine's own order.
float ReadFloat(const std::uint16_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

void WriteFloat(std::uint16_t* p, float v) {
    std::memcpy(p, &v, 4);
}

// Pixel x begins 7 × x samples into its scanline. The hue sample is widened unsigned, so it reads
// as 0..65535.
YHMV PixelOf(const cBitmapU16T& b, int x, int y) {
    const std::uint16_t* p = b.GetScanline(y) + 7 * x;
    return {ReadFloat(p), p[2], ReadFloat(p + 3), ReadFloat(p + 5)};
}

// The hue is cut to 16 bits by the cast, so any value outside 0..65535 wraps.
void SetPixel(cBitmapU16T& b, int x, int y, const YHMV& v) {
    std::uint16_t* p = b.GetScanline(y) + 7 * x;
    WriteFloat(p, v.Y);
    p[2] = std::uint16_t(v.hue);
    WriteFloat(p + 3, v.mn);
    WriteFloat(p + 5, v.mx);
}

// An XYZ image of one row from linear ProPhoto RGB colours.
std::unique_ptr<cBitmapXYZ32> XYZRow(const std::vector<cVector3>& pProPhoto) {
    // The width is the number of colours. With a single row the stride plays no part, and colour
    // i's X, Y and Z sit at 3i, 3i + 1 and 3i + 2.
    auto out = std::make_unique<cBitmapXYZ32>(int(pProPhoto.size()), 1);
    cBitmapXYZ32& b = *out;
    const cMatrix33 m = cColorSpace_ProPhotoRGB().GetToPCSTransform();
    for (std::size_t i = 0; i < pProPhoto.size(); ++i) {
        const cVector3 xyz = m * pProPhoto[i];
        b.GetImageData()[3 * i] = xyz.x;
        b.GetImageData()[3 * i + 1] = xyz.y;
        b.GetImageData()[3 * i + 2] = xyz.z;
    }
    return out;
}

// Entry i holds i × 1.5259022e-05, which is i / 65535, so entry 0 is 0 and entry 65535 is 1.
std::vector<float> IdentityContrast() {
    std::vector<float> t(65536);
    for (int i = 0; i < 65536; ++i)
        t[std::size_t(i)] = float(i) * 1.5259022e-05f;
    return t;
}

// Every 16-bit code maps to itself, so the kernels' quantised values reach the output unchanged.
std::vector<std::uint16_t> IdentityOutput() {
    std::vector<std::uint16_t> t(65536);
    for (int i = 0; i < 65536; ++i)
        t[std::size_t(i)] = std::uint16_t(i);
    return t;
}

// The sRGB 8-bit test card of the conversions' tests: grey ramp, primaries, secondaries, skin.
std::vector<std::uint8_t> Card8() {
    // Pixels are stored in blue, green, red order. The grey ramp 0, 5, …, 255 gives 52 pixels and
    // the list adds 14 more, 66 in all.
    std::vector<std::uint8_t> bgr;
    const auto add = [&](int r, int g, int b) {
        bgr.insert(bgr.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
    };
    for (int v = 0; v <= 255; v += 5)
        add(v, v, v);
    const int colours[][3] = {{255, 0, 0},     {0, 255, 0},    {0, 0, 255},     {0, 255, 255},
                              {255, 0, 255},   {255, 255, 0},  {255, 224, 196}, {241, 194, 125},
                              {224, 172, 105}, {198, 134, 66}, {141, 85, 36},   {92, 51, 23},
                              {200, 30, 40},   {20, 120, 220}};
    for (const auto& c : colours)
        add(c[0], c[1], c[2]);
    return bgr;
}

}  // namespace

TEST(cYHMVColorSpace, HueTableAtSectorStarts) {
    cYHMVColorSpace yhmv;
    const float* t = yhmv.GetHMVToRGBLUT();
    struct Case {
        int hue;
        float r, g, b;
    };
    const Case cases[] = {{0, 1, 0, 0},     {10923, 1, 1, 0}, {21845, 0, 1, 0}, {32768, 0, 1, 1},
                          {43690, 0, 0, 1}, {54613, 1, 0, 1}, {65535, 1, 0, 0}, {5461, 1, 0.5f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hue);
        EXPECT_NEAR(t[3 * c.hue], c.r, 1e-4f);
        EXPECT_NEAR(t[3 * c.hue + 1], c.g, 1e-4f);
        EXPECT_NEAR(t[3 * c.hue + 2], c.b, 1e-4f);
    }
    // Apart from the sampled codes, every component of every entry must lie in [0, 1].
    for (int i = 0; i < 3 * 65536; ++i)
        ASSERT_TRUE(t[i] >= 0.0f && t[i] <= 1.0f) << i;
}

TEST(cYHMVColorSpace, UpdateRewritesTheTableThroughTheCurves) {
    // `built` is never updated and keeps the constructor's table as the reference.
    cYHMVColorSpace built, yhmv;
    // Saturation 0.5 and shift 32767 are the neutral curve values: the rewrite reproduces the
    // built table byte for byte.
    std::vector<float> saturation(65536, 0.5f);
    std::vector<std::uint16_t> shift(65536, 32767);
    yhmv.UpdateHMVToRGBLUT(saturation.data(), shift.data());
    const float* t = yhmv.GetHMVToRGBLUT();
    const float* b = built.GetHMVToRGBLUT();
    EXPECT_EQ(std::memcmp(t, b, 3 * 65536 * sizeof(float)), 0);

    // A shift one above neutral moves each hue by one code, so entry i equals built entry i + 1.
    // Entry 65535 takes built entry 0.
    std::fill(shift.begin(), shift.end(), std::uint16_t(32768));
    yhmv.UpdateHMVToRGBLUT(saturation.data(), shift.data());
    for (int i = 0; i < 65536; ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(t[3 * i + k], b[3 * ((i + 1) % 65536) + k]) << i;

    std::fill(shift.begin(), shift.end(), std::uint16_t(32767));
    // Saturation 0 turns every hue white: all components are exactly 1.
    std::fill(saturation.begin(), saturation.end(), 0.0f);
    yhmv.UpdateHMVToRGBLUT(saturation.data(), shift.data());
    for (int i = 0; i < 3 * 65536; ++i)
        ASSERT_EQ(t[i], 1.0f) << i;

    // Saturation above neutral pushes the smallest component below 0. This is checked on every
    // 97th hue.
    std::fill(saturation.begin(), saturation.end(), 0.75f);
    yhmv.UpdateHMVToRGBLUT(saturation.data(), shift.data());
    for (int i = 0; i < 65536; i += 97)
        EXPECT_LT(std::min({t[3 * i], t[3 * i + 1], t[3 * i + 2]}), 0.0f) << i;
    // ComputeHMVToRGBLUT rebuilds the table from scratch, undoing the curve rewrites.
    yhmv.ComputeHMVToRGBLUT();
    EXPECT_EQ(std::memcmp(t, b, 3 * 65536 * sizeof(float)), 0);
}

TEST(cYHMVColorSpace, XYZToYHMVPixels) {
    cYHMVColorSpace yhmv;
    // ProPhoto primaries and secondaries at 0, 60, ..., 300 degrees, a grey, black, 359.99.
    const float tiny = 0.01f / 60.0f;
    // `tiny` gives a blue of 1/6000 against red 1. The hue is 360 − 60 × tiny / 1 = 359.99
    // degrees, which becomes code 359.99 × 182.04167 ≈ 65532.9 and is stored as 65533.
    const std::vector<cVector3> colours = {{1, 0, 0},          {1, 1, 0},    {0, 1, 0},
                                           {0, 1, 1},          {0, 0, 1},    {1, 0, 1},
                                           {0.4f, 0.4f, 0.4f}, {1, 0, tiny}, {0.2f, 0.9f, 0.5f}};
    const std::unique_ptr<cBitmapXYZ32> made = XYZRow(colours);
    cBitmapXYZ32& in = *made;
    // With Y exactly 0.4, the grey's normalised maximum is 0.4 / 0.4 = 1.
    in.GetImageData()[3 * 6 + 1] = 0.4f;  // the grey's Y exactly
    cBitmapXYZ32 black(1, 1);
    // Twelve bytes are the three zero floats of the single black pixel.
    std::memset(black.GetImageData(), 0, 12);
    cBitmapU16T out(int(colours.size()), 1, 7), outBlack(1, 1, 7);
    yhmv.XYZToYHMV(nullptr, nullptr, &in, &out);
    yhmv.XYZToYHMV(nullptr, nullptr, &black, &outBlack);

    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const int hue = PixelOf(out, k, 0).hue;
        // One step of 60 degrees as the hue code stores it; red may read 0 or 65535.
        const int expect = int(float(60 * k) * 182.04167f);
        // The distance is taken around the circle, so codes 0 and 65535 are 1 apart. For k = 1 the
        // expectation is int(10922.5) = 10922.
        const int d = std::min(std::abs(hue - expect), 65536 - std::abs(hue - expect));
        EXPECT_LE(d, 1) << hue;
        // A primary or secondary has one component at 0, so its minimum is 0.
        EXPECT_NEAR(PixelOf(out, k, 0).mn, 0.0f, 1e-4f);
    }
    // A PCS grey is ProPhoto grey up to the matrices' rounding, and luminance-normalised.
    const YHMV grey = PixelOf(out, 6, 0);
    EXPECT_NEAR(grey.mn, grey.mx, 1e-5f);
    EXPECT_NEAR(grey.mx, 1.0f, 1e-5f);
    EXPECT_EQ(PixelOf(out, 7, 0).hue, 65533);
    const YHMV zero = PixelOf(outBlack, 0, 0);
    // For an all-zero input the test expects Y stored as 1e-6, hue 0, and both minimum and maximum
    // equal to 1.
    EXPECT_EQ(zero.Y, 1e-6f);
    EXPECT_EQ(zero.hue, 0);
    EXPECT_EQ(zero.mn, 1.0f);
    EXPECT_EQ(zero.mx, 1.0f);
    // Y is the input's; the colour is divided by it.
    EXPECT_EQ(PixelOf(out, 8, 0).Y, in.GetImageData()[3 * 8 + 1]);

    // Exactly equal components: hue 0 and the minimum equal to the maximum.
    float h = -1, mn, mx;
    // The static RGBToHMV returns the hue as a fraction of a full turn, which the test multiplies
    // by 360 to get degrees.
    cYHMVColorSpace::RGBToHMV(0.4f, 0.4f, 0.4f, h, mn, mx);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(mn, mx);
    cYHMVColorSpace::RGBToHMV(0.2f, 0.9f, 0.5f, h, mn, mx);
    // With green the largest at 0.9 and red the smallest at 0.2, the hue is 120 + 60 × (0.5 − 0.2)
    // / 0.7 ≈ 145.71 degrees.
    EXPECT_NEAR(h * 360.0f, 120.0f + (0.5f - 0.2f) * 60.0f / 0.7f, 1e-3f);
    float r = -1, g = -1, b = -1;
    cYHMVColorSpace::HMVToRGB(h, mn, mx, r, g, b);
    EXPECT_NEAR(r, 0.2f, 1e-5f);
    EXPECT_NEAR(g, 0.9f, 1e-5f);
    EXPECT_NEAR(b, 0.5f, 1e-5f);
    r = g = b = -1;
    // Both the negative hue and the NaN hue must leave r, g and b as they were. That is why r is
    // still −1 when checked after both calls.
    cYHMVColorSpace::HMVToRGB(-0.1f, 0, 1, r, g, b);
    cYHMVColorSpace::HMVToRGB(std::numeric_limits<float>::quiet_NaN(), 0, 1, r, g, b);
    EXPECT_EQ(r, -1.0f);  // a negative hue writes nothing
    // A hue of 1.0 wraps to red: r takes the maximum and g the minimum.
    cYHMVColorSpace::HMVToRGB(1.0f, 0.25f, 0.75f, r, g, b);
    EXPECT_EQ(r, 0.75f);  // 1 is red again
    EXPECT_EQ(g, 0.25f);
}

// Black 0.25 and white 1.25 lie exactly 1 apart: the scale is 1, which once meant "exposure".
TEST(cYHMVColorSpace, PointsOneApartAreStillThePoints) {
    // The arguments after the output table are the exposure 0.5, black 0.25, white 1.25, and a
    // flag that selects the points (true) or the exposure (false).
    cYHMVColorSpace yhmv;
    const std::vector<float> contrast = IdentityContrast();
    const std::vector<std::uint16_t> output = IdentityOutput();
    const cMatrix33 identity = cMatrix33::Identity();
    // The three pixels are greys, so with identity tables and matrix each output component is the
    // scaled luminance times 65535.
    cBitmapU16T in(3, 1, 7);
    SetPixel(in, 0, 0, {0.75f, 0, 1.0f, 1.0f});  // grey: every component is the luminance
    SetPixel(in, 1, 0, {2.0f, 0, 1.0f, 1.0f});   // above 1: clips to index 65535
    SetPixel(in, 2, 0, {0.1f, 0, 1.0f, 1.0f});   // below black: floored at 0
    cBitmapBGR16 out16(3, 1, eColorSpace_sRGB);
    cBitmapBGR8 out8(3, 1, eColorSpace_sRGB);

    yhmv.YHMVToRGB(&in, &out16, output.data(), 0.5f, 0.25f, 1.25f, true, identity, contrast.data(),
                   nullptr);
    const std::uint16_t* p = out16.GetImageData();
    // Here the exact value is 0.5 × 65535 = 32767.5, and the kernel stores 32767.
    EXPECT_EQ(p[0], 32767);  // (0.75 - 0.25) x 1
    EXPECT_EQ(p[3], 65535);
    EXPECT_EQ(p[6], 0);
    yhmv.YHMVToRGB(&in, &out16, output.data(), 0.5f, 0.25f, 1.25f, false, identity, contrast.data(),
                   nullptr);
    // 0.375 × 65535 = 24575.6, stored as 24575.
    EXPECT_EQ(p[0], 24575);  // 0.75 x 0.5
    // 0.05 × 65535 = 3276.75, stored as 3276.
    EXPECT_EQ(p[6], 3276);   // 0.1 x 0.5
    // Points 0.2 and 0.7: scale 2.
    yhmv.YHMVToRGB(&in, &out16, output.data(), 0.5f, 0.2f, 0.7f, true, identity, contrast.data(),
                   nullptr);
    // (0.75 − 0.2) × 2 = 1.1, which is clipped to 65535.
    EXPECT_EQ(p[0], 65535);
    EXPECT_EQ(p[6], 0);
    // 8 bits: the high byte of the table value.
    yhmv.YHMVToRGB(&in, &out8, output.data(), 0.5f, 0.25f, 1.25f, false, identity, contrast.data(),
                   nullptr);
    // 24575 >> 8 is 95. Offsets 0 and 2 are the blue and red of the first grey.
    EXPECT_EQ(out8.GetBGR8()[0], 24575 >> 8);
    EXPECT_EQ(out8.GetBGR8()[2], 24575 >> 8);

    // The contrast table is read at 65535 for a component above 1.
    std::vector<float> marked = contrast;
    // Pixel 1 has Y = 2 at exposure 1, so it reads contrast entry 65535. The marked 0.5 there
    // becomes 0.5 × 65535, stored as 32767.
    marked[65535] = 0.5f;
    yhmv.YHMVToRGB(&in, &out16, output.data(), 1.0f, 0.0f, 1.0f, false, identity, marked.data(),
                   nullptr);
    EXPECT_EQ(p[3], 32767);
}

TEST(cYHMVColorSpace, RoundTripsAgreeWithTheBitmapConversions) {
    cYHMVColorSpace yhmv;
    const std::vector<std::uint8_t> card = Card8();
    const int w = int(card.size() / 3);
    // Wraps the card's bytes as one sRGB row with a stride of three bytes per pixel.
    cBitmapBGR8 srgb(w, 1, w * 3, card.data(), eColorSpace_sRGB);
    cBitmapXYZ32 pcs(w, 1);
    // The bitmap's own sRGB-to-XYZ-to-sRGB trip gives the reference that the YHMV path must match.
    srgb.ToXYZ32(&pcs);
    cBitmapBGR8 expect(w, 1, eColorSpace_sRGB);
    expect.FromXYZ32(&pcs);

    cColorSpace_sRGB space;
    // The YHMV colours are in ProPhoto primaries, as XYZRow's hues show, so the output matrix
    // chains ProPhoto to PCS and then PCS to sRGB.
    const cMatrix33 toSRGB =
        space.GetFromPCSTransform() * cColorSpace_ProPhotoRGB().GetToPCSTransform();
    // The encoder's fCache serves as the kernel's output table, mapping linear values to
    // sRGB-encoded codes.
    cTransferLUT_F32I16 encode(space.GetFromLinearTransfer());
    const std::vector<float> contrast = IdentityContrast();

    cBitmapU16T y(w, 1, 7);
    yhmv.XYZToYHMV(nullptr, nullptr, &pcs, &y);
    cBitmapBGR8 back(w, 1, eColorSpace_sRGB);
    // Exposure 1 with the exposure path and identity contrast leaves only the colour conversion
    // and encoding. Up to two 8-bit codes of difference are allowed.
    yhmv.YHMVToRGB(&y, &back, encode.fCache, 1.0f, 0.0f, 1.0f, false, toSRGB, contrast.data(),
                   nullptr);
    for (int i = 0; i < 3 * w; ++i)
        ASSERT_LE(std::abs(int(back.GetBGR8()[i]) - int(expect.GetBGR8()[i])), 2) << i;

    // RGB to HMV and back with a neutral lightness curve.
    cBitmapU16T hmv(w, 1, 5);
    yhmv.RGBToHMV(nullptr, nullptr, &srgb, &hmv);
    // A lightness curve of 0.5 everywhere is neutral, so the rebuilt card must match the source to
    // within one code.
    const std::vector<float> neutral(65536, 0.5f);
    cBitmapBGR8 rebuilt(w, 1, eColorSpace_sRGB);
    yhmv.HMVToRGB(&hmv, &rebuilt, encode.fCache, toSRGB, neutral.data());
    for (int i = 0; i < 3 * w; ++i)
        ASSERT_LE(std::abs(int(rebuilt.GetBGR8()[i]) - int(card[std::size_t(i)])), 1) << i;

    // The reference row and the four-pixel row differ by at most one quantisation step.
    const std::vector<std::uint16_t> identity = IdentityOutput();
    std::vector<std::uint16_t> ref(3 * std::size_t(w)), four(3 * std::size_t(w));
    // A non-neutral lightness ramp from 0.3 to 0.7 exercises the curve in both kernels.
    std::vector<float> lightness(65536);
    for (int i = 0; i < 65536; ++i)
        lightness[std::size_t(i)] = 0.3f + 0.4f * float(i) / 65535.0f;
    // The reference and SSE kernels get identical arguments and write into separate buffers.
    yhmv.HMVToRGB_RowRef(hmv.GetScanline(0), ref.data(), w, 16, identity.data(), toSRGB,
                         lightness.data());
    yhmv.HMVToRGB_RowSSE(hmv.GetScanline(0), four.data(), w, 16, identity.data(), toSRGB,
                         lightness.data());
    for (int i = 0; i < 3 * w; ++i)
        ASSERT_LE(std::abs(int(ref[std::size_t(i)]) - int(four[std::size_t(i)])), 1) << i;
    // Two quantisations (before the contrast table and after the matrix) with the matrix's
    // gain between them: up to three steps apart.
    yhmv.YHMVToRGB_RowRef(y.GetScanline(0), ref.data(), w, 16, identity.data(), 0.8f, toSRGB,
                          contrast.data(), lightness.data());
    yhmv.YHMVToRGB_RowSSE(y.GetScanline(0), four.data(), w, 16, identity.data(), 0.8f, toSRGB,
                          contrast.data(), lightness.data());
    for (int i = 0; i < 3 * w; ++i)
        ASSERT_LE(std::abs(int(ref[std::size_t(i)]) - int(four[std::size_t(i)])), 3) << i;
}

TEST(cYHMVColorSpace, ExtremePixelsStayFinite) {
    cYHMVColorSpace yhmv;
    const float big = 3e38f, denormal = std::numeric_limits<float>::denorm_min();
    // The inputs include zero, a denormal, huge values of both signs, a negative component, NaN
    // and infinity.
    const float pixels[][3] = {{0, 0, 0},
                               {1, denormal, 1},
                               {1e30f, 1e-30f, 1e30f},
                               {big, big, big},
                               {-big, big, big},
                               {big, 1e-38f, -big},
                               {0.5f, -1, 0.5f},
                               {std::numeric_limits<float>::quiet_NaN(), 1, 1},
                               {1, std::numeric_limits<float>::infinity(), 1}};
    const int n = int(std::size(pixels));
    cBitmapXYZ32 in(n, 1);
    // All nine pixels, 27 floats, are copied into the single row.
    std::memcpy(in.GetImageData(), pixels, sizeof pixels);
    cBitmapU16T y(n, 1, 7);
    yhmv.XYZToYHMV(nullptr, nullptr, &in, &y);
    for (int x = 0; x < n; ++x) {
        SCOPED_TRACE(x);
        const YHMV p = PixelOf(y, x, 0);
        // Whatever the input, the stored minimum and maximum must be finite and ordered.
        EXPECT_TRUE(std::isfinite(p.mn) && std::isfinite(p.mx)) << p.mn << " " << p.mx;
        EXPECT_LE(p.mn, p.mx);
    }
    const std::vector<float> contrast = IdentityContrast();
    const std::vector<std::uint16_t> output = IdentityOutput();
    cBitmapBGR16 out(n, 1, eColorSpace_sRGB);
    for (bool points : {false, true})
        yhmv.YHMVToRGB(&y, &out, output.data(), 1e30f, 0.0f, 1e-30f, points, cMatrix33::Identity(),
                       contrast.data(), nullptr);
    // No output here is checked. The exposure path, the points path and both row kernels must only
    // complete, with exposure 1e30 and white 1e-30.
    std::vector<float> lightness(65536, 1.0f);
    std::vector<std::uint16_t> row(3 * std::size_t(n));
    yhmv.YHMVToRGB_RowSSE(y.GetScanline(0), row.data(), n, 16, output.data(), 1e30f,
                          cMatrix33::Identity(), contrast.data(), lightness.data());
    yhmv.YHMVToRGB_RowRef(y.GetScanline(0), row.data(), n, 16, output.data(), 1e30f,
                          cMatrix33::Identity(), contrast.data(), lightness.data());
}

TEST(cYHMVColorSpace, ResultsDoNotDependOnTheThreadCount) {
    cYHMVColorSpace yhmv;
    const std::vector<float> contrast = IdentityContrast();
    cTransferLUT_F32I16 encode(cColorSpace_sRGB().GetFromLinearTransfer());
    const cMatrix33 m =
        cColorSpace_sRGB().GetFromPCSTransform() * cColorSpace_ProPhotoRGB().GetToPCSTransform();
    for (int h : {1, 7, 1001}) {
        SCOPED_TRACE(h);
        // One row stays in a single band. The 1001-row image is tall enough to split across
        // several threads.
        const int w = 800;  // 1001 rows: three bands on three threads or more
        cBitmapXYZ32 in(w, h);
        // Seeding with the height gives each size fixed data that is the same for every thread
        // count.
        std::mt19937 rng(h);
        std::uniform_real_distribution<float> u(0.0f, 2.0f);
        // fStride is in bytes, so dividing by 4 gives the row's offset in floats.
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < 3 * w; ++i)
                in.GetImageData()[std::size_t(y) * in.fStride / 4 + std::size_t(i)] = u(rng);
        std::vector<std::vector<std::uint8_t>> results;
        for (int threads : {1, 3, 8}) {
            // Each pass runs the full conversion and back for one of 1, 3 and 8 threads, as set by
            // ThreadScope for that scope.
            ThreadScope scope(threads);
            cBitmapU16T y(w, h, 7);
            yhmv.XYZToYHMV(nullptr, nullptr, &in, &y);
            cBitmapBGR16 out(w, h, eColorSpace_sRGB);
            yhmv.YHMVToRGB(&y, &out, encode.fCache, 0.7f, 0.1f, 1.3f, true, m, contrast.data(),
                           nullptr);
            std::vector<std::uint8_t> bytes;
            // Only the pixel bytes are collected: 14 per YHMV pixel and 6 per BGR16 pixel, leaving
            // out any row padding.
            for (int row = 0; row < h; ++row) {
                const auto* a = reinterpret_cast<const std::uint8_t*>(y.GetScanline(row));
                bytes.insert(bytes.end(), a, a + 14 * w);
                const auto* b = reinterpret_cast<const std::uint8_t*>(out.GetImageData()) +
                                std::size_t(row) * out.fStride;
                bytes.insert(bytes.end(), b, b + 6 * w);
            }
            results.push_back(std::move(bytes));
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[0], results[2]);
    }
}
