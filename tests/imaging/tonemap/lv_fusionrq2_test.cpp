#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/tonemap/tonemap.h"

namespace {

int blend(int w, int h, int row, int step, const uint8_t* a, const uint8_t* b, uint8_t* out) {
    return lv_fusionrq2(0, w, h, row, 0, step, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, a, b, nullptr,
                        out);
}

uint8_t mix(int v, int first, int second) {
    const float q = float(double(255 - v) * (1.0 / 255.0));
    const float e = 0.5f * float(std::exp(-10.0 * double(q * q)));
    return uint8_t(double(first) * (1.0 - double(e)) + double(float(second) * e));
}

TEST(LvFusionrq2, BlendTable) {
    // 2 x 2 photos, 4-byte pixels in rows of 10 bytes: the fourth sample and the padding stay
    const struct {
        uint8_t v;     // the first photo's first sample
        uint8_t want;  // the output's first sample, second photo 100 everywhere
    } cases[] = {{255, uint8_t((255 + 100) / 2)}, {0, 0}, {200, mix(200, 200, 100)}, {128, mix(128, 128, 100)}};
    for (const auto& k : cases) {
        std::vector<uint8_t> a(20, 0), b(20, 100), out(20, 0xEE);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                uint8_t* p = &a[size_t(y) * 10 + size_t(x) * 4];
                p[0] = k.v, p[1] = 31, p[2] = 250, p[3] = 9;
            }
        testing::internal::CaptureStderr();
        EXPECT_EQ(blend(2, 2, 10, 4, a.data(), b.data(), out.data()), 2);
        testing::internal::GetCapturedStderr();
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                const uint8_t* p = &out[size_t(y) * 10 + size_t(x) * 4];
                EXPECT_EQ(p[0], k.want) << int(k.v);
                EXPECT_EQ(p[1], mix(k.v, 31, 100));
                EXPECT_EQ(p[2], mix(k.v, 250, 100));
                EXPECT_EQ(p[3], 0xEE);
            }
            EXPECT_EQ(out[size_t(y) * 10 + 8], 0xEE);
            EXPECT_EQ(out[size_t(y) * 10 + 9], 0xEE);
        }
    }
    EXPECT_EQ(mix(255, 31, 100), (31 + 100) / 2);
    EXPECT_EQ(mix(0, 250, 100), 250 - 1);  // the second photo's share is 0.5 exp(-10)
}

TEST(LvFusionrq2, DiagnosticsAndEmptyShapes) {
    std::vector<uint8_t> a(12, 200), b(12, 10), out(12, 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(blend(2, 0, 6, 3, a.data(), b.data(), out.data()), 0);
    const std::string text = testing::internal::GetCapturedStderr();
    std::string want = "sigma:  0.10   atten:  0.50\n";
    for (int i = 0; i < 256; i += 8) {
        char line[64];
        std::snprintf(line, sizeof line, "%d:  underWeight:  %1.4f\n", i,
                      double(float(std::exp(-10.0 * double(float((255 - i) / 255.0) * float((255 - i) / 255.0))))));
        want += line;
    }
    EXPECT_EQ(text, want);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);  // the sigma line and 32 weights
    EXPECT_NE(text.find("0:  underWeight:  0.0000\n"), std::string::npos);
    EXPECT_NE(text.find("248:  underWeight:  0.9925\n"), std::string::npos);
    // no pixels to visit: the height comes back, nothing is written
    const int shapes[][3] = {{0, 6, 3}, {2, 0, 3}, {2, 6, 0}, {2, 6, -3}, {2, -6, 3}};
    for (const auto& s : shapes) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(blend(s[0], 2, s[1], s[2], a.data(), b.data(), out.data()), 2);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, std::vector<uint8_t>(12, 0xEE));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(blend(2, -1, 6, 3, a.data(), b.data(), out.data()), 0);
    testing::internal::GetCapturedStderr();
}

}  // namespace
