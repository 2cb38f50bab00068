// The long rendering drivers (the Details Enhancer, the Contrast Optimizer in both forms, the
// dispatcher with every method behind it, exposure fusion and the Tone Balancer's engine) must
// keep their output bytes through changes of their shape. Each case renders a small synthetic
// scene at 1 and 8 threads and compares an FNV-1a hash of the output and of the record the run
// leaves (the run-time slots) with the value recorded from the drivers as they stood.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/tonemap/tonemap.h"
#include "tests/support/bracket.h"
#include "tests/support/records.h"
#include "tests/support/rgbe_scene.h"

namespace {

constexpr int W = 64, H = 48;

uint64_t fnv1a(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

/// The five-photo bracket of the scene at 8 or 16 bits.
const lvtest::Bracket& bracket(int bits) {
    static const auto make = [](int b) {
        lvtest::BracketOptions o;
        o.evs = {-4, -2, 0, 2, 4};
        o.bits = b;
        return lvtest::make_bracket(W, H, o);
    };
    static const lvtest::Bracket b8 = make(8), b16 = make(16);
    return bits == 8 ? b8 : b16;
}

/// The photos one after another, as the fusion methods take them.
std::vector<uint8_t> photos(int bits) {
    if (bits == 8) return lvtest::stacked_photos8(bracket(8));
    const std::vector<uint16_t> p = lvtest::stacked_photos16(bracket(16));
    std::vector<uint8_t> b(p.size() * 2);
    std::memcpy(b.data(), p.data(), b.size());
    return b;
}

/// The source of a tone-mapping method at `bits`: the merged scene (32) or the bracket's EV 0
/// photo as interleaved samples (8, 16).
std::vector<uint8_t> hdr_source(int bits) {
    if (bits == 32) return lvtest::scene_rgbe(W, H);
    const std::vector<uint8_t> all = photos(bits);
    const size_t one = size_t(W) * H * 3 * size_t(bits / 8);
    return {all.begin() + int64_t(2 * one), all.begin() + int64_t(3 * one)};
}

/// One hdr_process call as the windows make it; a second call with `reuse` follows a first
/// with keepCore when `twoStep` is set (the cache paths), with slot `changeSlot` moved.
struct DispatchCase {
    const char* name;
    int method, bitsIn, bitsOut;
    float enhancerMode;  // slot 16 of method 1
    bool twoStep;
    int changeSlot;
    float changeValue;
    int rc1, rc8;  // the result at 1 and 8 threads
    uint64_t hash;
};

/// What a case checks: the result code (a row-band operator returns its last band's rows, so
/// it may differ with the thread count) and the hash of the output image, the record the run
/// leaves and the statistics handed back.
struct Outcome {
    int rc;
    uint64_t hash;
};

Outcome run_dispatch(const DispatchCase& c, int threads) {
    const bool fusion = c.method >= 10;
    const size_t wh = size_t(W) * H;
    const int count = 5;
    std::vector<uint8_t> source = fusion ? photos(c.bitsIn) : hdr_source(c.bitsIn);
    size_t cacheBytes = 0, outBytes = wh * 3 * 2;
    if (c.method == 1) cacheBytes = std::max(6 * wh, wh * 4 * 2);
    if (c.method == 3) cacheBytes = size_t(pyram_len2(W, H)) * 4, outBytes = wh * 4 * 2;
    if (c.method == 4) cacheBytes = wh * 3;
    if (c.method == 15) cacheBytes = wh * 3 * 2;
    if (fusion) outBytes = size_t(pyram_len2(W, H)) * 3 * 2 + wh * 3 * 2;
    std::vector<uint8_t> cache(cacheBytes, 0), out(outBytes, 0);
    std::vector<int32_t> list(count, -1);
    MethodSettings s = lvtest::method_defaults(c.method);
    if (c.method == 1) s[16] = c.enhancerMode;
    LogLumStats stats{};
    auto call = [&](int reuse, int keep) {
        return hdr_process(threads, count, W, H, 3, W * 3, c.bitsIn, c.bitsOut, c.method, s.slot,
                           nullptr, &stats, reuse, keep, 0, 0,
                           cache.empty() ? nullptr : cache.data(), list.data(), nullptr,
                           source.data(), out.data());
    };
    int rc = 0;
    if (c.twoStep) {
        rc = call(0, 1);
        s[c.changeSlot] = c.changeValue;
        rc = rc * 31 + call(1, 0);
    } else {
        rc = call(0, 0);
    }
    uint64_t h = fnv1a(out.data(), size_t(H) * W * 3 * size_t(c.bitsOut / 8));
    h = fnv1a(s.slot, sizeof s.slot, h);
    return {rc, fnv1a(&stats, sizeof stats, h)};
}

Outcome run_co1(int bitsOut, int threads, bool sameCore) {
    const std::vector<uint8_t> src = hdr_source(8);
    DimParams d = lvtest::dims(W, H, 3, 8, bitsOut);
    size_t extra = 0;
    mem4co1(threads, &extra, d);
    const size_t area = std::max(size_t(W) * H * 3 * size_t(bitsOut / 8), 2 * size_t(W) * H);
    std::vector<uint8_t> buf(area + extra, 0xA5);
    std::vector<int16_t> work(size_t(pyram_len2(W, H)), 0);
    MethodSettings s = lvtest::method_defaults(kMethodContrastOptimizer);
    int rc = lv_tm_co1(nullptr, s.slot, 0, work.data(), src.data(), extra, d,
                       lvtest::optim(threads), buf.data());
    if (sameCore) {
        s[13] = 6.0f;
        rc = rc * 31 + lv_tm_co1(nullptr, s.slot, 1, work.data(), src.data(), extra, d,
                                 lvtest::optim(threads), buf.data());
    }
    const uint64_t h = fnv1a(buf.data(), size_t(H) * W * 3 * size_t(bitsOut / 8));
    return {rc, fnv1a(s.slot, sizeof s.slot, h)};
}

// Recorded from the drivers before they were cut at their stages.
const DispatchCase kDispatchCases[] = {
    {"enhancer light 32 to 8", 1, 32, 8, 0, false, 0, 0, 48, 6, 0x51d7ceab03ed359dull},
    {"enhancer light 32 to 16", 1, 32, 16, 0, false, 0, 0, 48, 6, 0xd0b6b04018c86c54ull},
    {"enhancer slider 32 to 8", 1, 32, 8, 1, false, 0, 0, 48, 6, 0x20fc0be3098fe67aull},
    {"enhancer slider 32 to 16", 1, 32, 16, 1, false, 0, 0, 48, 6, 0xa338a4e08d5a8ca7ull},
    {"enhancer light 8 to 8", 1, 8, 8, 0, false, 0, 0, 48, 6, 0x326185ca2ae66f6bull},
    {"enhancer slider 16 to 16", 1, 16, 16, 1, false, 0, 0, 48, 6, 0xd88f2d5d23ba19c8ull},
    {"enhancer kept core, saturation moved", 1, 32, 8, 1, true, 13, 6, 1536, 192,
     0xc0f0bb45eb9f0547ull},
    {"compressor 32 to 8", 2, 32, 8, 0, false, 0, 0, 48, 6, 0x681ee1df1787003aull},
    {"compressor 16 to 16", 2, 16, 16, 0, false, 0, 0, 48, 6, 0xa5709a4f7d132194ull},
    {"optimizer 32 to 8", 3, 32, 8, 0, false, 0, 0, 48, 48, 0x0113c3e82cce94daull},
    {"optimizer 32 to 16", 3, 32, 16, 0, false, 0, 0, 48, 48, 0x37c0607f5667a91dull},
    {"optimizer 8 to 8", 3, 8, 8, 0, false, 0, 0, 48, 48, 0xab8dac57d99cba47ull},
    {"optimizer 16 to 16", 3, 16, 16, 0, false, 0, 0, 48, 48, 0xc3c18af0de76c541ull},
    {"optimizer kept core, saturation moved", 3, 32, 8, 0, true, 13, 6, 1536, 1536,
     0x4ca2dbcd30c17ecaull},
    {"balancer 32 to 8", 4, 32, 8, 0, false, 0, 0, 1, 1, 0x9816aee52e873459ull},
    {"balancer 32 to 16", 4, 32, 16, 0, false, 0, 0, 1, 1, 0xf80bd9e1a961838aull},
    {"balancer 16 to 8", 4, 16, 8, 0, false, 0, 0, 1, 1, 0xddce2029100d3770ull},
    {"balancer kept render, saturation moved", 4, 32, 8, 0, true, 13, 6, 32, 32,
     0xcc7e0fbda8d04f9aull},
    {"fusion natural 8 to 8", 10, 8, 8, 0, false, 0, 0, 1, 1, 0xb3bacb2977727f06ull},
    {"fusion natural 8 to 16", 10, 8, 16, 0, false, 0, 0, 1, 1, 0x9c29201abd25b638ull},
    {"fusion natural 16 to 16", 10, 16, 16, 0, false, 0, 0, 1, 1, 0xafb7c4da9f2d00a5ull},
    {"fusion interior 8 to 8", 15, 8, 8, 0, false, 0, 0, 1, 1, 0x5d2820e126f45308ull},
    {"fusion interior 16 to 16", 15, 16, 16, 0, false, 0, 0, 1, 1, 0xfa82df014526b90dull},
    {"intensive 8 to 8", 11, 8, 8, 0, false, 0, 0, 48, 48, 0xf106e7066092d7e5ull},
    {"auto combining 8 to 8", 12, 8, 8, 0, false, 0, 0, 48, 48, 0x63708fe9f8a78e78ull},
    {"two images 8 to 8", 13, 8, 8, 0, false, 0, 0, 48, 48, 0x3002081b9d91e07aull},
    {"average 16 to 16", 14, 16, 16, 0, false, 0, 0, 48, 48, 0x550bfbd84b61fea3ull},
};

TEST(DriverHashes, DispatcherAndEveryMethodKeepTheirBytes) {
    for (const DispatchCase& c : kDispatchCases) {
        SCOPED_TRACE(c.name);
        for (int threads : {1, 8}) {
            const Outcome o = run_dispatch(c, threads);
            EXPECT_EQ(o.rc, threads == 1 ? c.rc1 : c.rc8) << threads << " threads";
            EXPECT_EQ(o.hash, c.hash) << threads << " threads: 0x" << std::hex << o.hash;
        }
    }
}

TEST(DriverHashes, FixedPointOptimizerKeepsItsBytes) {
    const struct {
        const char* name;
        int bitsOut;
        bool sameCore;
        int rc;
        uint64_t hash;
    } cases[] = {
        {"8 to 8", 8, false, 48, 0x7c5ca242dd1013f3ull},
        {"8 to 16", 16, false, 48, 0x62eb24fda637a9adull},
        {"same core, saturation moved", 8, true, 1536, 0xfefd9a6b800c5e06ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int threads : {1, 8}) {
            const Outcome o = run_co1(c.bitsOut, threads, c.sameCore);
            EXPECT_EQ(o.rc, c.rc) << threads << " threads";
            EXPECT_EQ(o.hash, c.hash) << threads << " threads: 0x" << std::hex << o.hash;
        }
    }
}

}  // namespace
