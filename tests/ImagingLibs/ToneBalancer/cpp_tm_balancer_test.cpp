// The engine's entry: result codes, the renderer arguments, decoding and copy-out, and the
// window scene end to end.
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"
#include "imaging/core/core.h"
#include "tests/ImagingLibs/ToneBalancer/tm_test_blocks.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/scene.h"

using namespace TmEngine;

namespace {

// The call fixture keeps 60 settings with slot 0 at 50 and slot 3 at 0.60359085. Its rows are
// three samples per pixel, in and out.
struct Call {
    std::vector<float> settings = std::vector<float>(60, 0.0f);
    DimParams dim{};
    OptimParams optim{};
    Call(int w, int h, int bpsIn, int bpsOut) {
        settings[0] = 50;
        settings[3] = 0.60359085f;
        dim.width = w;
        dim.height = h;
        dim.spp = 3;
        dim.bpsIn = bpsIn;
        dim.bpsOut = bpsOut;
        dim.rowIn = dim.rowOut = w * 3;
    }
    // Colour space 0 is always passed. The output pointer is cast to 16-bit samples even when the
    // output is 8-bit.
    int Run(const void* src, void* dst) {
        return cpp_tm_balancer(0, settings.data(), src, static_cast<std::uint16_t*>(dst), dim,
                               optim);
    }
};

}  // namespace

TEST(cpp_tm_balancer, ResultCodes) {
    const std::vector<uint8_t> scene = lvtest::make_scene_rgbe(16, 12);
    {
        Call c(16, 12, 32, 8);
        std::vector<uint8_t> out(16 * 12 * 3);
        // Success returns 1 and leaves slot 18 above slot 17.
        EXPECT_EQ(c.Run(scene.data(), out.data()), 1);
        EXPECT_GT(c.settings[18], c.settings[17]);
    }
    // Each refused setup must return −2 without touching slots 17 and 18 or any output byte. The
    // buffer is sized for 16-bit output and pre-filled with 0xA5.
    const struct {
        const char* name;
        int bpsIn, bpsOut, spp, rowOut;
    } refused[] = {{"input bits 12", 12, 8, 3, 48},
                   {"output bits 12", 32, 12, 3, 48},
                   {"row shorter than 3 x width", 32, 8, 1, 16},
                   {"8-bit source with spp 0", 8, 8, 0, 48}};
    for (const auto& r : refused) {
        Call c(16, 12, r.bpsIn, r.bpsOut);
        c.dim.spp = r.spp;
        c.dim.rowOut = r.rowOut;
        c.settings[17] = 7;
        c.settings[18] = 8;
        std::vector<uint8_t> out(16 * 12 * 6, 0xA5);
        EXPECT_EQ(c.Run(scene.data(), out.data()), -2) << r.name;
        EXPECT_EQ(c.settings[17], 7) << r.name;
        EXPECT_EQ(c.settings[18], 8) << r.name;
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xA5) << r.name;
    }
    {
        // A zero width is refused with −1 rather than −2. The error line printed to stderr names
        // the exception type and a source file.
        Call c(0, 12, 32, 8);
        c.dim.rowOut = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.Run(scene.data(), nullptr), -1);
        const std::string line = testing::internal::GetCapturedStderr();
        EXPECT_NE(line.find("Unexpected error with cpp_tm_balancer: Message="), std::string::npos);
        EXPECT_NE(line.find("Type=cArgumentException"), std::string::npos) << line;
        EXPECT_NE(line.find("File=ImagingLibs/ToneBalancer/"), std::string::npos) << line;
    }
}

TEST(cpp_tm_balancer, EveryFailedBlockGivesMinus4AndLeaksNothing) {
    const std::vector<uint8_t> scene = lvtest::make_scene_rgbe(24, 16);
    std::vector<uint8_t> out(24 * 16 * 3);
    int rc = 0;
    // Runs with a growing k passed to ScopedCountingBlocks. Each run must return 1 or −4 and leave
    // liveBytes at 0. The loop stops at the first success, which must come before k reaches 50.
    for (int k = 1; k < 50 && rc != 1; ++k) {
        tmtest::ScopedCountingBlocks blocks(k);
        Call c(24, 16, 32, 8);
        rc = c.Run(scene.data(), out.data());
        EXPECT_TRUE(rc == 1 || rc == -4) << k << " gave " << rc;
        EXPECT_EQ(tmtest::gBlocks.liveBytes, 0u) << k;
    }
    EXPECT_EQ(rc, 1);
}

TEST(cpp_tm_balancer, ExceptionsBecomeCodes) {
    testing::internal::CaptureStderr();
    // Both kinds of out-of-memory exception map to −4. Every other exception maps to −1.
    EXPECT_EQ(TmBalancerExceptionResult(std::make_exception_ptr(std::bad_alloc())), -4);
    EXPECT_EQ(TmBalancerExceptionResult(
                  std::make_exception_ptr(cOutOfMemoryException("m", 1, "f", "t", "s"))),
              -4);
    EXPECT_EQ(TmBalancerExceptionResult(
                  std::make_exception_ptr(cArgumentException("m", 1, "f", "t", "s"))),
              -1);
    cException* owned =
        new cInvalidOperationException("Output image is not set.", 1, nullptr, "t", "s");
    // The exception is thrown as a pointer. The leak check confirms that the handler deletes it.
    EXPECT_EQ(TmBalancerExceptionResult(std::make_exception_ptr(owned)), -1);  // deleted (LSan)
    EXPECT_EQ(TmBalancerExceptionResult(std::make_exception_ptr(std::runtime_error("boom"))), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Message=Output image is not set."), std::string::npos);
    // The null file text prints as empty between the labels.
    EXPECT_NE(err.find("File=  Line"), std::string::npos);  // a null text prints empty
    EXPECT_NE(err.find("Message=boom"), std::string::npos);
}

TEST(cpp_tm_balancer, RendererArguments) {
    // Each case gives the six leading slots, the run mode, slots 17 and 18, and the expected
    // renderer fields.
    const struct {
        float slot[6];
        int runMode;
        float s17, s18;
        float gc, boost, base, range, white, black, pb, pw;
    } cases[] = {
        {{50, 0, 0, 0.60359085f, 0, 0}, 0, 0, 0, 60, 0, 100, 60, 0.0301795f, 0, 0, 0},
        {{-100, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 100, 60, 0, 0, 0, 0},
        {{100, 0, 0, 0, 0, 0}, 0, 0, 0, 73, 0, 100, 60, 0, 0, 0, 0},
        {{-150, 0, 0, 0, 0, 0}, 0, 0, 0, -20, 0, 100, 60, 0, 0, 0, 0},
        {{0, 1, 10, 0, 2, 1}, 0, 0, 0, 47, 0.4f, 93, 54, 0, 2, 0, 0},
        {{0, -1, 0, 0, 0, -1}, 0, 0, 0, 47, 0, 109, 70, 0, 0, 0, 0},
        {{0, 0, 0, 0, 0, 0}, 1, 0.1f, 0.8f, 47, 0, 100, 60, 0, 0, 0.1f, 0.8f},
        {{0, 0, 0, 0, 0, 0}, 1, 0.5f, 0.4f, 47, 0, 100, 60, 0, 0, 0, 0},
        {{0, 0, 0, 0, 0, 0}, 1, 0, 0, 47, 0, 100, 60, 0, 0, 0, 0},
        {{0, 0, 0, 0, 0, 0}, 0, 0.1f, 0.8f, 47, 0, 100, 60, 0, 0, 0, 0},
    };
    // The rows show strength 0 giving 47, 50 giving 60 and 100 giving 73. The white clip of
    // 0.0301795 is slot 3 divided by 20. In run mode 1, slots 17 and 18 become the black and white
    // only when 17 is below 18; mode 0 never passes them.
    for (const auto& c : cases) {
        float s[60] = {};
        std::memcpy(s, c.slot, sizeof c.slot);
        s[17] = c.s17;
        s[18] = c.s18;
        const sTmParams p = TmBalancerRendererArgs(s, c.runMode);
        SCOPED_TRACE(testing::Message() << "strength " << c.slot[0] << " mode " << c.runMode);
        EXPECT_FLOAT_EQ(p.pGlobalContrast, c.gc);
        EXPECT_FLOAT_EQ(p.pDetailBoost, c.boost);
        EXPECT_FLOAT_EQ(p.pBaseScale, c.base);
        EXPECT_FLOAT_EQ(p.pRangeScale, c.range);
        EXPECT_NEAR(p.pWhiteClip, c.white, 1e-6f);
        EXPECT_FLOAT_EQ(p.pBlackClip, c.black);
        EXPECT_EQ(p.pRequestType, c.runMode);
        EXPECT_FLOAT_EQ(p.pBlack, c.pb);
        EXPECT_FLOAT_EQ(p.pWhite, c.pw);
        EXPECT_EQ(p.pContrast, 20.0f);
        EXPECT_EQ(p.pPostBlur, 0.0f);
    }
    // A NaN strength gives 47, the same as strength 0.
    float nan[60] = {std::nanf("")};
    EXPECT_FLOAT_EQ(TmBalancerRendererArgs(nan, 0).pGlobalContrast, 47.0f);
}

TEST(cpp_tm_balancer, ChannelOrderAndRowOffsets) {
    // 5 x 3 with an output row of 20 samples: each row at its own offset, padding kept.
    const int w = 5, h = 3, row = 20;
    // Red is 200 in every pixel, and the other samples vary with their index, so any channel swap
    // shows.
    std::vector<uint8_t> src(w * h * 3);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i % 3 == 0 ? 200 : 40 + i);
    std::vector<uint8_t> rgb(row * h, 0xEE), bgr(row * h, 0xEE);
    Call c(w, h, 8, 8);
    c.dim.rowOut = row;
    ASSERT_EQ(c.Run(src.data(), rgb.data()), 1);
    // With bgrOrder set and red and blue swapped in the source, the output must be the mirror of
    // the RGB run.
    c.dim.bgrOrder = 1;
    std::vector<uint8_t> swapped(src);
    for (std::size_t i = 0; i < swapped.size(); i += 3)
        std::swap(swapped[i], swapped[i + 2]);
    ASSERT_EQ(c.Run(swapped.data(), bgr.data()), 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(rgb[y * row + x * 3 + k], bgr[y * row + x * 3 + 2 - k]);
        // The samples between w × 3 and the output row length are padding and must keep 0xEE.
        for (int x = w * 3; x < row; ++x) {
            EXPECT_EQ(rgb[y * row + x], 0xEE);
            EXPECT_EQ(bgr[y * row + x], 0xEE);
        }
    }
}

TEST(cpp_tm_balancer, WindowSceneEndToEnd) {
    const int w = 640, h = 427;
    const std::vector<uint8_t> scene = lvtest::make_scene_rgbe(w, h);
    std::vector<uint8_t> out8(std::size_t(w) * h * 3);
    std::vector<uint16_t> out16(std::size_t(w) * h * 3);
    // The 8-bit and 16-bit runs also differ in thread count: 1 against 8.
    Call c8(w, h, 32, 8), c16(w, h, 32, 16);
    c8.optim.nbProc = 1;
    c16.optim.nbProc = 8;
    ASSERT_EQ(c8.Run(scene.data(), out8.data()), 1);
    ASSERT_EQ(c16.Run(scene.data(), out16.data()), 1);
    // Each 8-bit sample must equal the high byte of the matching 16-bit sample.
    for (std::size_t i = 0; i < out8.size(); ++i)
        ASSERT_EQ(out8[i], out16[i] >> 8) << i;
    EXPECT_EQ(c8.settings[17], c16.settings[17]);
    EXPECT_EQ(c8.settings[18], c16.settings[18]);

    // What a photographer looks at: the glass keeps detail beyond the white clip share, the
    // shadow under the sofa is not black, the chart's green patch stays green.
    const lvtest::SceneLayout& L = lvtest::scene_layout();
    // Computes each channel's mean over a scene box and the fraction of samples equal to 255.
    const auto region = [&](const lvtest::Box& box, double mean[3], double& at255) {
        const lvtest::PixelRect r = lvtest::pixel_rect(box, w, h);
        double n = 0;
        mean[0] = mean[1] = mean[2] = at255 = 0;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++n)
                for (int k = 0; k < 3; ++k) {
                    const uint8_t v = out8[(std::size_t(y) * w + x) * 3 + k];
                    mean[k] += v;
                    at255 += v == 255;
                }
        for (int k = 0; k < 3; ++k)
            mean[k] /= n;
        at255 /= 3 * n;
    };
    double m[3], clipped;
    region(L.windowGlass, m, clipped);
    EXPECT_LT(clipped, 0.5);  // the building opposite stays visible
    EXPECT_GT(m[1], 180);
    region(L.darkest, m, clipped);
    // A channel sum above 0.5 shows the darkest box is not pure black.
    EXPECT_GT(m[0] + m[1] + m[2], 0.5);
    EXPECT_LT(m[1], 40);
    region(L.greenPatch, m, clipped);
    EXPECT_GT(m[1], m[0] + 20);
    EXPECT_GT(m[1], m[2] + 20);

    // Threads change no byte, also with wrap on at an odd size.
    const int w2 = 1001, h2 = 677;
    const std::vector<uint8_t> big = lvtest::make_scene_rgbe(w2, h2);
    std::vector<uint8_t> a(std::size_t(w2) * h2 * 3), b(a.size());
    Call one(w2, h2, 32, 8), eight(w2, h2, 32, 8);
    one.settings[15] = eight.settings[15] = 1;
    one.optim.nbProc = 1;
    eight.optim.nbProc = 8;
    ASSERT_EQ(one.Run(big.data(), a.data()), 1);
    ASSERT_EQ(eight.Run(big.data(), b.data()), 1);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(one.settings[17], eight.settings[17]);
    EXPECT_EQ(one.settings[18], eight.settings[18]);
}

// A horizontal log ramp must render with green non-decreasing left to right in every row.
TEST(cpp_tm_balancer, LogRampRendersNonDecreasing) {
    const int w = 600, h = 8;
    const std::vector<uint8_t> ramp =
        lvtest::to_planar_rgbe(lvtest::make_log_ramp(w, h, true), w, h);
    std::vector<uint8_t> out(std::size_t(w) * h * 3);
    Call c(w, h, 32, 8);
    ASSERT_EQ(c.Run(ramp.data(), out.data()), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 1; x < w; ++x)
            ASSERT_GE(out[std::size_t(y * w + x) * 3 + 1], out[std::size_t(y * w + x - 1) * 3 + 1])
                << x << "," << y;
    // The ramp's two ends must render dark and bright.
    EXPECT_LT(out[1], 40);
    EXPECT_GT(out[std::size_t(w - 1) * 3 + 1], 200);
    // A grey ramp renders grey.
    for (std::size_t i = 0; i < out.size(); i += 3) {
        ASSERT_NEAR(out[i], out[i + 1], 1) << i / 3;
        ASSERT_NEAR(out[i + 2], out[i + 1], 1) << i / 3;
    }
}

TEST(cpp_tm_balancer, DecodingTables) {
    std::vector<float> t8(256), t16(65536), pro(256);
    // Entry i is (i / 2^bits) raised to 2.2 for colour spaces 0 and 1, and to 1.8 for colour space
    // 2. So entry 0 is 0 and the top entry stays below 1.
    TmBalancerDecodingTable(8, 0, t8.data());
    TmBalancerDecodingTable(16, 1, t16.data());
    TmBalancerDecodingTable(8, 2, pro.data());
    EXPECT_EQ(t8[255], float(std::pow(255.0 / 256.0, 2.2)));
    EXPECT_EQ(pro[255], float(std::pow(255.0 / 256.0, 1.8)));
    EXPECT_EQ(t16[65535], float(std::pow(65535.0 / 65536.0, 2.2)));
    EXPECT_EQ(t8[0], 0.0f);
    EXPECT_LT(t8[255], 1.0f);
}

TEST(cpp_tm_balancer, DecodingOfInterleavedSources) {
    // 8-bit 255 decodes to (255/256)^2.2 (^1.8 for ProPhoto), never 1: a uniform white image
    // renders through the exposure, so its level follows the decoded value.
    const struct {
        // Each case pairs a colour-space code with its decoding exponent.
        int cs;
        double gamma;
    } cases[] = {{0, 2.2}, {2, 1.8}};
    for (const auto& c : cases) {
        std::vector<uint8_t> white(8 * 8 * 3, 255);
        std::vector<uint16_t> w16(8 * 8 * 3, 65535);
        std::vector<uint8_t> a(8 * 8 * 3), b(8 * 8 * 3);
        Call c8(8, 8, 8, 8), c16(8, 8, 16, 8);
        ASSERT_EQ(cpp_tm_balancer(c.cs, c8.settings.data(), white.data(),
                                  reinterpret_cast<uint16_t*>(a.data()), c8.dim, c8.optim),
                  1);
        ASSERT_EQ(cpp_tm_balancer(c.cs, c16.settings.data(), w16.data(),
                                  reinterpret_cast<uint16_t*>(b.data()), c16.dim, c16.optim),
                  1);
        // 255/256 and 65535/65536 decode differently, so the renders differ slightly.
        EXPECT_LE(a[0], b[0]);
        EXPECT_GT(a[0], 0);
    }
    // A PlanarRgbeImage pixel with exponent 0 is black whatever its mantissas.
    std::vector<uint8_t> rgbe = lvtest::make_scene_rgbe(8, 8);
    // In a planar row of eight pixels, 32 bytes hold the red, green and blue mantissas at offsets
    // 0, 8 and 16 and the exponents at 24. Pixel 0 of `zeroed` keeps a red mantissa of 255 but has
    // exponent 0, while pixel 0 of `rgbe` is all zero. The two must render identically.
    std::vector<uint8_t> zeroed(rgbe);
    for (int y = 0; y < 8; ++y) {
        zeroed[std::size_t(y) * 32 + 24] = 0;   // exponent of pixel 0
        zeroed[std::size_t(y) * 32 + 0] = 255;  // its red mantissa
        rgbe[std::size_t(y) * 32 + 0] = 0;
        rgbe[std::size_t(y) * 32 + 8] = 0;
        rgbe[std::size_t(y) * 32 + 16] = 0;
        rgbe[std::size_t(y) * 32 + 24] = 0;
    }
    std::vector<uint8_t> a(8 * 8 * 3), b(8 * 8 * 3);
    Call ca(8, 8, 32, 8), cb(8, 8, 32, 8);
    ASSERT_EQ(ca.Run(rgbe.data(), a.data()), 1);
    ASSERT_EQ(cb.Run(zeroed.data(), b.data()), 1);
    EXPECT_TRUE(a == b);
}

// Presets are never validated and sources can hold anything: every case renders, with the
// arithmetic defined (UBSan), and an all-black image takes the exposure path.
TEST(cpp_tm_balancer, HostileSourcesAndSettingsRender) {
    struct Source {
        const char* name;
        int w, h;
        std::vector<uint8_t> rgbe;
    };
    std::vector<Source> sources;
    {
        // Fills the source from a linear congruential sequence seeded with 12345, keeping the top
        // byte of each step.
        std::vector<uint8_t> any(24 * 16 * 4);
        uint32_t x = 12345;
        for (auto& b : any)
            b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        sources.push_back({"random bytes", 24, 16, any});
    }
    {
        std::vector<uint8_t> lone(16 * 16 * 4, 0);
        // In a 16-pixel planar row, offsets 0, 16, 32 and 48 are pixel 0's red, green, blue and
        // exponent.
        lone[0] = lone[16] = lone[32] = 255;
        lone[48] = 255;  // about 1.7e38
        sources.push_back({"lone pixel near 1e38", 16, 16, lone});
    }
    sources.push_back({"all black", 12, 9, std::vector<uint8_t>(12 * 9 * 4, 0)});
    sources.push_back({"1 x 1", 1, 1, lvtest::make_scene_rgbe(1, 1)});
    sources.push_back({"1 x 7", 1, 7, lvtest::make_scene_rgbe(1, 7)});
    // Each setting changes a single slot away from the fixture's values.
    const struct {
        const char* name;
        int slot;
        float value;
    } settings[] = {{"defaults", 0, 50},           {"strength 1e30", 0, 1e30f},
                    {"strength -1e30", 0, -1e30f}, {"microcontrast 30", 5, 30},
                    {"lighting 40", 1, 40},        {"boost 1e6", 2, 1e6f},
                    {"boost -1e6", 2, -1e6f},      {"clips 1e9", 3, 1e9f},
                    {"black clip -5", 4, -5},      {"microcontrast -1e30", 5, -1e30f}};
    for (const Source& s : sources)
        for (const auto& st : settings) {
            Call c(s.w, s.h, 32, 8);
            c.settings[std::size_t(st.slot)] = st.value;
            std::vector<uint8_t> out(std::size_t(s.w) * s.h * 3);
            // Every source with every setting must return 1 and leave slots 17 and 18 finite.
            EXPECT_EQ(c.Run(s.rgbe.data(), out.data()), 1) << s.name << ", " << st.name;
            EXPECT_TRUE(std::isfinite(c.settings[17]) && std::isfinite(c.settings[18]))
                << s.name << ", " << st.name;
        }
}
