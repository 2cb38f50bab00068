/*
 * Checks calc_courbe, which returns a camera response's power times 1000 (2200 for 2.2), using
 * photos stacked one after another. estimate renders a 200 x 150 bracket through a chosen response
 * and passes the exposures as linear factors. The other tests cover the 2200 default, -1 when
 * nothing is usable, and -2 for bad arguments.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/merge/merge.h"
#include "tests/support/bracket.h"

namespace {

int estimate(const lvtest::CameraResponse& response, std::vector<double> evs, int bits = 8) {
    lvtest::BracketOptions o;
    o.evs = evs;
    o.response = response;
    o.bits = bits;
    const lvtest::Bracket b = lvtest::make_bracket(200, 150, o);
    std::vector<float> ev;
    for (double e : evs)
        ev.push_back(float(std::exp2(e)));
    // The 3 is the channel count; each depth has its own stacking helper.
    if (bits == 8)
        return calc_courbe(int(evs.size()), 200, 150, 8, 3, ev.data(),
                           lvtest::stacked_photos8(b).data());
    return calc_courbe(int(evs.size()), 200, 150, 16, 3, ev.data(),
                       lvtest::stacked_photos16(b).data());
}

// Entries (i / 255)^gamma, testing a tabulated response besides gamma22.
lvtest::CameraResponse power_table(double gamma) {
    std::vector<double> t(256);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = std::pow(double(i) / 255.0, gamma);
    return lvtest::CameraResponse::from_table(t);
}

}  // namespace

TEST(CalcCourbe, EstimatesThePowerOfTheResponse) {
    struct Case {
        const char* name;
        lvtest::CameraResponse response;
        int bits;
        int want;
    };
    const Case cases[] = {
        {"power 2.2, 8 bits", lvtest::CameraResponse::gamma22(), 8, 2200},
        {"power 2.2, 16 bits", lvtest::CameraResponse::gamma22(), 16, 2200},
        {"power 1.8 table", power_table(1.8), 8, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Within 100 of gamma * 1000, for steps of 2 and of 1 EV.
        EXPECT_NEAR(estimate(c.response, {-2, 0, 2}, c.bits), c.want, 100);
        EXPECT_NEAR(estimate(c.response, {-1, 0, 1}, c.bits), c.want, 100);
    }
}

TEST(CalcCourbe, FallbacksAndBadInput) {
    std::vector<uint8_t> black(2 * 20 * 10 * 3, 0);
    std::vector<uint8_t> grey(2 * 20 * 10 * 3, 128);
    const float ev[2] = {1.0f, 2.0f};
    EXPECT_EQ(calc_courbe(1, 20, 10, 8, 3, ev, grey.data()), 2200);  // one photo
    EXPECT_EQ(calc_courbe(2, 20, 10, 8, 3, ev, black.data()), -1);   // nothing usable
    EXPECT_EQ(calc_courbe(2, 20, 0, 8, 3, ev, grey.data()), -1);     // no rows
    EXPECT_EQ(calc_courbe(2, 20, 10, 12, 3, ev, grey.data()), -2);
    EXPECT_EQ(calc_courbe(2, 20, 10, 8, 3, nullptr, grey.data()), -2);
}

// Photos of equal mean brightness each take their place in the order: no pair reads an
// unset entry (under ASan), and equal photos give no gamma, hence the default.
TEST(CalcCourbe, EqualMeansRunClean) {
    std::vector<uint8_t> stack(3 * 30 * 20 * 3);
    // Sample i belongs to pixel i / 3, so a pixel's channels are equal. Each photo of 600 pixels
    // starts at a multiple of 50, so all photos are identical.
    for (size_t i = 0; i < stack.size(); ++i)
        stack[i] = uint8_t(80 + (i / 3) % 50);
    const float ev[3] = {1.0f, 2.0f, 4.0f};
    EXPECT_EQ(calc_courbe(3, 30, 20, 8, 3, ev, stack.data()), 2200);
    EXPECT_EQ(calc_courbe(2, 30, 20, 8, 3, ev, stack.data()), 2200);
}
