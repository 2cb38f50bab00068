#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ImagingLibs/reglib/reglib.h"
#include "imaging/core/test_hooks.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One photo of w x h RGB pixels whose samples tell where they come from.
template <typename S>
std::vector<S> gradient_photo(int w, int h, int spp = 3) {
    std::vector<S> p(size_t(w) * h * spp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < spp; ++s)
                p[(size_t(y) * w + x) * spp + s] = S(10 + 7 * x + 3 * y + s);
    return p;
}

// Warps photo index 0 through the affine transform T (no offsets) into outW x outH.
template <typename S>
std::vector<S> warp_affine(const std::vector<S>& src, int w, int h, int outW, int outH,
                           const float T[6], int nThreads = 1, int spp = 3) {
    std::vector<S> out(size_t(outW) * outH * spp, S(7));
    const int order[1] = {0};
    const int bps = sizeof(S) * 8;
    const int r =
        align_with_transf(nThreads, w, h, w * spp, outW, 0, outH, spp, bps, 0, 0, 0, order, T, 0, 0,
                          reinterpret_cast<const uint8_t*>(src.data()), out.data());
    EXPECT_EQ(r, outH);
    return out;
}

TEST(WarpCropAlignWithTransf, IdentityChainKeepsEveryPixelLastRowAndColumnIncluded) {
    const int w = 9, h = 5;
    for (int bps : {8, 16}) {
        SCOPED_TRACE(bps);
        const float T[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        const int order[2] = {1, 0};
        if (bps == 8) {
            const auto src = gradient_photo<uint8_t>(w, h);
            std::vector<uint8_t> out(src.size());
            EXPECT_EQ(align_with_transf_orig(w, h, w * 3, w, 0, h, 3, 8, 0, 0, 1, order, T, 1, 0,
                                             src.data(), out.data()),
                      h);
            EXPECT_EQ(out, src);
        } else {
            const auto src = gradient_photo<uint16_t>(w, h);
            std::vector<uint16_t> out(src.size());
            EXPECT_EQ(
                align_with_transf_orig(w, h, w * 3, w, 0, h, 3, 16, 0, 0, 1, order, T, 0, 0,
                                       reinterpret_cast<const uint8_t*>(src.data()), out.data()),
                h);
            EXPECT_EQ(out, src);
        }
    }
}

TEST(WarpCropAlignWithTransf, EdgesOfTheSourceTable) {
    const int w = 4, h = 3;
    const auto src = gradient_photo<uint8_t>(w, h);
    const auto P = [&](int x, int y, int s) { return float(src[(size_t(y) * w + x) * 3 + s]); };
    struct Case {
        const char* name;
        float tx;   // x' of output column 0 (row 1 of the source)
        int want0;  // expected first sample, -1 for white
    };
    const Case cases[] = {
        {"last column, half a pixel in", w - 0.5f, int(P(w - 1, 1, 0))},
        {"just inside the right edge", w - 0.01f, int(P(w - 1, 1, 0))},
        {"at the width", float(w), -1},
        {"a pixel left of the first column", -1.0f, -1},
        {"half a pixel left extrapolates", -0.5f,
         int(std::trunc(1.5f * P(0, 1, 0) - 0.5f * P(1, 1, 0) + 0.5f))},
        {"far outside", 3.0e9f, -1},
        {"not a number", kNaN, -1},
        {"infinite", std::numeric_limits<float>::infinity(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float T[6] = {1, 0, c.tx, 0, 1, 1};
        const auto out = warp_affine(src, w, h, 1, 1, T);
        if (c.want0 < 0) {
            EXPECT_EQ(out[0], 255);
            EXPECT_EQ(out[1], 255);
            EXPECT_EQ(out[2], 255);
        } else {
            EXPECT_EQ(out[0], c.want0);
        }
    }
}

TEST(WarpCropAlignWithTransf, ExtrapolationClampsAtZeroAndWhiteKeepsOtherSamples) {
    // Column 0 dark, column 1 bright: 1.5 x 0 - 0.5 x 200 is below 0.
    std::vector<uint8_t> src = {0, 0, 0, 0, 200, 200, 200, 200};  // 2 x 1, 4 samples
    const float T[6] = {1, 0, -0.5f, 0, 1, 0};
    const auto out = warp_affine(src, 2, 1, 1, 1, T, 1, 4);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0}));
    // Outside: samples 0, (spp - 1) / 2 and spp - 1 white, the others as they were.
    const float away[6] = {1, 0, 5, 0, 1, 0};
    const auto white = warp_affine(src, 2, 1, 1, 1, away, 1, 4);
    EXPECT_EQ(white, (std::vector<uint8_t>{255, 255, 7, 255}));
}

TEST(WarpCropAlignWithTransf, SixteenBitsTruncateEightBitsRound) {
    // Half-way between 10 and 13 is 11.5: 16-bit keeps 11, 8-bit gives 12.
    const std::vector<uint16_t> s16 = {10, 10, 10, 13, 13, 13};
    const std::vector<uint8_t> s8 = {10, 10, 10, 13, 13, 13};
    const float T[6] = {1, 0, 0.5f, 0, 1, 0};
    EXPECT_EQ(warp_affine(s16, 2, 1, 1, 1, T)[0], 11);
    EXPECT_EQ(warp_affine(s8, 2, 1, 1, 1, T)[0], 12);
    // Extrapolation beyond the range clamps: 1.5 x 65535 - 0.5 x 0.
    const std::vector<uint16_t> hi = {65535, 65535, 65535, 0, 0, 0};
    const float left[6] = {1, 0, -0.5f, 0, 1, 0};
    EXPECT_EQ(warp_affine(hi, 2, 1, 1, 1, left)[0], 65535);
}

TEST(WarpCropAlignWithTransf, BandsGiveTheSingleThreadBytes) {
    const int w = 37, h = 23;
    const auto src = gradient_photo<uint8_t>(w, h);
    const float T[6] = {0.98f, 0.03f, 2.3f, -0.02f, 1.01f, -1.7f};
    const auto one = warp_affine(src, w, h, w, h, T, 1);
    struct Case {
        const char* name;
        int threads, outH;
    };
    for (const Case& c : {Case{"8 bands", 8, h}, Case{"more bands than rows", 32, h},
                          Case{"more bands than rows of a thin output", 8, 3}}) {
        SCOPED_TRACE(c.name);
        const auto single = warp_affine(src, w, h, w, c.outH, T, 1);
        EXPECT_EQ(warp_affine(src, w, h, w, c.outH, T, c.threads), single);
    }
    // A band thread that cannot start: the caller does the whole rectangle.
    for (int k : {1, 3}) {
        SCOPED_TRACE(k);
        ScopedThreadStartFailure fail(k);
        EXPECT_EQ(warp_affine(src, w, h, w, h, T, 6), one);
    }
}

// The bilinear sample of one 8-bit RGB pixel at (xv, yv), written out from the formula: the
// per-pixel oracle of the warp's vector path.
void reference_pixel(const std::vector<uint8_t>& src, int w, int h, float xv, float yv,
                     uint8_t* o) {
    if (!(xv > -1.0f && xv < float(w) && yv > -1.0f && yv < float(h))) {
        o[0] = o[1] = o[2] = 255;
        return;
    }
    const int X = int(xv), Y = int(yv);
    const float fx = xv - float(X), fy = yv - float(Y);
    const int X1 = std::min(X + 1, w - 1), Y1 = std::min(Y + 1, h - 1);
    for (int s = 0; s < 3; ++s) {
        const auto at = [&](int x, int y) { return float(src[(size_t(y) * w + x) * 3 + s]); };
        const float v = (1 - fx) * (1 - fy) * at(X, Y) + fx * (1 - fy) * at(X1, Y) +
                        (1 - fx) * fy * at(X, Y1) + fx * fy * at(X1, Y1);
        o[s] = v < 0 ? 0 : v > 255 ? 255 : uint8_t(int(v + 0.5f));
    }
}

TEST(WarpCropAlignWithTransf, EightBitRgbMatchesThePerPixelFormula) {
    // Noise, so that every tap and channel counts; a width of whole and partial groups of
    // eight, a chain that turns, scales and tilts (pixels past every edge, on the last row and
    // column, in the extrapolated band), and an offset crop.
    const int w = 61, h = 29, outW = 67, outH = 33, offX = -3, offY = -2;
    std::vector<uint8_t> src(size_t(w) * h * 3);
    uint32_t state = 12345;
    for (uint8_t& v : src) {
        state = state * 1664525u + 1013904223u;
        v = uint8_t(state >> 24);
    }
    const int order[3] = {2, 0, 1};
    const float T[24] = {0.97f, 0.06f,  1.3f, -0.05f, 1.02f, -0.6f, 30.0f,  -20.0f,
                         1.01f, -0.02f, 0.4f, 0.03f,  0.99f, 0.7f,  -15.0f, 10.0f,
                         1,     0,      0,    0,      1,     0,     0,      0};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> out(size_t(outW) * outH * 3, 7);
        ASSERT_EQ(align_with_transf(4, w, h, w * 3, outW, 0, outH, 3, 8, offX, offY, 1, order, T, k,
                                    0, src.data(), out.data()),
                  outH);
        int mismatches = 0;
        for (int r = 0; r < outH; ++r)
            for (int i = 0; i < outW; ++i) {
                float x = 0, y = 0;
                multi_transform_point_perspect(k, T, order, &x, &y, float(i - offX),
                                               float(r - offY));
                uint8_t want[3];
                reference_pixel(src, w, h, x, y, want);
                const uint8_t* got = &out[(size_t(r) * outW + i) * 3];
                if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(WarpCropAlignWithTransf, PerspectiveChainAppliesEveryStepInOrder) {
    // Photo order {2, 0, 1}: position 2 maps through the transforms of photos 0 then 1.
    const int order[3] = {2, 0, 1};
    const float T[24] = {1, 0, 5, 0, 1, 0, 0, 0,   // photo 0: x + 5
                         2, 0, 0, 0, 1, 0, 0, 0,   // photo 1: 2 x
                         1, 0, 0, 0, 1, 0, 0, 0};  // photo 2: reference
    float x = 0, y = 0;
    multi_transform_point_perspect(2, T, order, &x, &y, 1, 3);
    EXPECT_FLOAT_EQ(x, 12);
    EXPECT_FLOAT_EQ(y, 3);
    multi_transform_point_perspect(0, T, order, &x, &y, 1, 3);
    EXPECT_FLOAT_EQ(x, 1);
    // The perspective terms are stored times 100000.
    const float P[8] = {1, 0, 0, 0, 1, 0, 100000, 0};  // denominator x + 1
    transform_point_perspect(P, 1, 4, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_FLOAT_EQ(y, 2);
}

TEST(WarpCropAlignWithTransf, OtherDepthsAndEmptyRangesWriteNothing) {
    const auto src = gradient_photo<uint8_t>(4, 4);
    std::vector<uint8_t> out(48, 7);
    const int order[1] = {0};
    const float T[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(align_with_transf_orig(4, 4, 12, 4, 0, 4, 3, 32, 0, 0, 0, order, T, 0, 0, src.data(),
                                     out.data()),
              0);
    EXPECT_EQ(align_with_transf_orig(4, 4, 12, 4, 3, 3, 3, 8, 0, 0, 0, order, T, 0, 0, src.data(),
                                     out.data()),
              3);
    EXPECT_EQ(out, std::vector<uint8_t>(48, 7));
}

}  // namespace
