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

TEST(LvFusionrq2, BlendTable) {
    // Two rows of 256 pixels of 4 bytes and 2 bytes of padding: pixel x of the first photo is
    // (x, 31, 250, 9), the second photo 100 everywhere. The second photo's share grows with the
    // first photo's first sample; the fourth sample and the padding stay.
    const int w = 256, row = w * 4 + 2;
    std::vector<uint8_t> a(size_t(row) * 2, 0), b(a.size(), 100), out(a.size(), 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &a[size_t(y) * row + size_t(x) * 4];
            p[0] = uint8_t(x), p[1] = 31, p[2] = 250, p[3] = 9;
        }
    testing::internal::CaptureStderr();
    EXPECT_EQ(blend(w, 2, row, 4, a.data(), b.data(), out.data()), 2);
    testing::internal::GetCapturedStderr();
    for (int y = 0; y < 2; ++y) {
        SCOPED_TRACE(testing::Message() << "row " << y);
        const uint8_t* first = &a[size_t(y) * row];
        const uint8_t* o = &out[size_t(y) * row];
        // The ends, worked by hand: a white first sample takes half of the second photo
        // (truncated), a black one a share of 0.5 exp(-10), which moves 250 just below 250.
        const uint8_t* white = o + 255 * 4;
        EXPECT_EQ(white[0], (255 + 100) / 2);
        EXPECT_EQ(white[1], (31 + 100) / 2);
        EXPECT_EQ(white[2], (250 + 100) / 2);
        EXPECT_EQ(o[0], 0);
        EXPECT_EQ(o[1], 31);
        EXPECT_EQ(o[2], 250 - 1);
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = o + size_t(x) * 4;
            const uint8_t* f = first + size_t(x) * 4;
            for (int c = 0; c < 3; ++c) {
                // the mix is truncated: equal samples (100 and 100) may come out one below
                const int low = std::min<int>(f[c], 100) - (f[c] == 100 ? 1 : 0);
                EXPECT_GE(p[c], low) << x << " " << c;
                EXPECT_LE(p[c], std::max<int>(f[c], 100)) << x << " " << c;
            }
            EXPECT_EQ(p[3], 0xEE) << x;
            if (x > 0) {  // a brighter first sample: closer to the second photo
                EXPECT_GE(p[1], p[1 - 4]) << x;
                EXPECT_LE(p[2], p[2 - 4]) << x;
            }
        }
        EXPECT_LT(o[128 * 4 + 2], 250 - 1);  // the share is already felt at mid grey
        EXPECT_EQ(o[w * 4], 0xEE);
        EXPECT_EQ(o[w * 4 + 1], 0xEE);
    }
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
                      double(float(std::exp(
                          -10.0 * double(float((255 - i) / 255.0) * float((255 - i) / 255.0))))));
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
