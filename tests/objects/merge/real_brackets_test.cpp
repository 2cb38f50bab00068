// Ghost removal and the merge on the real brackets of the sample files (moving_horse: a white
// head moving in hard sun, no EXIF; street_foliage: trees in the wind, EXIF exposure times), as
// the merge object merges them for a job, plainly and at the five strengths of the merge options.
// Made scenes lack what real photos hold (texture, noise, clipping, wind); these hold what the
// photographer sees: nothing changes where nothing moved, and no merge adds lone specks that no
// photo shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "platform/alerts.h"
#include "tests/support/real_bracket.h"
#include "tests/support/testdata.h"

namespace {

struct RealSet {
    const char* name;
    const char* folder;
    std::vector<float> times;  // the EXIF exposure times in name order, empty for none
};

const RealSet kSets[] = {
    {"moving_horse", "brackets/moving_horse", {}},
    {"street_foliage",
     "brackets/street_foliage",
     {1.0f / 256, 1.0f / 64, 1.0f / 16, 1.0f / 4, 1.0f}},
};

// Named by its folder in the tests' names.
void PrintTo(const RealSet& set, std::ostream* os) {
    *os << set.name;
}

constexpr int kStrengths[] = {112, 88, 70, 62, 55};  // "Very Mild" to "Very Strong"
constexpr int kReach = 64;  // pixels from every mask beyond which nothing may change
// Lone specks (1.5 times above or below all eight neighbours) that no photo shows there: at most
// this share of the plain merge's pixels, and of the masked pixels for what ghost removal adds
// beyond the plain merge's. A bound a photo's clipping set where the others disagree (a moving
// white head) leaves dotted outlines over twice these; the photos' own noise stays under them.
constexpr double kPlainSpecks = 0.35e-3;
constexpr double kRemovalSpecks = 2.5e-3;

class RealBrackets : public ::testing::TestWithParam<RealSet> {
  protected:
    void SetUp() override {
        LV_REQUIRE_TESTDATA();
        platform::Alerts::setHandler([this](const platform::AlertRequest& a) {
            alerts.push_back(a.message.toStdString());
            return 0;
        });
        bracket = lvtest::read_real_bracket(lvtest::testdata_file(GetParam().folder).string(),
                                            GetParam().times);
        ASSERT_EQ(bracket.error, "");
        plain = lvtest::merge_real_bracket(bracket, 0);
        ASSERT_FALSE(plain.hdr.isNull()) << plain.code;
        for (int k = 0; k < bracket.count; ++k)
            photos.push_back(lvtest::photo_luminances(bracket, k));
    }
    void TearDown() override {
        platform::Alerts::setHandler(nullptr);
        EXPECT_TRUE(alerts.empty()) << alerts.front();
    }
    size_t pixels() const { return size_t(bracket.width) * size_t(bracket.height); }

    lvtest::RealBracket bracket;
    lvtest::RealMerge plain;
    std::vector<std::vector<float>> photos;
    std::vector<std::string> alerts;
};

TEST_P(RealBrackets, RealDataGhostRemovalLeavesWhatDoesNotMoveAsThePlainMerge) {
    for (int strength : kStrengths) {
        SCOPED_TRACE(strength);
        const lvtest::RealMerge m = lvtest::merge_real_bracket(bracket, strength);
        ASSERT_FALSE(m.hdr.isNull()) << m.code;
        const std::vector<uint8_t> far =
            lvtest::far_from_mask(m.mask, bracket.width, bracket.height, kReach);
        size_t still = 0, changed = 0;
        for (size_t i = 0; i < pixels(); ++i) {
            if (!far[i]) continue;
            ++still;
            const float a = lvtest::rgbe_luminance(plain.hdr, bracket.width, i);
            const float b = lvtest::rgbe_luminance(m.hdr, bracket.width, i);
            changed += std::fabs(a - b) > 0.01f * std::max(a, b);
        }
        EXPECT_EQ(changed, 0u) << "of " << still << " pixels " << kReach
                               << " pixels or more from every mask";
    }
}

TEST_P(RealBrackets, RealDataMergesAddNoLoneSpecksThatNoPhotoShows) {
    const size_t plainSpecks =
        lvtest::lone_specks(lvtest::merged_luminances(plain.hdr, bracket.width, bracket.height),
                            bracket.width, bracket.height, 1.5f, photos);
    EXPECT_LE(double(plainSpecks), kPlainSpecks * double(pixels()));
    std::vector<std::vector<float>> seen = photos;
    seen.push_back(lvtest::merged_luminances(plain.hdr, bracket.width, bracket.height));
    for (int strength : kStrengths) {
        SCOPED_TRACE(strength);
        const lvtest::RealMerge m = lvtest::merge_real_bracket(bracket, strength);
        ASSERT_FALSE(m.hdr.isNull()) << m.code;
        const size_t masked = size_t(std::count(m.mask.begin(), m.mask.end(), uint8_t(1)));
        const size_t added =
            lvtest::lone_specks(lvtest::merged_luminances(m.hdr, bracket.width, bracket.height),
                                bracket.width, bracket.height, 1.5f, seen);
        EXPECT_LE(double(added), kRemovalSpecks * double(masked)) << masked << " masked";
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, RealBrackets, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
