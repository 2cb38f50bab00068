// lv_combi_2images ("Fusion/2 images"): the brighter of two photos mixed with the darker one
// through a blurred mask of the darker photo's brightness, then the method's colour adjustments.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "imaging/core/colour.h"
#include "imaging/core/work_memory.h"
#include "imaging/fusion/fusion.h"
#include "imaging/fusion/fusion_internal.h"

namespace {

/// A photo index from a settings slot: non-finite counts as 0, cut toward zero.
int64_t slot_index(float v) {
    if (!std::isfinite(v)) return 0;
    // Clamping before the cast keeps the float-to-integer conversion in range: 2.9 gives 2, and
    // -0.7 gives 0.
    return int64_t(std::clamp(v, -1e9f, 1e9f));
}

/// Sample i of a photo as an 8-bit value (the high byte of 16-bit samples).
inline unsigned byte_at(const uint8_t* photo, bool wide, size_t i) {
    return wide ? reinterpret_cast<const uint16_t*>(photo)[i] >> 8 : photo[i];
}

}  // namespace

int lv_combi_2images(int32_t threads, const MethodSettings* settings, const uint8_t* adjustMap,
                     int32_t count, const uint8_t* photos, void* output, DimParams dim) {
    if (count < 1 || dim.width < 1 || dim.height < 1 || dim.spp < 1 || !sample_bits_ok(dim.bpsIn) ||
        !photos || !output || !settings || int64_t(dim.rowOut) < int64_t(dim.width) * dim.spp)
        return -2;
    const int64_t w = dim.width, h = dim.height, spp = dim.spp;
    const bool wide = dim.bpsIn == 16;
    const size_t photoBytes = size_t(w) * size_t(h) * size_t(spp) * (wide ? 2 : 1);

    int64_t first = slot_index((*settings)[f2_slot::kFirstPhoto]);
    // The two slots are limited differently: with count = 3, a slot value of 7 gives photo 0 as
    // the first photo but photo 2 as the second.
    if (first >= count || first < 0) first = 0;
    const int64_t second =
        std::clamp<int64_t>(slot_index((*settings)[f2_slot::kSecondPhoto]), 0, count - 1);
    const uint8_t* p1 = photos + size_t(first) * photoBytes;
    const uint8_t* p2 = photos + size_t(second) * photoBytes;
    // With spp = 1 all three indices are 0; with spp = 4, mid is 1 and last is 3.
    const size_t mid = size_t(spp - 1) / 2, last = size_t(spp - 1);

    auto brightness = [&](const uint8_t* p) {
        // Samples about 50 columns and 50 rows: w = 1000 gives a step of 21, which visits 48
        // columns.
        const int64_t m = w < 51 ? 1 : w / 50 + 1, o = h < 51 ? 1 : h / 50 + 1;
        uint64_t sum = 0;
        for (int64_t y = 0; y < h; y += o)
            for (int64_t x = 0; x < w; x += m) {
                const size_t i = size_t(y * w + x) * size_t(spp);
                sum += byte_at(p, wide, i) + byte_at(p, wide, i + mid) + byte_at(p, wide, i + last);
            }
        // Both photos are divided by the same number, so only their order matters; on a tie the
        // first photo counts as the darker one.
        return sum / (uint64_t(spp) * 2500);
    };
    const bool secondDarker = brightness(p2) < brightness(p1);
    const uint8_t* dark = secondDarker ? p2 : p1;
    const uint8_t* bright = secondDarker ? p1 : p2;

    WorkBuffer<uint8_t> work = alloc_work<uint8_t>(size_t(w) * size_t(h) * 2);
    if (!work) return kErrNoMemory;
    uint8_t* mask = work.get();
    uint8_t* blur = mask + size_t(w) * size_t(h);
    for (int64_t p = 0; p < w * h; ++p) {
        const size_t i = size_t(p) * size_t(spp);
        const int sum = int(byte_at(dark, wide, i) + byte_at(dark, wide, i + mid) +
                            byte_at(dark, wide, i + last));
        // Example: a sample sum of 204 gives 128; black gives 128 - 78 = 50; full white gives 343,
        // which is clamped to 255. Bright areas of the darker photo therefore take it almost
        // wholly.
        const int v = 128 + int(float(sum - 204) * 0.38333334f);
        mask[p] = uint8_t(std::clamp(v, 0, 255));
    }
    // The second half of the work buffer goes to the blur beside the mask; the mixing below reads
    // only the mask.
    lv_fusion_internal::counted_box_blur(mask, blur, w, h, 10, 9, 10, 10);

    // 16-bit photos into an 8-bit output keep the high byte: the destination holds 8 bits.
    const bool out16 = dim.bpsOut == 16;
    const float top = wide || out16 ? 65535.0f : 255.0f;
    // For 8-bit photos into a 16-bit output the scale is 255, so 255 becomes 65025. For 16-bit
    // photos into an 8-bit output, narrow shifts 65535 down to 255.
    const float scale = !wide && out16 ? 255.0f : 1.0f;
    const int narrow = wide && !out16 ? 8 : 0;
    // With bgrOrder set, the first and last output samples are swapped.
    const size_t dstFirst = dim.bgrOrder ? last : 0, dstLast = dim.bgrOrder ? 0 : last;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // Dividing by 256 keeps P below 1: a mask value of 255 still leaves 1/256 of the
            // bright photo.
            const float P = float(mask[y * w + x]) / 256.0f;
            const size_t i = size_t(y * w + x) * size_t(spp);
            const size_t src[3] = {i, i + mid, i + last};
            const size_t o = size_t(y) * size_t(dim.rowOut) + size_t(x) * size_t(spp);
            const size_t dst[3] = {o + dstFirst, o + mid, o + dstLast};
            for (int c = 0; c < 3; ++c) {
                const float b =
                    wide ? reinterpret_cast<const uint16_t*>(bright)[src[c]] : bright[src[c]];
                const float d =
                    wide ? reinterpret_cast<const uint16_t*>(dark)[src[c]] : dark[src[c]];
                const float v =
                    std::clamp(float(int64_t((b * (1.0f - P) + d * P) * scale)), 0.0f, top);
                if (out16)
                    static_cast<uint16_t*>(output)[dst[c]] = uint16_t(v);
                else
                    static_cast<uint8_t*>(output)[dst[c]] = uint8_t(unsigned(v) >> narrow);
            }
        }
    // The work buffer is released before the colour adjustments, which read only the output and
    // the settings.
    work.reset();
    const int adjusted =
        lv_adjust_colors(threads, 0, kMethodFusionTwoImages, settings, adjustMap, output, dim);
    // A negative result from the colour adjustments is passed on; otherwise the height is
    // returned.
    return adjusted < 0 ? adjusted : dim.height;
}
