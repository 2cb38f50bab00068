/*
 * Checks that ResponseCodec agrees with the curve functions it tabulates, for the sRGB, 2.2-power
 * and log-table responses at 8 and 16 bits. The first test round-trips every code through the
 * codec and through the curves, then compares the tabulated encoder with rounding the curve at
 * clipped and random exposures. The second test makes sure that bad table sizes, unsorted or
 * out-of-range entries, and bit depths other than 8 or 16 throw std::invalid_argument.
 */
#include "tests/support/response.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

TEST(CameraResponse, ForwardAndInverseRoundTripEveryCode) {
    struct Case {
        lvtest::CameraResponse response;
        int bits;
    };
    // Both tables run at both depths, so a 256-entry table also serves 65536 codes by
    // interpolating between entries, and a 65536-entry table serves 256 codes.
    const lvtest::CameraResponse table256 = lvtest::CameraResponse::log_table(256);
    const lvtest::CameraResponse table65536 = lvtest::CameraResponse::log_table(65536);
    const std::vector<Case> cases{
        {lvtest::CameraResponse::srgb(), 8},
        {lvtest::CameraResponse::srgb(), 16},
        {lvtest::CameraResponse::gamma22(), 8},
        {lvtest::CameraResponse::gamma22(), 16},
        {table256, 8},
        {table256, 16},
        {table65536, 8},
        {table65536, 16},
    };
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> exposure(0.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lvtest::response_name(c.response)) + ", " +
                     std::to_string(c.bits) + " bits");
        const lvtest::ResponseCodec codec(c.response, c.bits);
        const uint32_t m = codec.max_code();
        int bad = 0;
        // Each code must pass three checks: forward(inverse) rounds back to it, encode(decode)
        // returns it, and decode matches the inverse exactly, because the codec builds decode_
        // from that same call. Reporting stops after five bad codes per case.
        for (uint32_t code = 0; code <= m && bad < 5; ++code) {
            const double linear = lvtest::response_inverse(c.response, code / double(m));
            const uint32_t back = static_cast<uint32_t>(
                std::lround(lvtest::response_forward(c.response, linear) * m));
            if (back != code || codec.encode(codec.decode(code)) != code ||
                codec.decode(code) != linear) {
                ADD_FAILURE() << "code " << code << " came back as " << back << " / "
                              << codec.encode(codec.decode(code));
                ++bad;
            }
        }
        EXPECT_EQ(codec.decode(0), lvtest::response_inverse(c.response, 0.0));
        // The tabulated encoder agrees with rounding the curve itself, clipping included.
        for (double x : {-0.5, 0.0, 1.0, 2.0}) {
            EXPECT_EQ(codec.encode(x), std::lround(lvtest::response_forward(c.response, x) * m))
                << x;
        }
        for (int k = 0; k < 2000; ++k) {
            // Raising a uniform draw to the fourth power crowds the samples toward 0: draws below
            // 0.25 give exposures below 0.0039, where codes lie closest together.
            const double x =
                std::pow(exposure(rng), 4.0);  // many dark exposures, where codes crowd
            ASSERT_EQ(codec.encode(x), std::lround(lvtest::response_forward(c.response, x) * m))
                << x;
        }
    }
}

TEST(CameraResponse, RejectsBadTables) {
    const std::vector<double> good = lvtest::CameraResponse::log_table(256).table;
    std::vector<double> flat = good, above = good;
    // These break strict increase and the 0..1 range. Entry 255 still meets the size rule.
    flat[100] = flat[99];
    above[255] = 1.5;
    EXPECT_THROW(
        lvtest::CameraResponse::from_table(std::vector<double>(good.begin(), good.begin() + 100)),
        std::invalid_argument);
    // With 300 entries, log_table passes its own check of at least 2 entries, but from_table
    // rejects the size.
    EXPECT_THROW(lvtest::CameraResponse::log_table(300), std::invalid_argument);
    EXPECT_THROW(lvtest::CameraResponse::from_table(flat), std::invalid_argument);
    EXPECT_THROW(lvtest::CameraResponse::from_table(above), std::invalid_argument);
    EXPECT_THROW(lvtest::ResponseCodec(lvtest::CameraResponse::srgb(), 12), std::invalid_argument);
    // Building the record directly skips from_table, so here the rejection must come from the
    // codec's constructor, which checks Table curves again.
    const lvtest::CameraResponse unchecked{lvtest::ResponseCurve::Table, flat};
    EXPECT_THROW(lvtest::ResponseCodec(unchecked, 8), std::invalid_argument);
}
