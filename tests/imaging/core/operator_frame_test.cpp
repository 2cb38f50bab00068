#include "imaging/core/core.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(OperatorFrame, RecordDefaults) {
    DimParams dim;
    std::memset(&dim, 0x5a, sizeof dim);
    init_dim_param(&dim);
    EXPECT_EQ(dim.width, 0);
    EXPECT_EQ(dim.height, 0);
    EXPECT_EQ(dim.spp, 3);
    EXPECT_EQ(dim.bpsIn, 8);
    EXPECT_EQ(dim.bpsOut, 8);
    EXPECT_EQ(dim.rowIn | dim.rowOut | dim.bgrOrder | dim.layout1 | dim.layout2, 0);

    OptimParams optim;
    std::memset(&optim, 0x5a, sizeof optim);
    init_optim_param(&optim);
    EXPECT_EQ(optim.nbProc | optim.tempFileMode | optim.runMode, 0);
    for (char* p : {optim.sourceFile, optim.tempPath1, optim.tempPath2, optim.tempPath3,
                    optim.tempPath4, optim.tempPath5, optim.tempPath6})
        EXPECT_EQ(p, nullptr);
}

namespace {
float g_seen = -1;
void keep_going(int32_t* stop, float fraction) {
    g_seen = fraction;
    (void)stop;
}
void ask_to_stop(int32_t* stop, float) {
    *stop = 1;
}
}  // namespace

TEST(Progress, NullCallbackGoesOnAndAStopRequestGivesZero) {
    EXPECT_EQ(progress(nullptr, 0.5f), 1);
    EXPECT_EQ(progress(keep_going, 0.25f), 1);
    EXPECT_EQ(g_seen, 0.25f);
    EXPECT_EQ(progress(ask_to_stop, 0.5f), 0);
}
