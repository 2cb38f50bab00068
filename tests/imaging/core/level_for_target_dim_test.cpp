/*
 * Checks levelForTargetDim against a table of sizes and target lengths. Each case checks the
 * halving level it returns and the width and height it writes back, with odd sides rounded up.
 */
#include "imaging/core/core.h"

#include <gtest/gtest.h>

namespace {

TEST(ResamplingLevel, StopsOneHalvingShortOfTheTargetOrTwoWhenNearer) {
    struct Case {
        const char* name;
        int target, w, h, level, outW, outH;
    };
    const Case cases[] = {
        {"first halving nearer below: stays", 1024, 2000, 1500, 0, 2000, 1500},
        {"1250 is nearer than 625: one halving", 1024, 5000, 3000, 1, 2500, 1500},
        {"target at least the long side", 1024, 1024, 700, 0, 1024, 700},
        {"portrait uses the height", 1024, 3000, 5000, 1, 1500, 2500},
        {"odd sides round up", 100, 801, 601, 2, 201, 151},
        {"sides below 4 do not halve; the size stays", 1, 3, 3, 1, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 makes a case fail if the function leaves either output unwritten.
        int w = -1, h = -1;
        EXPECT_EQ(levelForTargetDim(c.target, c.w, c.h, &w, &h), c.level);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
}

}  // namespace
