/*
 * Exercises hdr_process, the entry point that checks its arguments, picks an operator by method id
 * and hands it one HdrBranchCall record built from the caller's buffers and settings. Call sizes
 * and owns those buffers per method the way the preset thumbnails pass them. ScopedHdrBranch swaps
 * the operator for a probe (record, fill_work, look_at_work) so tests can read what the dispatcher
 * passed. Other tests run the real operators and compare the bytes against the same steps called
 * directly. Most tests also check that the caller's slot 19 reads 0 after every return.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/core/test_hooks.h"
#include "imaging/fusion/fusion.h"
#include "imaging/tonemap/tonemap.h"
#include "imaging/tonemap/tonemap_internal.h"
#include "tests/support/bracket.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_images.h"
#include "tests/support/rgbe_scene.h"

using namespace lv_tonemap_internal;

namespace {

// 64 x 48 keeps both sides at 10 or more, so the Details Enhancer accepts every Call built from
// these sizes.
constexpr int W = 64, H = 48;

// Built once on first use and shared. Each non-combining Call copies it, so a test can compare
// what an operator saw against it after a run.
const std::vector<uint8_t>& hdr_scene() {
    static const std::vector<uint8_t> s = lvtest::scene_rgbe(W, H);
    return s;
}

// Five 8-bit photos at EV -4 to +4, stacked as one buffer. Fusion Calls take it whole, and other
// tests slice single photos from it.
const std::vector<uint8_t>& bracket8() {
    static const std::vector<uint8_t> b = [] {
        lvtest::BracketOptions o;
        o.evs = {-4, -2, 0, 2, 4};
        return lvtest::stacked_photos8(lvtest::make_bracket(W, H, o));
    }();
    return b;
}

/// Buffers as the preset thumbnails hand them over, for one method id.
struct Call {
    // Method id passed to hdr_process. Tests may overwrite it after construction to reuse another
    // method's buffers.
    int method;
    int threads = 1;
    // Defaults: 32-bit RGBE in, 8-bit out, unpadded rows of W x 3 samples, five photos.
    int bitsIn = 32, bitsOut = 8, rowOut = W * 3, count = 5;
    // Passed in this order as the reuse, keep, stats-given and use-points flags of hdr_process.
    int reuse = 0, keep = 0, statsGiven = 0, usePoints = 0;
    MethodSettings s{};
    LogLumStats stats{};
    std::vector<uint8_t> source, cache, out;
    std::vector<int32_t> list;
    // When false, run passes a null cache even if the constructor sized one.
    bool withCache = true;

    // Sizes are in bytes. With wh = 3072, method 1 gets max(18432, 24576) = 24576 bytes of cache.
    // The default output of wh x 6 = 18432 holds a 16-bit image with unpadded rows.
    explicit Call(int m) : method(m), s(lvtest::method_defaults(m)) {
        const bool fusion = m == 10 || m == 15;
        source = fusion ? bracket8() : hdr_scene();
        if (fusion) bitsIn = 8;
        const size_t wh = size_t(W) * H;
        const size_t pyr = size_t(pyram_len2(W, H));
        size_t cacheBytes = 0, outBytes = wh * 3 * 2;
        // (6 x wh) / 4 x 4 rounds down to a multiple of 4, so the larger of the two sizes wins for
        // method 1.
        if (m == 1) cacheBytes = std::max((6 * wh) / 4 * 4, wh * 4 * 2);
        if (m == 3) cacheBytes = pyr * 4, outBytes = wh * 4 * 2;
        if (m == 4) cacheBytes = wh * 3;
        if (m == 15) cacheBytes = wh * 3 * 2;
        if (fusion) outBytes = pyr * 3 * 2 + wh * 3 * 2;
        cache.assign(cacheBytes, 0);
        out.assign(outBytes, 0);
        // One entry per photo, all -1. run passes it as the list that reaches the operator as
        // indexFixedExpo.
        list.assign(size_t(count), -1);
    }
    // Methods that size no cache (2 and 10) get a null pointer instead of the data of an empty
    // vector.
    int run() {
        return hdr_process(threads, count, W, H, 3, rowOut, bitsIn, bitsOut, method, s.slot,
                           nullptr, &stats, reuse, keep, statsGiven, usePoints,
                           withCache && !cache.empty() ? cache.data() : nullptr, list.data(),
                           nullptr, source.data(), out.data());
    }
    /// The rendered image's bytes.
    std::vector<uint8_t> image() const {
        // Only the rendered rows, padding included. For the defaults this is 48 x 192 x 1 = 9216
        // bytes.
        return {out.begin(), out.begin() + size_t(H) * rowOut * (bitsOut / 8)};
    }
};

// What a probe operator saw on its last call. answer is what the probe returns, and the dispatcher
// passes it back through run.
struct Seen {
    int calls = 0;
    float slot19 = -1, slot9 = -1;
    HdrBranchCall call{};
    int answer = 1;
    // When set, record overwrites six settings slots, so tests can check that the caller's record
    // comes back as it was given.
    bool scribble = false;
};

// Captures slots 19 and 9 before any scribbling, so the values recorded are the ones the
// dispatcher set.
int record(void* ctx, HdrBranchCall& call) {
    Seen* seen = static_cast<Seen*>(ctx);
    ++seen->calls;
    seen->slot19 = call.settings[19];
    seen->slot9 = call.settings[9];
    seen->call = call;
    if (seen->scribble)
        for (int i : {0, 1, 2, 8, 10, 18})
            call.settings[i] = 99.0f;
    return seen->answer;
}

// The dispatcher must translate the keep and reuse flags into slot 19 of the operator's settings,
// then clear the caller's slot.
TEST(HdrProcess, CacheModeSeenByEachCallee) {
    // Slot 19 as each method's operator sees it: 2 keeps the work (the methods that keep
    // any), 1 reuses it; the Contrast Optimizer learns of a reuse through sameCore instead.
    const struct {
        int method;
        // For example, method 1 with keep 1 reads 2 whether or not reuse is set. Methods 2, 10 and
        // 15 ignore keep and see only reuse.
        float slot19[2][2];  // [keep][reuse]
    } cases[] = {
        {1, {{0, 1}, {2, 2}}}, {2, {{0, 1}, {0, 1}}},  {3, {{0, 0}, {2, 2}}},
        {4, {{0, 1}, {2, 2}}}, {10, {{0, 1}, {0, 1}}}, {15, {{0, 1}, {0, 1}}},
    };
    for (const auto& k : cases)
        for (int keep : {0, 1})
            for (int reuse : {0, 1}) {
                // One trace per method and flag pair, so a failure names its combination.
                SCOPED_TRACE(testing::Message()
                             << k.method << " keep " << keep << " reuse " << reuse);
                Seen seen;
                ScopedHdrBranch hook(k.method, record, &seen);
                Call c(k.method);
                c.keep = keep;
                c.reuse = reuse;
                c.statsGiven = 1;  // method 2 renders from a zero record without measuring
                EXPECT_EQ(c.run(), 1);
                ASSERT_EQ(seen.calls, 1);
                EXPECT_EQ(seen.slot19, k.slot19[keep][reuse]);
                if (k.method == 3) {
                    EXPECT_EQ(seen.call.sameCore, reuse);
                }
                // Whatever the operator saw, the caller's record returns with slot 19 at 0.
                EXPECT_EQ(c.s[19], 0.0f);
            }
}

// Both combining methods: how slot 7 becomes the integer wrap, how the other arguments are passed
// through, and that the caller's settings survive an operator that writes into them.
TEST(HdrProcess, FusionArgumentsAndRecordRestored) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float slot7;
        int wrap;
    } wraps[] = {{0, 0}, {2.7f, 2}, {1e30f, std::numeric_limits<int>::max()}, {nan, 0}};
    for (int method : {10, 15})
        for (const auto& wc : wraps) {
            Seen seen;
            seen.scribble = true;
            ScopedHdrBranch hook(method, record, &seen);
            Call c(method);
            c.threads = 40;  // clamped to 32
            c.s[7] = wc.slot7;
            c.s[9] = 0.25f;
            c.reuse = 1;
            const MethodSettings before = c.s;
            EXPECT_EQ(c.run(), 1);
            // Method 15 always runs with slot 9 at 1, whatever the caller gave. Method 10 receives
            // the caller's value.
            EXPECT_EQ(seen.slot9, method == 15 ? 1.0f : 0.25f);
            EXPECT_EQ(seen.slot19, 1.0f);
            // Slot 7 is skipped when it holds NaN, because NaN never compares equal to itself.
            for (int i = 0; i < kMethodSettingsSlots; ++i)
                if (i != 19 && !(i == 7 && std::isnan(wc.slot7))) {
                    EXPECT_EQ(c.s[i], before[i]) << i;
                }
            EXPECT_EQ(c.s[19], 0.0f);
            const HdrBranchCall& k = seen.call;
            EXPECT_EQ(k.wrap, wc.wrap);
            EXPECT_EQ(k.reserved, nullptr);
            EXPECT_EQ(k.spareBytes, 0u);
            EXPECT_EQ(k.count, 5);
            EXPECT_EQ(k.photos, c.source.data());
            EXPECT_EQ(k.indexFixedExpo, c.list.data());
            EXPECT_EQ(k.destination, c.out.data());
            EXPECT_EQ(k.cache, c.cache.empty() ? nullptr : c.cache.data());
            // Ten int-sized words expected at the start of dim: width, height, samples, input and
            // output bits, two row strides, then three zeros. The memcmp assumes that layout.
            const int words[10] = {W, H, 3, 8, 8, W * 3, W * 3, 0, 0, 0};
            EXPECT_EQ(std::memcmp(&k.dim, words, sizeof words), 0);
            // 40 requested threads arrive as 32.
            EXPECT_EQ(k.optim.nbProc, 32);
            EXPECT_EQ(k.optim.runMode, 0);
            EXPECT_EQ(k.optim.tempFileMode, 0);
        }
}

// The Tone Balancer runs in mode 1 only when use-points is set and black < white. NaN in either
// point fails that comparison, and equal points give mode 0.
TEST(HdrProcess, ToneBalancerRunMode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float black, white;
        int use, mode;
    } cases[] = {{0.1f, 0.8f, 1, 1}, {0.1f, 0.0f, 1, 0}, {0.5f, 0.5f, 1, 0},
                 {0.1f, 0.8f, 0, 0}, {nan, 0.8f, 1, 0},  {0.1f, nan, 1, 0}};
    for (const auto& k : cases) {
        Seen seen;
        ScopedHdrBranch hook(4, record, &seen);
        Call c(4);
        c.s[17] = k.black;
        c.s[18] = k.white;
        c.usePoints = k.use;
        EXPECT_EQ(c.run(), 1);
        EXPECT_EQ(seen.call.optim.runMode, k.mode) << k.black << " " << k.white << " " << k.use;
    }
}

// Unknown method ids and unsupported bit depths must return -1 before anything is written, yet
// still clear slot 19.
TEST(HdrProcess, NoBranchAndBadArgumentsGiveMinusOne) {
    for (int method : {0, 5, 7, 9, 16, 20, -3}) {
        // Method 2 only provides the buffers; the id is replaced just below.
        Call c(2);
        c.method = method;
        c.s[19] = 2.0f;
        // A 0x5A fill shows that no byte of the output was touched.
        std::fill(c.out.begin(), c.out.end(), uint8_t(0x5A));
        EXPECT_EQ(c.run(), -1) << method;
        EXPECT_TRUE(std::all_of(c.out.begin(), c.out.end(), [](uint8_t v) { return v == 0x5A; }));
        EXPECT_EQ(c.s[19], 0.0f);
    }
    struct Bad {
        int method, bitsIn, bitsOut;
    } bad[] = {{2, 12, 8}, {2, 32, 12}, {10, 32, 8}, {15, 12, 8}, {1, 64, 8}};
    for (const Bad& b : bad) {
        Call c(b.method);
        c.bitsIn = b.bitsIn;
        c.bitsOut = b.bitsOut;
        c.keep = 1;
        EXPECT_EQ(c.run(), -1) << b.method << " " << b.bitsIn << " " << b.bitsOut;
        EXPECT_EQ(c.s[19], 0.0f);
        EXPECT_TRUE(std::all_of(c.out.begin(), c.out.end(), [](uint8_t v) { return v == 0; }));
    }
    // A zero or negative width (third argument), then samples per pixel (fifth), each must give
    // -1.
    for (int size : {0, -1}) {
        Call c(3);
        EXPECT_EQ(
            hdr_process(1, 1, size, H, 3, W * 3, 32, 8, 3, c.s.slot, nullptr, &c.stats, 0, 1, 0, 0,
                        c.cache.data(), nullptr, nullptr, c.source.data(), c.out.data()),
            -1);
        EXPECT_EQ(
            hdr_process(1, 1, W, H, size, W * 3, 32, 8, 3, c.s.slot, nullptr, &c.stats, 0, 1, 0, 0,
                        c.cache.data(), nullptr, nullptr, c.source.data(), c.out.data()),
            -1);
        EXPECT_EQ(c.s[19], 0.0f);
    }
    // method 1 without a cache allocates nothing
    Call c(1);
    c.withCache = false;
    // The first work allocation is made to fail. Getting -1 rather than the -4 an allocation
    // failure gives shows the refusal comes first.
    ScopedWorkAllocFailure noAlloc(1);
    EXPECT_EQ(c.run(), -1);
}

// Writes a known byte pattern over the number of bytes ctx points to. A byte copied to the wrong
// place then shows as a mismatch.
int fill_work(void* ctx, HdrBranchCall& call) {
    const size_t bytes = *static_cast<size_t*>(ctx);
    for (size_t i = 0; i < bytes; ++i)
        call.work[i] = uint8_t(i * 7 + 1);
    // Returning 0 makes run return 0.
    return 0;  // the Details Enhancer's success
}

TEST(HdrProcess, DetailsEnhancerCopiesItsWholeOutput) {
    // 16-bit output and padded rows: every byte the operator writes reaches the destination
    for (int bits : {8, 16})
        for (int row : {W * 3, W * 3 + 5}) {
            // For 16 bits with padded rows: 48 x 197 x 2 = 18912 bytes.
            size_t bytes = size_t(H) * row * (bits / 8);
            ScopedHdrBranch hook(1, fill_work, &bytes);
            Call c(1);
            c.bitsOut = bits;
            c.rowOut = row;
            // Eight guard bytes past the image must stay 0xEE, so the copy may not run past its
            // end.
            c.out.assign(bytes + 8, 0xEE);
            EXPECT_EQ(c.run(), 0);
            for (size_t i = 0; i < bytes; ++i)
                ASSERT_EQ(c.out[i], uint8_t(i * 7 + 1))
                    << bits << " bits, row " << row << ", byte " << i;
            EXPECT_EQ(c.out[bytes], 0xEE);
        }
}

// What look_at_work copied out of the call: the start of the work block, the core, and the source.
struct PartialSeen {
    std::vector<uint8_t> workStart, workCore, source;
    // outBytes and core are set by the test before the run: how much of the work block to copy,
    // and the core's offset in it.
    size_t outBytes = 0, core = 0;
};

// Source and core are copied as 4 bytes per pixel, matching the RGBE source.
int look_at_work(void* ctx, HdrBranchCall& call) {
    PartialSeen* p = static_cast<PartialSeen*>(ctx);
    p->workStart.assign(call.work, call.work + p->outBytes);
    p->workCore.assign(call.work + p->core, call.work + p->core + size_t(W) * H * 4);
    p->source.assign(call.source, call.source + size_t(W) * H * 4);
    return 0;
}

// Method 1 reusing its core: the work block must be laid out before the operator runs.
TEST(HdrProcess, DetailsEnhancerReuseHandsOverCoreAndPreviousRender) {
    // reuse core with a column range: the kept core goes to the core offset, the previous
    // render (16 bits, padded rows) to the start of the work block, the source into the cache
    for (float from : {10.0f, 0.0f}) {
        Call c(1);
        c.bitsOut = 16;
        c.rowOut = W * 3 + 4;
        c.reuse = 1;
        // Slot 56 holds the start of the column range. At 0 there is no range.
        c.s[56] = from;
        PartialSeen seen;
        seen.outBytes = size_t(H) * c.rowOut * 2;
        int64_t plan[2];
        size_t total = 0;
        const DimParams d = make_dim_params(W, H, 3, 32, 16, W * 3, c.rowOut);
        // mem4enhancer gives the work block layout for these dimensions. plan[0] is where the core
        // sits, so the test knows where to look.
        mem4enhancer(0, c.s.slot, plan, &total, d);
        seen.core = size_t(plan[0]);
        // Patterned cache whose first W x H x 4 bytes stand as the kept core.
        for (size_t i = 0; i < c.cache.size(); ++i)
            c.cache[i] = uint8_t(i * 13 + 5);
        const std::vector<uint8_t> core(c.cache.begin(), c.cache.begin() + W * H * 4);
        c.out.assign(seen.outBytes, 0);
        for (size_t i = 0; i < c.out.size(); ++i)
            c.out[i] = uint8_t(i * 3 + 1);
        // The output at entry is the previous render, which the operator should find at the start
        // of the work block.
        const std::vector<uint8_t> previous = c.out;
        ScopedHdrBranch hook(1, look_at_work, &seen);
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(seen.workCore, core);
        EXPECT_EQ(seen.source, hdr_scene());
        if (from > 0)
            EXPECT_EQ(seen.workStart, previous);
        else  // no column range: the work block starts zero-filled
            EXPECT_TRUE(std::all_of(seen.workStart.begin(), seen.workStart.end(),
                                    [](uint8_t v) { return v == 0; }));
    }
}

// Each case makes allocation k fail and expects -4 with slot 19 cleared.
TEST(HdrProcess, AllocationFailuresGiveMinusFour) {
    // 1: statistics copy, 2: curve, 3: the Details Enhancer's work buffer or the conversion buffer
    struct Case {
        int method, bitsIn, k;
    } cases[] = {{1, 32, 1}, {1, 32, 2}, {1, 32, 3}, {2, 8, 1}, {2, 8, 2}, {2, 8, 3}, {3, 32, 1}};
    for (const Case& k : cases) {
        Call c(k.method);
        c.bitsIn = k.bitsIn;
        if (k.bitsIn == 8)
            c.source = std::vector<uint8_t>(bracket8().begin(), bracket8().begin() + W * H * 3);
        c.keep = 1;
        ScopedWorkAllocFailure fail(k.k);
        EXPECT_EQ(c.run(), -4) << k.method << " " << k.k;
        EXPECT_EQ(c.s[19], 0.0f);
    }
}

// --- with the real operators ---

TEST(HdrProcess, ToneCompressorEqualsItsSteps) {
    // Method 2 through the dispatcher, then the same steps by hand: convert, measure, tone-map.
    Call c(2);
    c.bitsIn = 8;
    // The third photo of the stack, taken as one 8-bit image.
    c.source.assign(bracket8().begin() + W * H * 3 * 2, bracket8().begin() + W * H * 3 * 3);
    c.source[0] = c.source[1] = c.source[2] = 0;  // a black pixel
    ASSERT_GT(c.run(), 0);

    // Linearising curve with exponent 2.2. For example, i = 128 maps to about 0.2195 x 255,
    // roughly 55.97.
    std::vector<float> curve(256);
    curve[0] = 0;
    for (int i = 1; i < 256; ++i)
        curve[i] = float(std::pow(double(float(i) / 255.0f), 2.2)) * 255.0f;
    std::vector<uint8_t> rgbe(size_t(W) * H * 4, 0);
    // Conversion returns the number of rows done, all H of them.
    ASSERT_EQ(convert_to_rgbe(8, W, H, 3, W * 3, 0, curve.data(), c.source.data(), rgbe.data()), H);
    float table[256];
    // One table serves both the measurement and tm_simple, just as the dispatcher would use it.
    exp_lut(table, -8);
    LogLumStats st{};
    ASSERT_GT(logMinMaxMoy(W, H, table, rgbe.data(), &st), 0);
    DimParams d = lvtest::dims(W, H);
    OptimParams o;
    init_optim_param(&o);
    o.nbProc = 1;
    std::vector<uint8_t> direct(size_t(W) * H * 3, 0);
    MethodSettings s = lvtest::method_defaults(2);
    ASSERT_GT(tm_simple(s.slot, nullptr, &st, table, rgbe.data(), direct.data(), d, o), 0);
    // The dispatcher's bytes must equal the manual path's bytes, and the statistics it hands back
    // must equal those measured here.
    EXPECT_EQ(c.image(), direct);
    EXPECT_EQ(std::memcmp(&c.stats, &st, sizeof st), 0);

    // statistics given on a 32-bit source: rendered with them, handed back unchanged
    Call g(2);
    g.statsGiven = 1;
    LogLumStats given{};
    ASSERT_GT(logMinMaxMoy(W, H, table, g.source.data(), &given), 0);
    // The perturbed values make the image differ from a remeasured render, so equality proves the
    // given ones were used.
    given[3] += 0.5f;  // not what a measurement gives
    given[7] = 3.0f;
    g.stats = given;
    ASSERT_GT(g.run(), 0);
    EXPECT_EQ(std::memcmp(&g.stats, &given, sizeof given), 0);
    // The same dims, but now a 32-bit source.
    d.bpsIn = 32;
    std::vector<uint8_t> withGiven(size_t(W) * H * 3, 0);
    ASSERT_GT(tm_simple(s.slot, nullptr, &given, table, g.source.data(), withGiven.data(), d, o),
              0);
    EXPECT_EQ(g.image(), withGiven);
}

// Methods 3 and 4 return their ten statistics slots as zeros, whatever the caller preset.
TEST(HdrProcess, OptimizerAndBalancerHandBackZeros) {
    for (int method : {3, 4}) {
        Call c(method);
        for (int i = 0; i < 10; ++i)
            c.stats[i] = 7.0f;
        EXPECT_GT(c.run(), 0);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(c.stats[i], 0.0f) << method;
        EXPECT_EQ(c.s[19], 0.0f);
    }
}

// --- flat scenes through every tone-mapping method ---

struct Rendered {
    int rc = 0;
    std::vector<uint8_t> image;  // w x h x 3 samples of 8 bits
};

/// Method 1 to 4 at the preset-thumbnail settings (their defaults) over a w x h HDR image.
Rendered render_hdr(int method, int w, int h, std::vector<uint8_t> source) {
    const size_t wh = size_t(w) * size_t(h);
    // Method 1 takes the larger size, 6 x wh. At 120 x 80 that is 57600 bytes.
    std::vector<uint8_t> cache(method == 1   ? std::max(6 * wh, 4 * wh)
                               : method == 3 ? size_t(pyram_len2(w, h)) * 4
                                             : wh * 3);
    // The 0x11 fill lets callers tell an untouched output from a black one.
    std::vector<uint8_t> out(method == 3 ? wh * 4 : wh * 3, 0x11);
    MethodSettings s = lvtest::method_defaults(method);
    LogLumStats stats{};
    Rendered r;
    r.rc = hdr_process(1, 1, w, h, 3, w * 3, 32, 8, method, s.slot, nullptr, &stats, 0, 0, 0, 0,
                       cache.data(), nullptr, nullptr, source.data(), out.data());
    // Only the w x h x 3 image bytes are returned, even when method 3's output buffer is larger.
    r.image.assign(out.begin(), out.begin() + std::ptrdiff_t(wh * 3));
    return r;
}

TEST(HdrProcess, FlatSceneRendersAnEvenMidGreyInEveryMethod) {
    // A uniform scene at any level, or one whose luminance ripples by 0.4 % (below the 1 %
    // of a flat scene): an even grey between 64 and 192, with success. The Details Enhancer
    // refuses sides below 10 whatever the scene.
    for (const auto& [w, h] : {std::pair{9, 9}, std::pair{120, 80}})
        for (float level : {1e-10f, 0.001f, 0.18f, 1.0f, 100.0f, 1e6f})
            for (bool ripple : {false, true})
                for (int method : {1, 2, 3, 4}) {
                    SCOPED_TRACE(testing::Message()
                                 << "method " << method << ", " << w << " x " << h << ", level "
                                 << level << (ripple ? ", ripple" : ""));
                    // Three consecutive samples in every six are raised by 0.4 %.
                    std::vector<float> rgb = lvtest::make_uniform(w, h, level);
                    if (ripple)
                        for (size_t i = 0; i < rgb.size(); i += 6)
                            rgb[i] = rgb[i + 1] = rgb[i + 2] = level * 1.004f;
                    const Rendered r =
                        render_hdr(method, w, h, lvtest::encode_planar_rgbe(rgb, w, h));
                    // At 9 x 9 the Details Enhancer refuses; only 120 x 80 reaches the grey check
                    // for it.
                    if (method == 1 && w < 10) {
                        EXPECT_EQ(r.rc, -1);
                        continue;
                    }
                    ASSERT_GT(r.rc, 0);
                    const auto [lo, hi] = std::minmax_element(r.image.begin(), r.image.end());
                    EXPECT_GE(*lo, 64);
                    EXPECT_LE(*hi, 192);
                    // A uniform scene must render one single value. A rippled one may span two
                    // adjacent values.
                    EXPECT_LE(*hi - *lo, ripple ? 1 : 0);
                }
}

TEST(HdrProcess, FlatSceneBadInputKeepsItsResults) {
    // Black only (NaN encodes as black) and one pixel are no flat scene to render grey: the
    // Tone Compressor refuses both for want of a range, the Details Enhancer and the Contrast
    // Optimizer refuse one pixel as too small, and the others render black.
    const std::vector<uint8_t> black = lvtest::make_black_rgbe(12, 12);
    for (int method : {1, 2, 3, 4}) {
        SCOPED_TRACE(method);
        const Rendered r = render_hdr(method, 12, 12, black);
        // The Tone Compressor returns kErrNoRange and leaves the 0x11 fill in place.
        if (method == 2) {
            EXPECT_EQ(r.rc, kErrNoRange);
            EXPECT_EQ(std::count(r.image.begin(), r.image.end(), 0x11), 12 * 12 * 3);
        } else {
            EXPECT_GT(r.rc, 0);
            EXPECT_EQ(std::count(r.image.begin(), r.image.end(), 0), 12 * 12 * 3);
        }
    }
    // A single pixel: the Tone Balancer renders it, the Tone Compressor reports no range, and
    // methods 1 and 3 return -1.
    for (float level : {0.001f, 1.0f, 1e6f})
        for (int method : {1, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << "one pixel at " << level << ", method " << method);
            const std::vector<uint8_t> pixel =
                lvtest::encode_planar_rgbe({level, level, level}, 1, 1);
            const Rendered r = render_hdr(method, 1, 1, pixel);
            if (method == 4)
                EXPECT_GT(r.rc, 0);
            else
                EXPECT_EQ(r.rc, method == 2 ? kErrNoRange : -1);
        }
}

// Each combining method through the dispatcher must match lv_fusion5 called with the same settings
// and fresh buffers.
TEST(HdrProcess, FusionEqualsDriver) {
    for (int method : {10, 15}) {
        Call c(method);
        // Wrap 0, matching the 0 the direct call passes.
        c.s[7] = 0;
        ASSERT_EQ(c.run(), 1);
        MethodSettings s = lvtest::method_defaults(method);
        // Reproduces the slot-9 override the dispatcher applies for method 15.
        if (method == 15) s[9] = 1.0f;
        std::vector<uint8_t> photos = bracket8();
        std::vector<uint8_t> cache(c.cache.size(), 0), out(c.out.size(), 0);
        std::vector<int32_t> list(5, -1);
        const DimParams d = lvtest::dims(W, H);
        OptimParams o;
        init_optim_param(&o);
        o.nbProc = 1;
        ASSERT_EQ(lv_fusion5(nullptr, &s, nullptr, 5, 16, 16, o, d, 0, nullptr,
                             cache.empty() ? nullptr : cache.data(), photos.data(), list.data(),
                             nullptr, 0, out.data()),
                  1);
        EXPECT_EQ(c.image(), std::vector<uint8_t>(out.begin(), out.begin() + W * H * 3)) << method;
        // The override must not leak back into the caller's record.
        EXPECT_EQ(c.s[9], lvtest::method_defaults(method)[9]);
    }
}

// Odd sizes end every output area off a float boundary (16-bit output of an odd pixel count)
// or on an odd byte (8 bits): each method carves its work memory after it on boundaries (the
// sanitizer build stops on a misaligned access). The Details Enhancer refuses a side below 10,
// the Contrast Optimizer one below 2.
TEST(HdrProcess, OddSizesThroughEveryMethod) {
    // 3 x 3 and 5 x 1 are below the Details Enhancer's limit. 5 x 1 is also below the Contrast
    // Optimizer's limit.
    const struct Size { int w, h; } sizes[] = {{3, 3}, {5, 1}, {101, 67}};
    for (const Size& z : sizes) {
        // P is the pyramid length these buffer sizes use for methods 3, 10 and 15.
        const size_t wh = size_t(z.w) * z.h, P = size_t(pyram_len2(z.w, z.h));
        const std::vector<uint8_t> hdr = lvtest::scene_rgbe(z.w, z.h);
        lvtest::BracketOptions bo;
        bo.evs = {-2, 0, 2};
        const std::vector<uint8_t> photos =
            lvtest::stacked_photos8(lvtest::make_bracket(z.w, z.h, bo));
        for (int method : {1, 2, 3, 4, 10, 15})
            for (int bits : {8, 16}) {
                SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << ", method " << method
                                                << ", " << bits << " bits");
                const bool fusion = method == 10 || method == 15;
                std::vector<uint8_t> source = fusion ? photos : hdr;
                std::vector<uint8_t> cache(method == 1 ? 8 * wh : method == 3 ? 4 * P : 6 * wh, 0);
                // Combining methods need pyramid room plus the image. The others get 8 bytes per
                // pixel, enough for 16-bit output.
                std::vector<uint8_t> out(fusion ? 6 * P + 6 * wh : 8 * wh, 0);
                // Three entries, one per photo of the three-EV bracket.
                std::vector<int32_t> list(3, -1);
                MethodSettings s = lvtest::method_defaults(method);
                LogLumStats stats{};
                const int rc =
                    hdr_process(1, 3, z.w, z.h, 3, z.w * 3, fusion ? 8 : 32, bits, method, s.slot,
                                nullptr, &stats, 0, 0, 0, 0, cache.data(), list.data(), nullptr,
                                source.data(), out.data());
                const int side = std::min(z.w, z.h);
                // Only the side limits decide failure. Every other size and depth must succeed.
                if ((method == 1 && side < 10) || (method == 3 && side < 2))
                    EXPECT_EQ(rc, -1);
                else
                    EXPECT_GT(rc, 0);
            }
    }
}

// A render kept and then reused with new settings must match a fresh render with those settings.
TEST(HdrProcess, KeepThenReuseEqualsFreshRender) {
    // method 3: keep the work pyramid, then reuse it with colour settings changed
    {
        Call keep(3);
        keep.keep = 1;
        ASSERT_GT(keep.run(), 0);
        Call reuse(3);
        reuse.s = keep.s;  // the run-time slots travel in the record
        reuse.cache = keep.cache;
        reuse.reuse = 1;
        reuse.s[8] = 20;   // midtone
        reuse.s[13] = 15;  // saturation
        reuse.s[22] = 30;  // one individual colour
        ASSERT_GT(reuse.run(), 0);
        Call fresh(3);
        fresh.s[8] = 20, fresh.s[13] = 15, fresh.s[22] = 30;
        ASSERT_GT(fresh.run(), 0);
        // The reuse must match a fresh render that never had a cache.
        EXPECT_EQ(reuse.image(), fresh.image());
    }
    // method 1, 8- and 16-bit output, padded rows
    for (int bits : {8, 16})
        for (int row : {W * 3, W * 3 + 5}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, row " << row);
            Call keep(1);
            keep.bitsOut = bits;
            keep.rowOut = row;
            keep.keep = 1;
            // Room for 16-bit output at the padded stride, reused for 8 bits.
            keep.out.assign(size_t(H) * row * 2, 0);
            // Method 1 may return 0 on success, hence GE rather than GT.
            ASSERT_GE(keep.run(), 0);
            Call fresh(1);
            fresh.bitsOut = bits;
            fresh.rowOut = row;
            fresh.s[2] = 15;  // saturation
            fresh.s[22] = 30;
            fresh.out.assign(size_t(H) * row * 2, 0);
            ASSERT_GE(fresh.run(), 0);
            Call reuse(1);
            reuse.bitsOut = bits;
            reuse.rowOut = row;
            reuse.reuse = 1;
            // Reuse needs the statistics from the keeping run along with its cache.
            reuse.stats = keep.stats;
            reuse.cache = keep.cache;
            reuse.s[2] = 15;
            reuse.s[22] = 30;
            // Padding bytes are not compared, so only the pixel bytes of each row are checked.
            reuse.out.assign(size_t(H) * row * 2, 0xEE);
            ASSERT_GE(reuse.run(), 0);
            // With 16 bits and a 197-sample row: rowBytes is 394 and pixelBytes is 384.
            const size_t rowBytes = size_t(row) * (bits / 8),
                         pixelBytes = size_t(W) * 3 * (bits / 8);
            for (int y = 0; y < H; ++y)
                ASSERT_EQ(
                    std::memcmp(&reuse.out[y * rowBytes], &fresh.out[y * rowBytes], pixelBytes), 0)
                    << "row " << y;
        }
}

// Splitting the work over eight threads must change neither the bytes nor the statistics.
TEST(HdrProcess, ThreadCountDoesNotChangeBytes) {
    for (int method : {1, 2, 3, 4, 10, 15}) {
        Call one(method), eight(method);
        eight.threads = 8;
        const int r1 = one.run(), r8 = eight.run();
        EXPECT_GE(r1, 0) << method;  // the result counts the last band's rows
        EXPECT_GE(r8, 0) << method;
        EXPECT_EQ(one.image(), eight.image()) << method;
        EXPECT_EQ(std::memcmp(&one.stats, &eight.stats, sizeof one.stats), 0) << method;
    }
}

}  // namespace

namespace {

// The combining methods as the preset thumbnails run them: five 8-bit photos at 120 x 80 (the
// longer side 120), output rows of width x 3, the cache the thumbnails hand over.
constexpr int CW = 120, CH = 80;

// The same bracket at 120 x 80, built once and shared by the combining tests.
const std::vector<uint8_t>& thumbnail_bracket8() {
    static const std::vector<uint8_t> b = [] {
        lvtest::BracketOptions o;
        o.evs = {-4, -2, 0, 2, 4};
        return lvtest::stacked_photos8(lvtest::make_bracket(CW, CH, o));
    }();
    return b;
}

/// One combining method: its settings, the cache the caller passes, and the operator called
/// directly with the dispatcher's arguments.
struct CombiningRow {
    const char* name;
    int method;
    size_t cacheBytes;                 ///< 0: no cache
    int reuse;                         ///< the reuse-core flag (slot 19 = 1 for the call)
    void (*tweak)(MethodSettings& s);  ///< settings beyond the method's defaults, or null
    // Calls the operator itself with the settings and dims the dispatcher would give it. Its
    // return must equal the dispatcher's.
    int (*direct)(const MethodSettings& s, const uint8_t* photos, uint8_t* cache, DimParams d,
                  void* out);
};

// Only the automatic row passes a cache, 2 bytes per pixel. Every row requests reuse.
const CombiningRow kCombiningRows[] = {
    {"automatic", kMethodAutoCombining, size_t(CW) * CH * 2, 1, nullptr,
     [](const MethodSettings&, const uint8_t* photos, uint8_t* cache, DimParams d, void* out) {
         // Arguments rearranged into hsauto's order, with five photos and 0 in the fifth position.
         return hsauto(5, d.width, d.height, d.rowOut, 0, d.bpsIn, d.bpsOut, d.spp, cache, photos,
                       out);
     }},
    {"Fusion/2 images", kMethodFusionTwoImages, 0, 1, [](MethodSettings& s) { s[0] = 1, s[1] = 3; },
     [](const MethodSettings& s, const uint8_t* photos, uint8_t*, DimParams d, void* out) {
         return lv_combi_2images(1, &s, nullptr, 5, photos, out, d);
     }},
    {"Fusion/Intensive", kMethodFusionIntensive, 0, 1, [](MethodSettings& s) { s[1] = 20.0f; },
     [](const MethodSettings& s, const uint8_t* photos, uint8_t* cache, DimParams d, void* out) {
         return lv_combi_intensive(1, &s, nullptr, 5, cache, photos, d, out);  // no cache: computed
     }},
    {"Average", kMethodAverage, 0, 1, [](MethodSettings& s) { s[13] = 30.0f; },
     [](const MethodSettings& s, const uint8_t* photos, uint8_t*, DimParams d, void* out) {
         return moyenne(1, &s, nullptr, 5, photos, out, d);
     }},
};

TEST(HdrProcess, CombiningMethodsEqualDirectCalls) {
    for (const CombiningRow& row : kCombiningRows)
        for (int bitsOut : {8, 16}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << bitsOut << "-bit output");
            MethodSettings s = lvtest::method_defaults(row.method);
            if (row.tweak) row.tweak(s);
            const MethodSettings given = s;
            std::vector<uint8_t> source = thumbnail_bracket8();
            std::vector<uint8_t> cache(row.cacheBytes, 0), out(size_t(CW) * CH * 3 * 2, 0);
            // Three threads, no statistics record, and the row's reuse flag.
            auto run = [&] {
                return hdr_process(3, 5, CW, CH, 3, CW * 3, 8, bitsOut, row.method, s.slot, nullptr,
                                   nullptr, row.reuse, 0, 0, 0,
                                   cache.empty() ? nullptr : cache.data(), nullptr, nullptr,
                                   source.data(), out.data());
            };
            // The operator sees the photos, the cache and the cache mode of the call.
            Seen seen;
            {
                ScopedHdrBranch hook(row.method, record, &seen);
                // First pass with a probe, to read what the operator receives. Second pass with
                // the real operator.
                EXPECT_EQ(run(), 1);
            }
            EXPECT_EQ(seen.slot19, row.reuse ? 1.0f : 0.0f);
            EXPECT_EQ(seen.call.count, 5);
            EXPECT_EQ(seen.call.photos, source.data());
            EXPECT_EQ(seen.call.cache, cache.empty() ? nullptr : cache.data());
            EXPECT_EQ(seen.call.dim.bpsIn, 8);
            EXPECT_EQ(seen.call.dim.bpsOut, bitsOut);
            EXPECT_EQ(s[19], 0.0f);

            const int result = run();
            EXPECT_GT(result, 0);
            EXPECT_EQ(s[19], 0.0f);
            const DimParams d = lvtest::dims(CW, CH, 3, 8, bitsOut);
            std::vector<uint8_t> directCache(row.cacheBytes, 0), directOut(out.size(), 0);
            // The direct call gets the settings as given and its own zeroed cache. Its result,
            // output and cache must all equal the dispatcher's.
            ASSERT_EQ(
                row.direct(given, thumbnail_bracket8().data(),
                           directCache.empty() ? nullptr : directCache.data(), d, directOut.data()),
                result);
            // Rules out a match where both outputs stayed all zero.
            EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](uint8_t v) { return v != 0; }));
            EXPECT_EQ(out, directOut);
            EXPECT_EQ(cache, directCache);
            // Neither path may write into the photos.
            EXPECT_EQ(source, thumbnail_bracket8());
        }
}

}  // namespace

namespace {

TEST(HdrProcess, IntensiveReusesItsKeptResult) {
    // With a cache kept between two calls and 8-bit output, the second call with the reuse flag
    // copies the first call's result (height - 1) and applies the colour settings again.
    MethodSettings s = lvtest::method_defaults(kMethodFusionIntensive);
    s[1] = 20.0f;  // the method's saturation
    std::vector<uint8_t> source = thumbnail_bracket8();
    // 5 x 120 x 80 = 48000 bytes of cache, kept between the two calls.
    std::vector<uint8_t> cache(size_t(5) * CW * CH, 0), first(size_t(CW) * CH * 3, 0);
    auto run = [&](int reuse, std::vector<uint8_t>& out) {
        return hdr_process(3, 5, CW, CH, 3, CW * 3, 8, 8, kMethodFusionIntensive, s.slot, nullptr,
                           nullptr, reuse, 0, 0, 0, cache.data(), nullptr, nullptr, source.data(),
                           out.data());
    };
    // A first full render returns CH, 80 rows.
    ASSERT_EQ(run(0, first), CH);
    const std::vector<uint8_t> kept = cache;
    // With every photo zeroed, a second result equal to the first can only come from the cache.
    std::fill(source.begin(), source.end(), uint8_t(0));  // the reuse reads no photo
    std::vector<uint8_t> again(first.size(), 0);
    // A reuse reports CH - 1 = 79, and the cache is left as the first call left it.
    EXPECT_EQ(run(1, again), CH - 1);
    EXPECT_EQ(s[19], 0.0f);
    EXPECT_EQ(again, first);
    EXPECT_EQ(cache, kept);
}

}  // namespace
