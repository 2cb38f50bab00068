/*
 * Tests two ICC profile readers on profiles made by lvtest::build_icc. trc_from_profile finds the
 * rTRC tag, stores its gamma and returns a position. get_profile_name copies a name from the
 * description into a 32-byte buffer and returns its length. Cases cover one-entry curves, tables
 * and parametric curves that fall back to 2.2, stated lengths that disagree with the buffer, curve
 * offsets outside the profile, known and unknown names, and texts or profiles cut short.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/fileio/fileio.h"
#include "tests/support/file_builders.h"

using lvtest::Bytes;
using lvtest::IccCurve;
using lvtest::IccSpec;

namespace {

TEST(TrcFromProfile, GammaOfTheFirstCurve) {
    struct Case {
        const char* name;
        IccCurve curve;
        float expected;
    };
    IccCurve gamma_18;
    // A one-entry curve holds gamma as 8.8 fixed point. 0x01CD is 461, and 461 / 256 = 1.80078125.
    // 0x0233 is 563, giving 2.19921875.
    gamma_18.gamma = 0x01CD;
    IccCurve gamma_22;
    gamma_22.gamma = 0x0233;
    IccCurve table;
    table.kind = IccCurve::Kind::Table;
    IccCurve para;
    para.kind = IccCurve::Kind::Parametric;
    // Table and parametric curves give no gamma of their own, so both leave the 2.2 default.
    const Case cases[] = {{"one entry 0x01CD", gamma_18, 1.80078125f},
                          {"one entry 0x0233", gamma_22, 2.19921875f},
                          {"table", table, 2.2f},
                          {"parametric", para, 2.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IccSpec spec;
        spec.curve = c.curve;
        const Bytes icc = lvtest::build_icc(spec);
        float gamma = 0;
        const int r = trc_from_profile(icc.data(), icc.size(), &gamma);
        EXPECT_EQ(gamma, c.expected);
        // The result is one past the place of the rTRC signature in the tag table.
        ASSERT_GT(r, 0);
        EXPECT_EQ(std::memcmp(icc.data() + r - 1, "rTRC", 4), 0);
    }
}

// A stated length of 1000 that differs from the buffer size gives -1. So do a 3-byte buffer and a
// null pointer. Each of them leaves the gamma as it was.
TEST(TrcFromProfile, LengthMismatchLeavesTheGamma) {
    IccSpec spec;
    spec.stated_length = 1000;
    const Bytes icc = lvtest::build_icc(spec);
    float gamma = 7.0f;
    EXPECT_EQ(trc_from_profile(icc.data(), icc.size(), &gamma), -1);
    EXPECT_EQ(gamma, 7.0f);
    EXPECT_EQ(trc_from_profile(icc.data(), 3, &gamma), -1);
    EXPECT_EQ(trc_from_profile(nullptr, 0, &gamma), -1);
    EXPECT_EQ(gamma, 7.0f);
}

TEST(TrcFromProfile, CurvesOutsideTheProfileGiveTheDefault) {
    const Bytes plain = lvtest::build_icc();
    // The offsets put the curve at the profile's very end, 13 bytes before it, and near the top of
    // the 32-bit and 31-bit ranges, where adding a size to the offset can overflow. Each case must
    // still succeed and give the default.
    for (uint32_t offset :
         {uint32_t(plain.size()), uint32_t(plain.size() - 13), 0xFFFFFFF0u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(offset);
        IccSpec spec;
        spec.curve.gamma = 0x01CD;
        spec.trc_offset = offset;
        // Exact-size heap copy so that the sanitizer sees any read beyond it.
        const Bytes icc = lvtest::build_icc(spec);
        std::vector<uint8_t> exact(icc);
        float gamma = 0;
        EXPECT_GT(trc_from_profile(exact.data(), exact.size(), &gamma), 0);
        EXPECT_EQ(gamma, 2.2f);
    }
}

TEST(TrcFromProfile, NoCurveGivesTheDefaultAndThePositionsScanned) {
    IccSpec spec;
    spec.color_space = "GRAY";  // kTRC only
    const Bytes icc = lvtest::build_icc(spec);
    float gamma = 0;
    // With no rTRC tag the whole tag table is scanned. The result is the profile size minus 12 and
    // the gamma is the default.
    EXPECT_EQ(trc_from_profile(icc.data(), icc.size(), &gamma), int(icc.size()) - 12);
    EXPECT_EQ(gamma, 2.2f);
}

TEST(GetProfileName, FindsKnownNamesInTheDescription) {
    struct Case {
        std::optional<std::string> description;
        int expected;
        std::string name;
    };
    // A known name is found anywhere in the description, even inside other words, and its length
    // is returned. Any other text is copied up to 32 bytes and 32 is returned. No description
    // gives -1.
    const Case cases[] = {
        {"sRGB IEC61966-2.1", 4, "sRGB"},
        {"Adobe RGB (1998)", 9, "Adobe RGB"},
        {"ProPhoto RGB", 12, "ProPhoto RGB"},
        {"My ProPhoto RGB variant", 12, "ProPhoto RGB"},
        {"Generic RGB Profile", 32, "Generic RGB Profile"},
        {"A description that is longer than thirty-two bytes", 32,
         "A description that is longer tha"},
        {std::nullopt, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description.value_or("(none)"));
        IccSpec spec;
        spec.description = c.description;
        const Bytes icc = lvtest::build_icc(spec);
        char name[32];
        EXPECT_EQ(get_profile_name(icc.size(), icc.data(), name), c.expected);
        // When 32 bytes are copied the buffer holds no terminator, hence strnlen.
        EXPECT_EQ(std::string(name, strnlen(name, 32)), c.name.substr(0, 32));
    }
}

TEST(GetProfileName, TextLengthIsBoundedByTheProfile) {
    IccSpec spec;
    spec.description = "Generic RGB Profile";
    Bytes icc = lvtest::build_icc(spec);
    // Cut the profile a few bytes into the text and claim 255 characters.
    const uint8_t element[8] = {'d', 'e', 's', 'c', 0, 0, 0, 0};
    // desc is where the text description element starts. Its 4-byte big-endian character count
    // ends at desc + 11, so that byte is its low byte.
    const size_t desc =
        size_t(std::search(icc.begin(), icc.end(), element, element + 8) - icc.begin());
    ASSERT_LT(desc, icc.size());
    icc[desc + 11] = 255;
    // Keeps the 12-byte element header and 7 text bytes. Only "Generic" is left, though the count
    // claims 255.
    std::vector<uint8_t> cut(icc.begin(), icc.begin() + long(desc + 12 + 7));
    char name[32];
    EXPECT_EQ(get_profile_name(cut.size(), cut.data(), name), 32);
    EXPECT_EQ(std::string(name, strnlen(name, 32)), "Generic");
}

TEST(GetProfileName, TooShortProfilesHaveNoName) {
    const Bytes icc = lvtest::build_icc();
    char name[32];
    // Profiles cut to 0, 10 and 48 bytes all give -1.
    for (size_t n : {size_t(0), size_t(10), size_t(48)}) {
        std::vector<uint8_t> cut(icc.begin(), icc.begin() + long(n));
        EXPECT_EQ(get_profile_name(cut.size(), cut.data(), name), -1);
    }
}

}  // namespace
