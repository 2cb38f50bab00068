/*
 * Checks how alignment_tile_grid lays a grid of 1024-pixel tiles over a frame and splits a cap
 * into a per-tile budget. A table of frame sizes gives the expected columns, rows, budget and tile
 * positions, and two calls with a zero side check the error result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ImagingLibs/reglib/reglib.h"

namespace {

// Each case sets the frame size (w, h) and the cap, then the expected grid. A width of 2048 + n
// leaves an n-pixel strip after two whole tiles. The last case expects 625 / (3 x 2 whole tiles) =
// 104, so the fourth column and third row made by the 300-pixel strips do not count toward the
// budget.
TEST(FeatureAlignmentTileGrid, LayoutTable) {
    struct Case {
        const char* name;
        int w, h, cap;
        int nx, ny, budget;
        std::vector<int> xs;  // x of the tiles of the first row
        int y0;               // y of the first tile
    };
    const Case cases[] = {
        {"narrower than a tile: one column", 900, 700, 100, 1, 1, 100, {0}, 0},
        {"leftover 200: no extra column, grid centred",
         2048 + 200,
         1024,
         100,
         2,
         1,
         50,
         {100, 1124},
         0},
        {"leftover 300: an extra column, not moved",
         2048 + 300,
         1024,
         100,
         3,
         1,
         50,
         {0, 1024, 2048},
         0},
        {"leftover 10: too little to centre", 2048 + 10, 1024, 100, 2, 1, 50, {0, 1024}, 0},
        {"leftover row strip: the grid moves down by all of it",
         1024,
         2048 + 200,
         100,
         1,
         2,
         50,
         {0},
         200},
        {"budget from the whole tiles only",
         3 * 1024 + 300,
         2 * 1024 + 300,
         625,
         4,
         3,
         104,
         {0, 1024, 2048, 3072},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlignmentTileGrid g;
        ASSERT_EQ(alignment_tile_grid(c.w, c.h, c.cap, &g), 0);
        EXPECT_EQ(g.nx, c.nx);
        EXPECT_EQ(g.ny, c.ny);
        EXPECT_EQ(g.budget, c.budget);
        // The grid stores one x and one y per tile, nx * ny entries in all, with the first nx
        // entries being the first row.
        ASSERT_EQ(g.x.size(), size_t(c.nx * c.ny));
        EXPECT_EQ(std::vector<int>(g.x.begin(), g.x.begin() + c.nx), c.xs);
        EXPECT_EQ(g.y[0], c.y0);
        // Rows are tileH apart, so the last tile's y follows from y0 and the row count.
        EXPECT_EQ(g.y.back(), c.y0 + (c.ny - 1) * g.tileH);
    }
    AlignmentTileGrid g;
    // A zero width or height is rejected with -1.
    EXPECT_EQ(alignment_tile_grid(0, 10, 100, &g), -1);
    EXPECT_EQ(alignment_tile_grid(10, 0, 100, &g), -1);
}

}  // namespace
