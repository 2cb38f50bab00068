// The fixed-point level processing against co_process_level fed the same values.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "co1_support.h"

namespace {

using namespace co1test;

// Slot 0 is set to 50; the other slots stay zero except slot 11.
std::vector<float> record() {
    std::vector<float> s(60, 0.0f);
    s[0] = 50;
    s[11] = 32767.0f / 5913.0f;  // float details = map / 5913: the 16-bit scale
    return s;
}

TEST(Co1ProcessLevel, ZoneBranchWithinOneUnitOfTheFloatForm) {
    const Image8 im = interior(48, 40);
    const Pyr16 p = pyramid16(log16(im), im.w, im.h);
    const int64_t P = pyram_len2(im.w, im.h);
    // three zones over the level's range, maps of varied values
    const float zones[3] = {-30000.0f, -5000.0f, 20000.0f};
    // The 16-bit scale is 5913 times the float scale, so the float zones are the same thresholds
    // divided by 5913.
    const float zonesF[3] = {zones[0] / 5913.0f, zones[1] / 5913.0f, zones[2] / 5913.0f};
    std::vector<int16_t> maps(size_t(3 * P));
    for (size_t i = 0; i < maps.size(); ++i)
        maps[i] = int16_t(int(i * 7919 % 60001) - 30000);
    // The three zone maps lie back to back, each one pyramid length P long.
    const int64_t offsets[3] = {0, P, 2 * P};
    const std::vector<float> s = record();
    for (int k : {0, 1, 2}) {
        const int wk = p.ws[size_t(k)], hk = p.hs[size_t(k)];
        const int16_t* level = p.data.data() + p.off[size_t(k)];
        std::vector<float> levelF(level, level + int64_t(wk) * hk);
        for (float& v : levelF)
            v /= 5913.0f;
        std::vector<int16_t> detail(size_t(wk) * hk, 0), scratch(static_cast<size_t>(P));
        std::vector<float> detailF(detail.size(), 0.0f), scratchF(static_cast<size_t>(P));
        std::vector<float> baseF(p.data.begin(), p.data.begin() + 48 * 40);
        co1_process_level(48, 40, wk, hk, k, s.data(), 3, zones, offsets, maps.data(), 1,
                          scratch.data(), p.data.data(), p.off[size_t(k)], level, detail.data());
        co_process_level(48, 40, wk, hk, k, s.data(), 3, zonesF, offsets, maps.data(), 1,
                         scratchF.data(), baseF.data(), p.off[size_t(k)], levelF.data(),
                         detailF.data());
        int inZones = 0;
        for (size_t i = 0; i < detail.size(); ++i) {
            // Only pixels whose level value lies inside the zone span are compared; the inZones
            // check makes sure this filter still leaves some.
            if (!(float(level[i]) >= zones[0] && float(level[i]) <= zones[2])) continue;
            ++inZones;
            // The float detail is scaled by 5913 back onto the 16-bit scale before it is compared.
            EXPECT_LE(std::fabs(double(detail[i]) - 5913.0 * double(detailF[i])), 1.0)
                << "level " << k << " pixel " << i;
        }
        EXPECT_GT(inZones, 0);
    }
}

TEST(Co1ProcessLevel, DirectBranchWithinTheZoneMapBoundOfItsLevel) {
    const Image8 im = interior(40, 32);
    const std::vector<int16_t> base = log16(im);
    const Pyr16 p = pyramid16(base, im.w, im.h);
    const int64_t P = pyram_len2(im.w, im.h);
    std::vector<float> baseF(base.size());
    for (size_t i = 0; i < base.size(); ++i)
        baseF[i] = float(base[i]) / 5913.0f;
    const std::vector<float> s = record();
    // E_0 = 8 and each reduction adds 3 + 0.001 x its level's largest magnitude, the same
    // per-reduction bound the down-sampling test checks.
    std::vector<double> E{8.0};
    for (int k = 0; k < 3; ++k)
        E.push_back(E.back() + 3.0 + 0.001 * level_max(p, k));
    for (int k : {0, 1}) {
        const int wk = p.ws[size_t(k)], hk = p.hs[size_t(k)];
        const int16_t* level = p.data.data() + p.off[size_t(k)];
        std::vector<float> levelF(level, level + int64_t(wk) * hk);
        for (float& v : levelF)
            v /= 5913.0f;
        std::vector<int16_t> detail(size_t(wk) * hk, 0), scratch(static_cast<size_t>(P));
        std::vector<float> detailF(detail.size(), 0.0f), scratchF(static_cast<size_t>(P));
        // The single-thread result is kept as the reference; the 3-thread run must match it value
        // for value.
        for (int threads : {1, 3}) {
            std::vector<int16_t> d(detail);
            // With zero zones and null zone pointers, the direct branch is taken.
            co1_process_level(40, 32, wk, hk, k, s.data(), 0, nullptr, nullptr, nullptr, threads,
                              scratch.data(), base.data(), p.off[size_t(k)], level, d.data());
            if (threads == 1)
                detail = d;
            else
                EXPECT_EQ(d, detail) << "threads give the same values";
        }
        co_process_level(40, 32, wk, hk, k, s.data(), 0, nullptr, nullptr, nullptr, 1,
                         scratchF.data(), baseF.data(), p.off[size_t(k)], levelF.data(),
                         detailF.data());
        // A detail value mixes level k and the next coarser level, so the errors of both levels
        // add up, plus 2 units.
        const double bound = E[size_t(k)] + E[size_t(k) + 1] + 2.0;
        double worst = 0;
        for (size_t i = 0; i < detail.size(); ++i)
            worst = std::max(worst, std::fabs(double(detail[i]) - 5913.0 * double(detailF[i])));
        EXPECT_LE(worst, bound) << "level " << k;
    }
}

}  // namespace
