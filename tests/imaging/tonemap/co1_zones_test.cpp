// The fixed-point zone statistics and zone detail maps against their float twins.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "co1_support.h"
#include "imaging/tonemap/contrast_optimizer.h"
#include "imaging/tonemap/tonemap_internal.h"

namespace {

using namespace co1test;

std::vector<float> record() {
    std::vector<float> s(60, 0.0f);
    s[0] = 50;
    // Slot 0 is set to 50.
    s[11] = 32767.0f / 5913.0f;  // the float maps share the 16-bit scale
    return s;
}

TEST(Co1Stats, FourZonesOfTheFixedWidthAndTheFloatFormsPercentiles) {
    const Image8 im = interior(64, 48);
    const Pyr16 p = pyramid16(log16(im), im.w, im.h);
    std::vector<float> s = record();
    s[10] = 4;  // not read
    float zones[8] = {};
    // The interior's range is wide enough for all 4 zones.
    ASSERT_EQ(co1_stats(p.nLev, p.w, p.h, s.data(), p.data.data(), zones), 4);
    const auto [lo, hi] = std::minmax_element(p.data.begin(), p.data.begin() + 64 * 48);
    // c maps the level-0 range onto 65535; each zone width is trunc(c x 4351) in those units,
    // mapped back by dividing by c. For example, a range of 10000 gives c = 6.5535, and c x 4351 =
    // 28514.3, which truncates to 28514, a width of about 4351 units.
    const float c = 65535.0f / float(*hi - *lo);
    const double width = std::trunc(double(c) * 4351.0) / double(c);
    for (int z = 1; z < 4; ++z)
        EXPECT_NEAR(zones[z] - zones[z - 1], width, 0.01);
    // Slot 18 holds the spread, capped at 8.5.
    EXPECT_EQ(s[18], 8.5f) << "the 16-bit spread of the interior is far above 8.5";

    // a spread of 6 units (two halves): slot 18 is the spread as tm_stats finds it on the
    // same values as floats (the float form's slot 10 only moves the zones)
    std::vector<int16_t> small(size_t(64) * 48);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = int16_t(i % 64 < 32 ? 1000 : 1006);
    const Pyr16 q = pyramid16(small, 64, 48);
    const std::vector<float> qf(q.data.begin(), q.data.end());
    std::vector<float> s16 = record(), sf = record();
    float zf[8];
    co1_stats(q.nLev, 64, 48, s16.data(), q.data.data(), zones);
    tm_stats(q.nLev, 64, 48, sf.data(), qf.data(), zf);
    EXPECT_GT(s16[18], 4.0f);
    EXPECT_LT(s16[18], 8.5f);
    // The two forms may differ by one histogram bin plus one unit of the 6-unit spread over 65535.
    EXPECT_NEAR(s16[18], sf[18], 1.0 + 6.0 / 65535.0);  // one bin and one unit

    // narrow zones: 4 x trunc(c x 4351) >= 65536 leaves fewer
    std::vector<int16_t> ramp16(size_t(64) * 48);
    for (size_t i = 0; i < ramp16.size(); ++i)
        ramp16[i] = int16_t(i * 10000 / (ramp16.size() - 1));
    const Pyr16 r = pyramid16(ramp16, 64, 48);
    std::vector<float> sr = record();
    // For a range of 10000, e = trunc(6.5535 x 4351) = 28514 and 65535 / 28514 = 2 zones.
    const int e = int(double(65535.0f / 10000.0f) * 4351.0);
    EXPECT_EQ(co1_stats(r.nLev, 64, 48, sr.data(), r.data.data(), zones), 65535 / e);
}

TEST(Co1Precalculate, OneCompressionWithinEightUnitsOfTheFloatRule) {
    using namespace lv_tonemap_internal;
    const struct {
        float s0, s1, a, b;
    } params[] = {{50, 0, 0, 0}, {10, -2, 0, 0}, {80, 4, 1, 0.5f}, {-50, 0, 0, 0}, {200, 0, 0, 0}};
    for (const auto& pp : params) {
        std::vector<float> s = record();
        s[0] = pp.s0;
        s[1] = pp.s1;
        const CoZoneParams p = co_zone_params(s.data(), pp.a, pp.b);
        for (float x : {-20000.0f, -3.5f, 0.0f, 12345.6f, 32000.0f}) {
            const Co1Band b = co1_band(p, x);
            // The band is moved onto the 16-bit scale, so the float window is [x - B, x + B] in
            // the same units as v.
            const float B = p.band * 5913.0f;
            for (int v = -32767; v <= 32767; v += 97) {
                const float f = co_compress(float(v), x - B, B + x, p.slope, 1.0f - p.slope);
                const int16_t q = co1_compress(int16_t(v), b);
                // The float result is clamped to ±32767 before comparison, since the 16-bit form
                // cannot go beyond that range.
                EXPECT_LE(std::fabs(double(q) - std::clamp(double(f), -32767.0, 32767.0)), 8.0)
                    << "v " << v << " x " << x << " s0 " << pp.s0;
            }
        }
    }
}

TEST(Co1Precalculate, ZoneMapsWithinTheStatedBoundOfTheFloatMaps) {
    const Image8 im = interior(48, 40);
    const std::vector<int16_t> base = log16(im);
    const int w = im.w, h = im.h;
    const int nLev = co_level_count(w, h) + 1;
    const size_t len = size_t(pyram_len2(w, h));
    std::vector<float> baseF(base.size());
    for (size_t i = 0; i < base.size(); ++i)
        baseF[i] = float(base[i]) / 5913.0f;
    std::vector<int64_t> off(size_t(nLev) + 1);
    std::vector<int> ws(off.size()), hs(off.size());
    co_level_layout(w, h, nLev + 1, off.data(), ws.data(), hs.data());
    for (float zone16 : {-20000.0f, 0.0f, 15000.0f}) {
        const std::vector<float> s = record();
        // Both forms write 16-bit maps; only their working arithmetic and scratch differ.
        std::vector<int16_t> scratch(len), map(len, 0), mapF(len, 0);
        std::vector<float> scratchF(len);
        // Success is reported as the level count nLev.
        ASSERT_EQ(co1_precalculate(w, h, nLev, s.data(), 1, scratch.data(), zone16, base.data(),
                                   map.data()),
                  nLev);
        // The zone is divided by 5913 for the float form, matching its baseF input.
        co_precalculate(w, h, nLev, s.data(), 1, scratchF.data(), zone16 / 5913.0f, baseF.data(),
                        mapF.data());
        // E_0 = 8; each reduction adds 3 + 0.001 x its level's largest magnitude
        std::vector<double> E(size_t(nLev) + 1);
        E[0] = 8.0;
        for (int j = 0; j < nLev; ++j) {
            // The bound is built from the levels that the fixed-point run left in scratch.
            const auto lvl = scratch.begin() + off[j];
            double m = 0;
            for (auto it = lvl; it != lvl + int64_t(ws[j]) * hs[j]; ++it)
                m = std::max(m, std::fabs(double(*it)));
            E[size_t(j) + 1] = E[size_t(j)] + 3.0 + 0.001 * m;
        }
        for (int j = 0; j < nLev; ++j) {
            // Each map level combines its own level and the next coarser one, so the errors of
            // both add up, plus 2 units.
            const double bound = E[size_t(j)] + E[size_t(j) + 1] + 2.0;
            double worst = 0;
            for (int64_t p = 0; p < int64_t(ws[j]) * hs[j]; ++p)
                worst = std::max(worst, std::fabs(double(map[size_t(off[j] + p)]) -
                                                  double(mapF[size_t(off[j] + p)])));
            EXPECT_LE(worst, bound) << "zone " << zone16 << " level " << j;
        }
    }
}

TEST(Co1Precalculate, BandFarBeyondTheIntegerRangeRunsClean) {
    const Image8 im = ramp(20, 12);
    const std::vector<int16_t> base = log16(im);
    const size_t len = size_t(pyram_len2(20, 12));
    // Slot 1 at ±1e30 pushes the band far outside the 16-bit range; the test only requires a
    // positive return for each lighting value.
    for (float slot1 : {1e30f, -1e30f}) {
        for (float lighting : {0.0f, 30.0f}) {
            std::vector<float> s = record();
            s[1] = slot1;
            s[2] = lighting;
            std::vector<int16_t> scratch(len), map(len, 0);
            EXPECT_GT(co1_precalculate(20, 12, co_level_count(20, 12) + 1, s.data(), 1,
                                       scratch.data(), 0.0f, base.data(), map.data()),
                      0);
        }
    }
}

}  // namespace
