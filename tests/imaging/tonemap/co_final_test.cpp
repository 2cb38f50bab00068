/*
 * Tests the last two mapping stages: co_map_scaling turns a log-luminance plane into map values
 * scaled between clip points taken from slots 3 and 4 of a settings record, and co_final renders
 * source pixels from such a map with gamma, saturation, column limits, channel order, planar
 * output, threads and an optional adjustment map. Settings are 60-float records in which each test
 * sets only the slots it exercises. render1 and Scene::render wrap co_final for a single pixel and
 * for a 16 x 12 interleaved scene, and on success both functions return the row count.
 */
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap.h"
#include "tests/support/records.h"

namespace {

// A 60-slot record with only the white clip in slot 3 and the black clip in slot 4 set; clips of
// zero give the unclipped scaling.
std::vector<float> clips(float white, float black) {
    std::vector<float> s(60, 0.0f);
    s[3] = white;
    s[4] = black;
    return s;
}

TEST(CoMapScaling, ClipPointsAndTheirFallbacks) {
    // 100 values 0..99: one pixel per used bin, u_i = i x 65535 / 99
    std::vector<float> ramp(100);
    for (int i = 0; i < 100; ++i)
        ramp[size_t(i)] = float(i);
    // Step of the 16-bit position per ramp value, about 661.97.
    const float m = 65535.0f / 99.0f;
    const struct Case {
        const char* name;
        float white, black;
        // kb is subtracted from the 16-bit position and kw divides it: for ten per cent each, kb =
        // 5958 and kw = 59576, so value 50 maps to (33098.5 - 5958) / 59576 = 0.456 and values up
        // to 9 clamp to 0; a white clip of 100 and crossing clips fall back to 0 and 65535.
        int kb, kw;
    } cases[] = {
        {"no clips", 0, 0, 0, 65535},
        {"ten per cent each", 10, 10, int(9 * m) + 1, int(90 * m) - 1},
        {"white clip 100", 100, 0.25f, 0, 65535},
        {"crossing clips", 60, 60, 0, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> map(100, -7.0f);
        // The return value is the row count, 4 for a 25 x 4 image.
        ASSERT_EQ(co_map_scaling(clips(c.white, c.black).data(), ramp.data(), map.data(),
                                 lvtest::dims(25, 4, 3), lvtest::optim(1)),
                  4);
        for (int i = 0; i < 100; ++i) {
            const float u = float(i) * m;
            EXPECT_NEAR(map[size_t(i)], std::max((u - float(c.kb)) / float(c.kw), 0.0f), 2e-5f)
                << i;
        }
    }
    // a uniform image, also with a rounding step at its border, maps to 0.5
    std::vector<float> flat(64, 3.0f), map(64);
    flat[0] = std::nextafter(3.0f, 4.0f);
    ASSERT_EQ(co_map_scaling(clips(0.6f, 0.25f).data(), flat.data(), map.data(),
                             lvtest::dims(8, 8, 3), lvtest::optim(1)),
              8);
    for (float v : map)
        EXPECT_NEAR(v, 0.5f, 1e-6f);
    // a spread of 2 % is a picture: stretched
    flat[0] = 3.06f;
    ASSERT_EQ(co_map_scaling(clips(0, 0).data(), flat.data(), map.data(), lvtest::dims(8, 8, 3),
                             lvtest::optim(1)),
              8);
    // With no clips and only two distinct values, the lower maps to 0 and the higher to 1.
    EXPECT_EQ(map[1], 0.0f);
    EXPECT_NEAR(map[0], 1.0f, 1e-6f);
}

TEST(CoMapScaling, BadValuesLeaveTheMapUntouched) {
    const struct Case {
        const char* name;
        float value;
        int w, rc;
    } cases[] = {
        {"not a number", NAN, 4, -101},
        {"infinite", INFINITY, 4, -101},
        {"negative", -1.0f, 4, -101},
        {"empty", 1.0f, 0, -102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> lum(16, 1.0f), map(16, 9.0f);
        // One bad value at pixel 5 is enough; zero width is reported as -102 instead.
        lum[5] = c.value;
        EXPECT_EQ(co_map_scaling(clips(0.6f, 0.25f).data(), lum.data(), map.data(),
                                 lvtest::dims(c.w, 4, 3), lvtest::optim(1)),
                  c.rc);
        for (float v : map)
            EXPECT_EQ(v, 9.0f);
    }
    // A plane that is all negative also returns -102, not -101.
    std::vector<float> neg(16, -1.0f), map(16, 9.0f);
    EXPECT_EQ(co_map_scaling(clips(0, 0).data(), neg.data(), map.data(), lvtest::dims(4, 4, 3),
                             lvtest::optim(1)),
              -102);
}

// One pixel rendered from an 8-bit source sample triple and a map value.
std::vector<uint8_t> render1(const std::vector<float>& s, uint8_t r, uint8_t g, uint8_t b,
                             float map, int bpsOut = 8) {
    const uint8_t src[3] = {r, g, b};
    // Six 0xAB bytes hold one 16-bit triple; bytes the call skips keep 0xAB.
    std::vector<uint8_t> out(6, 0xAB);
    EXPECT_EQ(co_final(nullptr, s.data(), nullptr, src, &map, out.data(), 0.0f,
                       lvtest::dims(1, 1, 3, 8, bpsOut), lvtest::optim(1)),
              1);
    if (bpsOut == 8) out.resize(3);
    return out;
}

// Expected 8-bit output for map v, truncated: v = 0.25 at gamma 2.2 gives 0.5325 x 255 = 135.8, so
// 135.
int level(float v, double gamma) {
    return int(float(std::pow(double(v), 1.0 / gamma)) * 255.0f);
}

TEST(CoFinal, GammaSaturationAndClipping) {
    std::vector<float> s(60, 0.0f);
    // slot 8 + slot 18 = 5: gamma 0.8 x 2.2 = 1.76
    s[8] = 1.0f;
    s[18] = 4.0f;
    EXPECT_EQ(render1(s, 128, 128, 128, 0.25f)[1], level(0.25f, double(0.8f * 2.2f)));
    // g0 = 0.8 + 15 x 0.045 = 1.475 and 0.8 - 15 x 0.045 = 0.125: gamma 2.2
    for (float s18 : {20.0f, -10.0f}) {
        s[8] = 0;
        s[18] = s18;
        EXPECT_EQ(render1(s, 128, 128, 128, 0.25f)[1], level(0.25f, double(2.2f)));
    }
    // a map above 1 is not clipped before the gamma, the sample is
    EXPECT_EQ(render1(s, 128, 128, 128, 4.0f)[0], 255);
    // black source: black whatever the settings
    std::vector<float> loud = s;
    // Large values in slots 9, 12, 13 and 21 still cannot lift a zero source.
    loud[9] = 10, loud[12] = -5, loud[13] = 10, loud[21] = 10;
    EXPECT_EQ(render1(loud, 0, 0, 0, 1.0f), std::vector<uint8_t>(3, 0));
    // colour ratios to the power (slot 13 + 10) x 0.05, through the 2.2 table; map 1
    const float lin[3] = {float(std::pow(200 / 255.0, 2.2) * 255),
                          float(std::pow(100 / 255.0, 2.2) * 255),
                          float(std::pow(40 / 255.0, 2.2) * 255)};
    const float Y = (lin[1] * 0.7152f + lin[0] * 0.2126f) + lin[2] * 0.0722f;
    for (float s13 : {0.0f, 10.0f}) {
        s[13] = s13;
        // Slot 13 at 0 gives exponent 0.5 and at 10 gives 1; red's linear 149.3 over Y = 55.3 is
        // 2.70 and clips to 65535, while green's ratio of about 0.59 gives about 38500 at exponent
        // 1 and 50200 at 0.5.
        const double e = (double(s13) + 10.0) * 0.05;
        const std::vector<uint8_t> px = render1(s, 200, 100, 40, 1.0f, 16);
        uint16_t o[3];
        // The 16-bit output is read back in native byte order.
        std::memcpy(o, px.data(), 6);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(o[j],
                      uint16_t(std::min(float(std::pow(double(lin[j] / Y), e)), 1.0f) * 65535.0f));
    }
}

TEST(CoFinal, BadMapValuesRenderToDefinedSamples) {
    std::vector<float> s(60, 0.0f);
    const float values[] = {NAN, -3.0f, INFINITY, 1e30f};
    // NaN and negative maps give 0, infinite and very large ones give 255.
    const int want[] = {0, 0, 255, 255};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(render1(s, 90, 90, 90, values[i])[0], want[i]) << i;
}

// A small interleaved scene and its map for the layout cases.
struct Scene {
    int w = 16, h = 12;
    std::vector<uint8_t> src;
    std::vector<float> map;
    Scene() {
        for (int i = 0; i < w * h; ++i) {
            // Three interleaved 8-bit samples per pixel, with map values i % 37 / 30 running from
            // 0 to 1.2 so some exceed 1.
            src.push_back(uint8_t(i * 7));
            src.push_back(uint8_t(i * 3 + 20));
            src.push_back(uint8_t(255 - i));
            map.push_back(float(i % 37) / 30.0f);
        }
    }
    std::vector<uint8_t> render(const std::vector<float>& s, DimParams d, int n,
                                const uint8_t* adj = nullptr) const {
        // Sized for the output depth and filled with 0xAB so bytes left unwritten show; each
        // render expects the row count h back.
        std::vector<uint8_t> out(size_t(w) * h * 3 * (d.bpsOut / 8), 0xAB);
        EXPECT_EQ(co_final(nullptr, s.data(), adj, src.data(), map.data(), out.data(), 0.0f, d,
                           lvtest::optim(n)),
                  h);
        return out;
    }
};

TEST(CoFinal, LayoutsColumnsAndThreads) {
    const Scene sc;
    std::vector<float> s(60, 0.0f);
    s[18] = 4.0f;
    s[9] = 3.0f;
    s[12] = 2.0f;
    s[33] = 5.0f;
    for (int bits : {8, 16}) {
        DimParams d = lvtest::dims(sc.w, sc.h, 3, 8, bits);
        const auto one = sc.render(s, d, 1);
        // Eight threads must give the bytes of one.
        EXPECT_EQ(sc.render(s, d, 8), one);
        // channel order (input and output): a blue-first source gives blue-first pixels
        Scene rsc;
        for (size_t p = 0; p < rsc.src.size(); p += 3)
            std::swap(rsc.src[p], rsc.src[p + 2]);
        DimParams bgr = d;
        bgr.bgrOrder = 1;
        const auto rev = rsc.render(s, bgr, 3);
        const int sb = bits / 8;
        // Only the first output sample of each reversed pixel is compared, against the blue sample
        // of the normal render.
        for (int p = 0; p < sc.w * sc.h; ++p)
            EXPECT_EQ(
                std::memcmp(&rev[size_t(p * 3 * sb)], &one[size_t((p * 3 + 2) * sb)], size_t(sb)),
                0);
        // planar: the same samples in three planes, whatever the thread count
        DimParams planar = d;
        planar.layout1 = kLayoutPlanar;
        const auto pl = sc.render(s, planar, 1);
        EXPECT_EQ(sc.render(s, planar, 5), pl);
        // Sample c of pixel p lies in plane c at offset p.
        const size_t plane = size_t(sc.w) * sc.h;
        for (size_t p = 0; p < plane; ++p)
            for (size_t c = 0; c < 3; ++c)
                EXPECT_EQ(
                    std::memcmp(&pl[(c * plane + p) * sb], &one[(p * 3 + c) * sb], size_t(sb)), 0);
    }
    // columns 3 .. 9: the others untouched
    std::vector<float> cols = s;
    // Slots 56 and 57 set to 3.7 and 10.2 restrict writing to columns 3 through 9.
    cols[56] = 3.7f;
    cols[57] = 10.2f;
    const auto all = sc.render(s, lvtest::dims(sc.w, sc.h, 3), 4);
    const auto part = sc.render(cols, lvtest::dims(sc.w, sc.h, 3), 4);
    for (int y = 0; y < sc.h; ++y)
        for (int x = 0; x < sc.w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = size_t((y * sc.w + x) * 3 + c);
                // Columns outside that range keep the fill byte, those inside match the full
                // render.
                EXPECT_EQ(part[i], x >= 3 && x < 10 ? all[i] : 0xAB);
            }
}

TEST(CoFinal, AdjustmentMapBlocks) {
    const Scene sc;
    // Two 60-slot blocks: block 0 in slots 0 to 59 and block 1 in slots 60 to 119.
    std::vector<float> s(120, 0.0f);
    s[55] = 1.0f;
    s[60 + 8] = 4.0f;   // block 1: another midtone
    s[60 + 13] = 7.0f;  // and saturation
    std::vector<float> alone(s.begin() + 60, s.end());
    // The block-1 reference takes slot 18 from block 0.
    alone[18] = s[18];
    const auto zero =
        sc.render(std::vector<float>(s.begin(), s.begin() + 60), lvtest::dims(sc.w, sc.h, 3), 1);
    const auto block = sc.render(alone, lvtest::dims(sc.w, sc.h, 3), 1);
    const struct {
        uint8_t weight, label;
        const std::vector<uint8_t>* want;
    } cases[] = {{0, 0, &zero}, {255, 0, &block}, {255, 255, &zero}, {255, 9, &block}};
    for (const auto& c : cases) {
        std::vector<uint8_t> adj;
        // The adjustment map holds two bytes per pixel: weight, then label.
        for (int i = 0; i < sc.w * sc.h; ++i)
            adj.push_back(c.weight), adj.push_back(c.label);
        EXPECT_EQ(sc.render(s, lvtest::dims(sc.w, sc.h, 3), 3, adj.data()), *c.want)
            << int(c.weight) << " " << int(c.label);
    }
}

}  // namespace
