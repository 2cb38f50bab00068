// hsauto (the automatic method): the per-pixel mean of the photos, then a soft-light pass of each
// sample with the inverted brightness of its pixel blurred over a few dozen pixels, which lifts
// the dark areas and holds the bright ones back. It reads no settings and applies no colour
// adjustments.
// The output depth is honoured (16-bit photos into an 8-bit output average into 8-bit samples),
// and without a cache the two byte maps live in work memory of their own: the photos are only
// read.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/core/status.h"
#include "imaging/core/work_memory.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"

namespace {

/// Soft light of an 8-bit sample s with the map value u (0..255).
inline unsigned soft_light8(uint64_t s, uint64_t u) {
    const uint64_t sum = (255 - s) * ((u * s) >> 8) + s * (255 - (((255 - s) * (255 - u)) >> 8));
    return sum > 65535 ? 255u : unsigned(sum >> 8);
}

/// Soft light of a 16-bit sample s with the map value u (0..255).
inline unsigned soft_light16(uint64_t s, uint64_t u) {
    const uint64_t sum =
        (65535 - s) * ((u * s) >> 16) + s * (255 - (((255 - u) * (65535 - s)) >> 16));
    return sum > 16777215 ? 65535u : unsigned(sum >> 8);
}

struct Layout {
    int64_t w, h, spp, rowOut;
    bool swap;
};

template <typename In, typename Out>
void average_and_map(const In* photos, int64_t count, Out* out, uint8_t* map, const Layout& g) {
    const size_t photoSamples = size_t(g.w) * size_t(g.h) * size_t(g.spp);
    const size_t mid = size_t(g.spp - 1) / 2, last = size_t(g.spp - 1);
    const size_t dstFirst = g.swap ? last : 0, dstLast = g.swap ? 0 : last;
    // 8-bit photos into 16 bits keep the fraction of the mean (sum x 256 / count); 16-bit photos
    // into 8 bits take the high byte of the mean.
    const int up = sizeof(In) == 1 && sizeof(Out) == 2 ? 8 : 0;
    const int down = sizeof(In) == 2 && sizeof(Out) == 1 ? 8 : 0;
    const uint64_t top = sizeof(Out) == 1 ? 255 : 65535;
    const int lumaShift = sizeof(Out) == 1 ? 8 : 16;
    for (int64_t y = 0; y < g.h; ++y) {
        Out* row = out + size_t(y) * size_t(g.rowOut);
        for (int64_t x = 0; x < g.w; ++x) {
            const size_t p = size_t(y * g.w + x) * size_t(g.spp);
            const size_t src[3] = {p, p + mid, p + last};
            const size_t dst[3] = {size_t(x) * size_t(g.spp) + dstFirst,
                                   size_t(x) * size_t(g.spp) + mid,
                                   size_t(x) * size_t(g.spp) + dstLast};
            uint64_t v[3];
            for (int c = 0; c < 3; ++c) {
                uint64_t sum = 0;
                for (int64_t k = 0; k < count; ++k)
                    sum += photos[size_t(k) * photoSamples + src[c]];
                v[c] = std::min(((sum << up) / uint64_t(count)) >> down, top);
                row[dst[c]] = Out(v[c]);
            }
            // Red weighs 19 and blue 54 here, the other way round from the brightness maps of
            // "Fusion/Intensive".
            const uint64_t luma = (19 * v[0] + 183 * v[1] + 54 * v[2]) >> lumaShift;
            map[y * g.w + x] = uint8_t(255 - std::min<uint64_t>(luma, 255));
        }
    }
}

template <typename Out>
void soft_light(Out* out, const uint8_t* map, const Layout& g) {
    // The written samples: first, middle and last, each once (with two samples a pixel the
    // middle one is the first).
    const size_t mid = size_t(g.spp - 1) / 2, last = size_t(g.spp - 1);
    for (int64_t y = 0; y < g.h; ++y) {
        Out* row = out + size_t(y) * size_t(g.rowOut);
        for (int64_t x = 0; x < g.w; ++x) {
            const uint64_t u = map[y * g.w + x];
            Out* px = row + size_t(x) * size_t(g.spp);
            auto light = [&](size_t i) {
                px[i] = Out(sizeof(Out) == 1 ? soft_light8(px[i], u) : soft_light16(px[i], u));
            };
            light(0);
            if (mid != 0) light(mid);
            if (last != 0) light(last);
        }
    }
}

template <typename In, typename Out>
void run(const uint8_t* photos, int64_t count, void* output, uint8_t* maps, const Layout& g) {
    Out* out = static_cast<Out*>(output);
    average_and_map(reinterpret_cast<const In*>(photos), count, out, maps, g);
    if (g.spp == 1) return;
    // Windows of about eight pixels a photo: wider for larger sets.
    const int64_t r = 4 * count + 2;
    lv_fusion_internal::counted_box_blur(maps, maps + size_t(g.w) * size_t(g.h), g.w, g.h, r, r - 1,
                                         r, r);
    soft_light(out, maps, g);
}

}  // namespace

int hsauto(int32_t count, int32_t width, int32_t height, int32_t rowOut, int32_t swap,
           int32_t bitsIn, int32_t bitsOut, int32_t spp, uint8_t* cache, const uint8_t* photos,
           void* output) {
    if (count < 1 || width < 1 || height < 1 || spp < 1 || !sample_bits_ok(bitsIn) || !photos ||
        !output || int64_t(rowOut) < int64_t(width) * spp)
        return -2;
    if (!sample_bits_ok(bitsOut)) return height;  // no such output: nothing written
    uint8_t* maps = cache;
    WorkBuffer<uint8_t> own(nullptr, WorkFree{0});
    if (!maps) {
        own = alloc_work<uint8_t>(size_t(width) * size_t(height) * 2);
        if (!own) return kErrNoMemory;
        maps = own.get();
    }
    const Layout g{width, height, spp, rowOut, swap != 0};
    if (bitsIn == 8)
        bitsOut == 8 ? run<uint8_t, uint8_t>(photos, count, output, maps, g)
                     : run<uint8_t, uint16_t>(photos, count, output, maps, g);
    else
        bitsOut == 8 ? run<uint16_t, uint8_t>(photos, count, output, maps, g)
                     : run<uint16_t, uint16_t>(photos, count, output, maps, g);
    return height;
}
