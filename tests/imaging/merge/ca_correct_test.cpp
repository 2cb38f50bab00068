/*
 * Tests ca_correct on synthetic scenes whose red channel is radially magnified about the centre,
 * encoded at 8 and 16 bits as padded interleaved rows and at 32 bits as planar RGBE rows.
 * aberrated_scene builds the linear image and make_image encodes it. channel reads one channel
 * back onto a common gamma scale, so corner_offset measures the red-against-green shift the same
 * way at every depth, before and after correction. Other tests pin down the return codes (1, -2,
 * kErrNoMemory), which bytes must survive unchanged, and mode 1's drawing. The rest cover
 * FilterImage, WindowImage, pixelBicubInterp and the histogram helpers.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/merge/merge.h"
#include "tests/support/rgbe_scene.h"

namespace {

using Image = std::vector<uint8_t>;

/// The interior in grey (its luma in all three channels, so that the channels share their
/// edges), with red rendered through a radial magnification about the centre that moves
/// the corners outward by `cornerShift` pixels: interleaved linear RGB.
std::vector<float> aberrated_scene(int w, int h, double cornerShift) {
    const double cx = w / 2.0, cy = h / 2.0;
    // mag moves a point at the corner distance hypot(cx, cy) out by cornerShift: for 240 x 160 and
    // a shift of 2, hypot is about 144.2 and mag about 1.0139.
    const double mag = 1.0 + cornerShift / std::hypot(cx, cy);
    std::vector<float> rgb(size_t(w) * size_t(h) * 3);
    auto luma = [](double u, double v) {
        float p[3];
        lvtest::scene_radiance(u, v, p);
        return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            float* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // Red at p takes the scene from a point pulled towards the centre by 1/mag, so content
            // at radius r shows at r * mag, r * (mag - 1) pixels further out.
            const double rx = cx + (px - cx) / mag, ry = cy + (py - cy) / mag;
            p[0] = luma(rx / w, ry / h);
            // Green and blue share the unshifted luma, so a good correction lays red back onto
            // them.
            p[1] = p[2] = luma(px / w, py / h);
        }
    return rgb;
}

/// Linear RGB to 8- or 16-bit interleaved samples (gamma 2.2, 1.0 at full scale), rows of
/// rowLength bytes.
Image to_ints(const std::vector<float>& rgb, int w, int h, int bits, int rowLength) {
    // Only the first w * 3 samples of a row are written, so padding bytes keep the fill 0x5A.
    Image img(size_t(rowLength) * size_t(h), 0x5A);
    const double top = bits == 8 ? 255.0 : 65535.0;
    for (size_t y = 0; y < size_t(h); ++y)
        for (size_t i = 0; i < size_t(w) * 3; ++i) {
            // Clamped to [0, 1], then raised to 1/2.2: linear 0.5 becomes about 0.73, code 186 at
            // 8 bits.
            const double v =
                std::pow(std::clamp(double(rgb[y * size_t(w) * 3 + i]), 0.0, 1.0), 1 / 2.2) * top;
            if (bits == 8)
                img[y * size_t(rowLength) + i] = uint8_t(std::lround(v));
            else
                reinterpret_cast<uint16_t*>(img.data() + y * size_t(rowLength))[i] =
                    uint16_t(std::lround(v));
        }
    return img;
}

struct Layout {
    int bits;
    int rowLength;  // bytes
};

Layout layout(int w, int bits) {
    // Rows are longer than the samples need: 5 spare bytes at 8 bits, 4 at 16 bits. A 32-bit row
    // is four planes of w bytes (red, green, blue, exponent), as channel reads them.
    if (bits == 8) return {8, w * 3 + 5};
    if (bits == 16) return {16, w * 6 + 4};
    return {32, w * 4};
}

Image make_image(const std::vector<float>& rgb, int w, int h, int bits) {
    if (bits == 32) return lvtest::encode_planar_rgbe(rgb, w, h);
    return to_ints(rgb, w, h, bits, layout(w, bits).rowLength);
}

/// Channel c of an image as floats on a log-like scale that treats all depths alike.
std::vector<float> channel(const Image& img, int w, int h, int bits, int c) {
    std::vector<float> v(size_t(w) * size_t(h));
    const Layout l = layout(w, bits);
    for (size_t y = 0; y < size_t(h); ++y)
        for (size_t x = 0; x < size_t(w); ++x) {
            float s;
            if (bits == 32) {
                const uint8_t* scan = img.data() + y * 4 * size_t(w);
                const int e = scan[3 * size_t(w) + x];
                // Exponent 0 is black. Otherwise the value is mantissa * 2^(e - 136), so mantissa
                // 128 with exponent 129 gives 1.0; the 1/2.2 power then matches the integer codes
                // divided by full scale.
                s = e ? float(std::ldexp(double(scan[size_t(c) * size_t(w) + x]), e - 136)) : 0;
                s = std::pow(s, 1 / 2.2f);
            } else if (bits == 8) {
                s = img[y * size_t(l.rowLength) + 3 * x + size_t(c)] / 255.0f;
            } else {
                s = reinterpret_cast<const uint16_t*>(img.data() +
                                                      y * size_t(l.rowLength))[3 * x + size_t(c)] /
                    65535.0f;
            }
            v[y * size_t(w) + x] = s;
        }
    return v;
}

float bilinear(const std::vector<float>& v, int w, double x, double y) {
    // No bounds checks: the taps reach floor + 1, so callers keep x below w - 1 and y below the
    // height minus 1.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) { return double(v[size_t(yy) * size_t(w) + size_t(xx)]); };
    return float((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1)));
}

/// The outward shift of red against green in the four corner patches: for each patch the
/// shift along the direction away from the centre (0.05-pixel steps up to 3.5) that best
/// lays red onto green; the mean over the corners.
double corner_offset(const Image& img, int w, int h, int bits) {
    const std::vector<float> red = channel(img, w, h, bits, 0);
    const std::vector<float> green = channel(img, w, h, bits, 1);
    // For 240 x 160, patches are 60 pixels square, set 5 in from each corner. With shifts up to
    // 3.5 pixels, the bilinear samples stay between 1.5 and w - 2.5.
    const int p = w / 4, m = 5;
    double total = 0;
    for (const auto& [sx, sy] :
         {std::pair{-1, -1}, std::pair{1, -1}, std::pair{-1, 1}, std::pair{1, 1}}) {
        const int x0 = sx < 0 ? m : w - m - p, y0 = sy < 0 ? m : h - m - p;
        // (ux, uy) runs from the image centre to the patch centre, e.g. (85, 45) for the
        // lower-right patch, length about 96.2. There the 2-pixel corner shift gives about 96.2 *
        // 0.0139 = 1.33 pixels, hence the later bound of 1.2.
        const double ux = x0 + p / 2.0 - w / 2.0, uy = y0 + p / 2.0 - h / 2.0;
        const double len = std::hypot(ux, uy);
        double best = 1e30, bestT = 0;
        // 141 candidate shifts from -3.5 to 3.5; a larger true shift is reported as whichever end
        // fits best.
        for (int i = -70; i <= 70; ++i) {
            const double t = i / 20.0;
            double ssd = 0;
            for (int y = y0; y < y0 + p; ++y)
                for (int x = x0; x < x0 + p; ++x) {
                    // Red shows the content of (x, y) at (x, y) + the shift.
                    const double d = bilinear(red, w, x + t * ux / len, y + t * uy / len) -
                                     green[size_t(y) * size_t(w) + size_t(x)];
                    ssd += d * d;
                }
            // Strict < keeps the earliest shift among equal sums.
            if (ssd < best) best = ssd, bestT = t;
        }
        total += bestT;
    }
    // A uniform sideways shift of red projects in opposite radial directions in opposite corners,
    // so it largely cancels in the mean, while a magnification adds up.
    return total / 4;
}

constexpr int kW = 240, kH = 160;

TEST(ChromaticAberration, RadialMagnificationOfRedIsCorrected) {
    const std::vector<float> rgb = aberrated_scene(kW, kH, 2.0);
    for (const int bits : {32, 16, 8}) {
        SCOPED_TRACE(bits);
        const Image img = make_image(rgb, kW, kH, bits);
        Image out(img.size(), 0);
        // Mode 0, with the output laid out like the input (padding included) and passed as short*
        // at every depth.
        ASSERT_EQ(ca_correct(kW, kH, layout(kW, bits).rowLength, bits, nullptr, img.data(), 0,
                             reinterpret_cast<short*>(out.data())),
                  1);
        const double before = corner_offset(img, kW, kH, bits);
        const double after = corner_offset(out, kW, kH, bits);
        // The correction must at least halve the mean corner shift, e.g. from about 1.33 to below
        // 0.67.
        EXPECT_GT(before, 1.2);
        EXPECT_LT(std::fabs(after), 0.5 * before) << "before " << before << ", after " << after;
    }
}

TEST(ChromaticAberration, GreenComesBackBitForBitAndHdrPixelsKeepTheirExponent) {
    const std::vector<float> rgb = aberrated_scene(kW, kH, 2.0);
    for (const int bits : {8, 16, 32}) {
        SCOPED_TRACE(bits);
        const Image img = make_image(rgb, kW, kH, bits);
        Image out(img.size(), 0xC3);
        ASSERT_EQ(ca_correct(kW, kH, layout(kW, bits).rowLength, bits, nullptr, img.data(), 0,
                             reinterpret_cast<short*>(out.data())),
                  1);
        const size_t w = kW;
        // The 32-bit row is y * 4 * w bytes in. The green plane at +w and the exponent plane at
        // +3w must match byte for byte, so red is re-encoded under each pixel's old exponent.
        if (bits == 32) {
            bool redChanged = false;
            for (size_t y = 0; y < kH; ++y) {
                const size_t row = y * 4 * w;
                // Green and exponent rows as they were; red and blue moved.
                ASSERT_EQ(0, std::memcmp(&out[row + w], &img[row + w], w));
                ASSERT_EQ(0, std::memcmp(&out[row + 3 * w], &img[row + 3 * w], w));
                // Red must differ somewhere, so a plain copy of the input fails.
                redChanged |= std::memcmp(&out[row], &img[row], w) != 0;
            }
            EXPECT_TRUE(redChanged);
        } else {
            const Layout l = layout(kW, bits);
            const size_t bytes = size_t(bits / 8);
            for (size_t y = 0; y < kH; ++y)
                for (size_t x = 0; x < w; ++x) {
                    // Green is sample 1 of each pixel, at byte offset (3x + 1) * bytes within the
                    // row.
                    const size_t at = y * size_t(l.rowLength) + (3 * x + 1) * bytes;
                    ASSERT_EQ(0, std::memcmp(&out[at], &img[at], bytes));
                }
            // Row padding is not the image's: it is left alone.
            EXPECT_EQ(out[size_t(l.rowLength) - 1], 0xC3);
        }
    }
}

/// A checkerboard of 6-pixel squares at two linear levels.
std::vector<float> checkerboard(int w, int h, float a, float b) {
    std::vector<float> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c)
                rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + c] = ((x / 6 + y / 6) % 2) ? a : b;
    return rgb;
}

TEST(ChromaticAberration, ImagesWithoutMeasuredEdgesComeBackUnchanged) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<float> rgb;
        std::vector<int> bits;
    };
    // Each case must come back byte for byte. At 8 bits the dark checkerboard encodes to codes 2
    // and 5: 2e-5 and 1.5e-4 raised to 1/2.2, times 255.
    const Case cases[] = {
        {"9 x 9", 9, 9, aberrated_scene(9, 9, 2.0), {8, 16, 32}},
        {"9 x 40", 9, 40, aberrated_scene(9, 40, 2.0), {8, 16, 32}},
        {"flat 60 x 40", 60, 40, std::vector<float>(60 * 40 * 3, 0.5f), {8, 16, 32}},
        // Edges, but all in samples too dark for the gradient (below 6 after the root).
        {"dark checkerboard 60 x 40", 60, 40, checkerboard(60, 40, 2e-5f, 1.5e-4f), {8, 16}},
    };
    for (const Case& c : cases) {
        for (const int bits : c.bits) {
            SCOPED_TRACE(std::string(c.name) + ", bits " + std::to_string(bits));
            const Image img = make_image(c.rgb, c.w, c.h, bits);
            Image out(img.size(), 0);
            const int rowLength = layout(c.w, bits).rowLength;
            ASSERT_EQ(ca_correct(c.w, c.h, rowLength, bits, nullptr, img.data(), 0,
                                 reinterpret_cast<short*>(out.data())),
                      1);
            for (size_t y = 0; y < size_t(c.h); ++y) {
                // Only image bytes are compared, not padding: 4w for planar RGBE, otherwise 3w
                // samples of 1 or 2 bytes.
                const size_t bytes = bits == 32 ? 4 * size_t(c.w) : 3 * size_t(c.w) * (bits / 8);
                ASSERT_EQ(0, std::memcmp(&out[y * size_t(rowLength)], &img[y * size_t(rowLength)],
                                         bytes));
            }
        }
    }
}

TEST(ChromaticAberration, ModeOnePaintsTheReferencePointsOfSixteenBitImagesOnly) {
    const std::vector<float> rgb = aberrated_scene(kW, kH, 2.0);
    const Image img = make_image(rgb, kW, kH, 16);
    const int rowLength = layout(kW, 16).rowLength;
    Image out(img.size(), 0);
    ASSERT_EQ(ca_correct(kW, kH, rowLength, 16, nullptr, img.data(), 1,
                         reinterpret_cast<short*>(out.data())),
              1);
    int points = 0;
    for (size_t y = 0; y < kH; ++y) {
        const auto* s = reinterpret_cast<const uint16_t*>(&out[y * size_t(rowLength)]);
        for (size_t x = 0; x < kW; ++x) {
            // Every pixel of the drawing is grey; any value other than full-scale 0xFFFF counts as
            // a painted point.
            ASSERT_TRUE(s[3 * x] == s[3 * x + 1] && s[3 * x] == s[3 * x + 2]);
            points += s[3 * x] != 0xFFFF;
        }
    }
    EXPECT_GT(points, 200);

    // 8 and 32 bits cannot hold the 16-bit drawing: refused, nothing written.
    for (const int bits : {8, 32}) {
        SCOPED_TRACE(bits);
        const Image other = make_image(rgb, kW, kH, bits);
        Image untouched(other.size(), 0xAB);
        EXPECT_EQ(ca_correct(kW, kH, layout(kW, bits).rowLength, bits, nullptr, other.data(), 1,
                             reinterpret_cast<short*>(untouched.data())),
                  -2);
        EXPECT_TRUE(untouched == Image(other.size(), 0xAB));
    }
}

TEST(ChromaticAberration, BadInputIsRefusedWithNothingWritten) {
    // The buffers are big enough for every case, so -2 comes from the arguments: a zero dimension,
    // depth 12, or rows shorter than 8 pixels need (23 < 24, 47 < 48).
    Image img(64 * 64 * 8, 100), out(64 * 64 * 8, 0xAB);
    struct Case {
        const char* name;
        int w, h, rowLength, bits;
    };
    const Case cases[] = {{"width 0", 0, 8, 24, 8},
                          {"height 0", 8, 0, 24, 8},
                          {"bits 12", 8, 8, 48, 12},
                          {"short 8-bit rows", 8, 8, 23, 8},
                          {"short 16-bit rows", 8, 8, 47, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ca_correct(c.w, c.h, c.rowLength, c.bits, nullptr, img.data(), 0,
                             reinterpret_cast<short*>(out.data())),
                  -2);
        EXPECT_TRUE(out == Image(out.size(), 0xAB));
    }
}

TEST(ChromaticAberration, WorkMemoryFailureGivesMinus4) {
    const int w = 60, h = 40;
    const Image img = make_image(aberrated_scene(w, h, 1.0), w, h, 32);
    // k grows until a run succeeds, and every earlier run must report kErrNoMemory. The cap of 40
    // ends the loop if the hook never lets a run through.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        Image out(img.size(), 0);
        int rc;
        {
            ScopedWorkAllocFailure fail(k);
            rc = ca_correct(w, h, w * 4, 32, nullptr, img.data(), 0,
                            reinterpret_cast<short*>(out.data()));
        }
        if (rc == 1) break;
        ASSERT_EQ(rc, kErrNoMemory);
        ASSERT_LT(k, 40);
    }
}

TEST(ChromaticAberration, FilterImageBoxWidths) {
    // An impulse spreads by the sum of the three half-widths.
    struct Case {
        int size;
        int radius;  // -1: refused
    };
    // Size 3 is refused. The others spread a unit impulse at the centre of a 41 x 41 image to the
    // listed horizontal reach.
    const Case cases[] = {{3, -1}, {4, 3}, {5, 3}, {6, 5}, {8, 8}};
    const int n = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<float> in(n * n, 0.0f), out(n * n, -1.0f);
        in[20 * n + 20] = 1.0f;
        const int rc = FilterImage(in.data(), out.data(), nullptr, n, n, c.size);
        if (c.radius < 0) {
            EXPECT_EQ(rc, -2);
            continue;
        }
        ASSERT_EQ(rc, 1);
        // Reach is the largest horizontal distance at which the output exceeds 1e-5; pixels still
        // at -1 never count.
        int reach = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (out[size_t(y * n + x)] > 1e-5f) reach = std::max(reach, std::abs(x - 20));
        EXPECT_EQ(reach, c.radius);
    }
    // Three boxes of 3 keep a flat image flat.
    std::vector<float> flat(20 * 12, 5.0f), out(20 * 12);
    // A flat 5 must stay within 1e-3 of 5 everywhere, borders included, so the boxes are
    // normalised at the edges.
    ASSERT_EQ(FilterImage(flat.data(), out.data(), nullptr, 20, 12, 4), 1);
    for (const float v : out)
        ASSERT_NEAR(v, 5.0f, 1e-3f);
}

TEST(ChromaticAberration, WindowImageZeroesTheOuterRingAndHalvesTheNext) {
    const int w = 7, h = 6;
    std::vector<float> img(w * h, 1.0f);
    WindowImage(img.data(), w, h, 2);
    // Per axis, the factor is 0 on the outermost line, 0.5 on the next and 1 further in. On 7 x 6,
    // (1, 3) gets 0.5 * 1 and (1, 1) gets 0.25.
    auto edge = [](int k, int n) { return std::min({k, n - 1 - k, 2}) / 2.0f; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(img[size_t(y * w + x)], edge(x, w) * edge(y, h)) << x << ", " << y;
}

TEST(ChromaticAberration, PixelBicubInterpHitsTheNodesAndFollowsARamp) {
    const int w = 8, h = 7;
    std::vector<float> noisy(w * h), ramp(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noisy[size_t(y * w + x)] = float((x * 37 + y * 91) % 17);
            ramp[size_t(y * w + x)] = 0.5f + 1.5f * x - 0.75f * y;
        }
    // Nodes run only from 1 to w - 3 and h - 3, since the taps span floor - 1 to floor + 2; the
    // noisy values 0..16 expose any blending at a node.
    for (int y = 1; y <= h - 3; ++y)
        for (int x = 1; x <= w - 3; ++x)
            EXPECT_EQ(pixelBicubInterp(noisy.data(), w, float(x), float(y)),
                      noisy[size_t(y * w + x)]);
    // A ramp must come back exactly at fractional points. x = 5.9 and y = 4.99 keep the last taps
    // at 7 and 6, inside 8 x 7.
    for (const float y : {1.0f, 1.3f, 2.5f, 4.99f})
        for (const float x : {1.0f, 2.25f, 3.7f, 5.9f})
            EXPECT_NEAR(pixelBicubInterp(ramp.data(), w, x, y), 0.5f + 1.5f * x - 0.75f * y, 1e-4f);
}

TEST(ChromaticAberration, HistogramHelpers) {
    int bins[2048];
    // The bins here sit at 64 * ln(1 + |v|), sign ignored: 0 goes to bin 0, e - 1 to bin 64 and
    // e^2 - 1 to bin 128.
    InitHist(bins);
    UpdateHist(bins, 0.0f);                   // bin 0
    UpdateHist(bins, -(std::exp(1.0f) - 1));  // bin 64
    UpdateHist(bins, std::exp(2.0f) - 1);     // bin 128
    UpdateHist(bins, std::exp(2.0f) - 1);
    EXPECT_EQ(bins[0], 1);
    EXPECT_EQ(bins[64], 1);
    EXPECT_EQ(bins[128], 2);
    int above = -1;
    // From the top: 2 at bin 128, then 3 at bin 64 exceeds 2.
    EXPECT_NEAR(ThrFromHist(bins, 2, &above), std::exp(65.0f / 64) - 1, 1e-5);
    EXPECT_EQ(above, 2);
    // Walking down, the count never exceeds 10, so bin 0's upper edge exp(1/64) - 1 is returned
    // with the 3 values above it.
    EXPECT_NEAR(ThrFromHist(bins, 10, &above), std::exp(1.0f / 64) - 1, 1e-6);
    EXPECT_EQ(above, 3);
}

}  // namespace
