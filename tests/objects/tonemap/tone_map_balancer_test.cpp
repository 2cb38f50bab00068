// The Tone Balancer run of ToneMap: the result's size, the engine's refusals as null, and
// allocation failures over a whole run.
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/tonemap/tone_map.h"
#include "tests/support/qt_records.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"

namespace {

// The Tone Balancer's default method settings, as the record bytes setTMParam4 takes.
QByteArray defaults() {
    return lvtest::record_bytes(lvtest::method_defaults(kMethodToneBalancer));
}

QByteArray scene(int w, int h) {
    return lvtest::qbytes(lvtest::make_scene_rgbe(w, h));
}

}  // namespace

// A 30 × 20 source checks the output size against the output depth and samples per pixel. It also
// checks which layouts the engine refuses with a null result.
TEST(ToneMapBalancer, ResultSizeAndRefusals) {
    const QByteArray src = scene(30, 20);
    const struct {
        const char* name;
        int spp, bpsOut, rowOut;
        qsizetype bytes;  // 0: null
    } cases[] = {
        {"8-bit", 3, 8, 0, 30 * 20 * 3},
        {"16-bit, rowOut ignored", 3, 16, 500, 30 * 20 * 3 * 2},
        {"spp 1: rows would overrun", 1, 8, 30, 0},
        {"12-bit output", 3, 12, 0, 0},
    };
    for (const auto& c : cases) {
        ToneMap tm;
        tm.setTMParam4(defaults());
        // The dims record takes width, height, samples per pixel, 32 input bits, output bits and
        // output row length.
        tm.setImageDimsFrom(lvtest::dims_record(30, 20, c.spp, 32, c.bpsOut, c.rowOut));
        tm.setDocType(0);
        const QByteArray out = tm.balancerTonemapped(false, src);
        if (c.bytes == 0) {
            EXPECT_TRUE(out.isNull()) << c.name;
        } else {
            EXPECT_EQ(out.size(), c.bytes) << c.name;
        }
    }
    ToneMap tm;
    tm.setImageDimsFrom(lvtest::dims_record(30, 20, 3, 32, 8, 0));
    // An empty source and one cut to its first 100 bytes are both refused as null.
    EXPECT_TRUE(tm.balancerTonemapped(false, QByteArray()).isNull());
    EXPECT_TRUE(tm.balancerTonemapped(false, src.left(100)).isNull());
    // A record never set renders with 60 zeros.
    EXPECT_EQ(tm.balancerTonemapped(false, src).size(), 30 * 20 * 3);
}

// The injected failure moves through allocations 1 to 39. Each run must give either null or a full
// 40 × 30 × 3 = 3600-byte image, never a partial one. At least one run must fail, and the run with
// k = 39 must finish.
TEST(ToneMapBalancer, EveryFailedAllocationGivesNullOrAnImage) {
    const QByteArray src = scene(40, 30);
    bool sawNull = false;
    QByteArray last;
    for (int k = 1; k < 40; ++k) {
        ToneMap tm;
        tm.setTMParam4(defaults());
        tm.setImageDimsFrom(lvtest::dims_record(40, 30, 3, 32, 8, 0));
        ScopedWorkAllocFailure fail(k);
        last = tm.balancerTonemapped(true, src);
        sawNull = sawNull || last.isNull();
        if (!last.isNull()) {
            EXPECT_EQ(last.size(), 40 * 30 * 3);
        }
    }
    EXPECT_TRUE(sawNull);
    EXPECT_FALSE(last.isNull());
}
